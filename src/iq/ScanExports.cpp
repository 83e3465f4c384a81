// The measurement exports that scan: IQ_Scan2File and the measurement scan
// of IQ_CalcStartStop and IQ_CalcStartStop1, through the pipeline's
// scan-to-file.
#include "hwapi/ModelSettings.h"
#include "iq/StartStop.h"
#include "scankit/iq.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <cstdlib>
#include <cstring>

namespace {

// The scan request at the start of the pipeline's description, for an
// image in linear light: every measurement here (flare ratios, noise and
// level windows in levels, edges at half the light) is defined on light,
// while the model's own images are sRGB. Only this scan is linear; the
// user's scans and the stored curves stay as they are.
void SetScan(SSScanStruct& s, int16_t imageType, int16_t dpi, float left, float top, float right,
             float bottom) {
    SH_ScanRequest req;
    static_assert(sizeof(SSScanStruct) >= sizeof req);
    std::memcpy(&req, &s, sizeof req);
    req.imageType = imageType;
    req.resolution = dpi;
    req.left = left;
    req.top = top;
    req.right = right;
    req.bottom = bottom;
    std::memcpy(&s, &req, sizeof req);
    s.linearOutput = 1;
}

int32_t StartStop(const iq::StartStopGeometry& g, float left, float top, float right, float bottom,
                  const char* path, double* results, int16_t* count) {
    if (!count || !results || !path)
        return 0;
    const int32_t need = iq::StartStopResultCount(g);
    // A negative capacity asks for the scan without the start/stop test.
    const bool testOn = *count >= 0;
    if (!testOn)
        *count = int16_t(-int32_t(*count));
    if (*count < need)
        return 0;

    SSScanStruct s;
    int16_t reserved = 0;
    if (!SS_GetDefaultScanStruct(&reserved, &s))
        return 0;
    // A budget the 32-bit byte count cannot hold, or a negative one, is no
    // budget: the scan then takes its default block size.
    const char* ini = SH_GetInitFname();
    const uint32_t budget = uint32_t(hwapi::ReadSettingIntIn("Scanner Info", "SS_Buf_Size_KB", 0, 0,
                                                             0x3FFFFF, ini ? ini : "")) *
                            1024u;
    SetScan(s, 0, g.dpi, left, top, right, bottom);

    SH_SetTestStartStop(testOn ? 1 : 0);
    const int32_t scanned = SS_Scan2FileForSS(path, &s, budget);
    // Cleared also after a failed scan: a test left on would make every
    // later scan of the process pause and resume.
    SH_SetTestStartStop(0);
    if (!scanned)
        return 0;

    char drvini[SH_PATH_SIZE];
    const bool writeData = SH_GetDrviniFname(drvini) &&
                           hwapi::ReadSettingInt("Misc I/O", "WriteSSData", 0, drvini) != 0;
    const int32_t result =
        iq::MeasureStartStop(path, g, testOn, writeData ? iq::StartStopDataPath() : "", results);
    *count = int16_t(need);
    return result;
}

} // namespace

extern "C" {

int32_t IQ_CalcStartStop(float left, float top, float right, float bottom, int16_t dpi,
                         int32_t /*reserved*/, const char* path, double* results, int16_t* count) {
    iq::StartStopGeometry g;
    g.twoWindows = true;
    g.left = left;
    g.dpi = dpi;
    return StartStop(g, left, top, right, bottom, path, results, count);
}

int32_t IQ_CalcStartStop1(float from, float top, float to, float bottom, int16_t dpi,
                          int32_t /*reserved*/, const char* path, double* results, int16_t* count) {
    iq::StartStopGeometry g;
    g.twoWindows = false;
    g.from = from;
    g.to = to;
    g.dpi = dpi;
    return StartStop(g, 0.0f, top, 8.5f, bottom, path, results, count);
}

int32_t IQ_Scan2File(const char* path, int16_t imageType, int16_t dpi, double left, double top,
                     double right, double bottom) {
    SSScanStruct s;
    int16_t reserved = 0;
    if (!path || !SS_GetDefaultScanStruct(&reserved, &s))
        return 1;
    SetScan(s, imageType, dpi, float(left), float(top), float(right), float(bottom));
    // Inverted on purpose: callers of this export test for 0 = written.
    return SS_Scan2File(path, &s, 0) ? 0 : 1;
}

} // extern "C"
