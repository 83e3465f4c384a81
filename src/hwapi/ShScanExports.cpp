// The SH_ exports that run a scan: scan and preview start, block reads, scan
// end, and the settings of the next scan. Each one forwards to the driver
// object while a scanner is connected and returns 0 otherwise without
// touching the device.
#include "chipdrv/LM9831.h"
#include "chipdrv/ScanRequest.h"
#include "hwapi/ScanPort.h"
#include "hwapi/ScanRequestOps.h"
#include "scankit/Dib.h"
#include "scankit/sh.h"

#include <algorithm>
#include <cstring>

using chipdrv::CLM9831;
using hwapi::ScanPort;

namespace {

CLM9831* Connected() {
    return ScanPort::Instance().Connected();
}

// The cause a failed scan call found, for SH_GetScanFailure. A call that
// failed without naming a cause failed by its last failed transfer, if any.
void NoteScanFailure(CLM9831& d) {
    d.FailScan(SH_SCAN_FAILED);
    ScanPort::Instance().ScanFailed(d.ScanFailure(), d.ScanFailureTransfer());
}

// A scan start (`preview`: with the preview's motion) and its answers: the
// bitmap header of the delivered image, its bytes per line and line order.
int32_t StartScan(const SH_ScanRequest* request, uint8_t* header, int32_t* bytesPerLine,
                  int32_t* lineOrder, int32_t park, bool preview) {
    CLM9831* d = Connected();
    if (!d || !request) {
        ScanPort::Instance().ScanFailed(d ? SH_SCAN_BAD_REQUEST : SH_SCAN_NOT_CONNECTED);
        return 0;
    }
    chipdrv::ScanRequest req;
    std::memcpy(&req, request, sizeof req);
    imgtk::CDib dib;
    int32_t order = 0;
    d->BeginScanCall();
    const int32_t started =
        preview ? d->PreviewInit(req, &dib, &order, park) : d->ScanInit(req, &dib, &order, park);
    if (!started) {
        NoteScanFailure(*d);
        return 0;
    }
    ScanPort::Instance().ClearScanFailure();
    const imgtk::BITMAPINFOHEADER* bi = dib.GetInfoHeader();
    if (bi && header)
        std::memcpy(header, bi, SH_SCAN_INFO_SIZE);
    if (bytesPerLine)
        *bytesPerLine =
            bi ? hwapi::ScanBytesPerLine(bi->biBitCount, bi->biWidth, request->padLines != 0) : 0;
    if (lineOrder)
        *lineOrder = order;
    return 1;
}

} // namespace

extern "C" {

int32_t SH_RealScanInit(const SH_ScanRequest* request, uint8_t* header, int32_t* bytesPerLine,
                        int32_t* lineOrder, int32_t park) {
    return StartScan(request, header, bytesPerLine, lineOrder, park, false);
}

int32_t SH_ScanInit(const SH_ScanRequest* request, uint8_t* header, int32_t* bytesPerLine,
                    int32_t* lineOrder) {
    return SH_RealScanInit(request, header, bytesPerLine, lineOrder, 1);
}

int32_t SH_ScanInitPark(const SH_ScanRequest* request, uint8_t* header, int32_t* bytesPerLine,
                        int32_t* lineOrder, int32_t park) {
    return SH_RealScanInit(request, header, bytesPerLine, lineOrder, park);
}

int32_t SH_PreviewInit(const SH_ScanRequest* request, uint8_t* header, int32_t* bytesPerLine,
                       int32_t* lineOrder) {
    return StartScan(request, header, bytesPerLine, lineOrder, 1, true);
}

int32_t SH_Scan(uint8_t* buffer, int32_t lines) {
    CLM9831* d = Connected();
    if (!d || !buffer || lines <= 0)
        return 0;
    d->BeginScanCall();
    const int32_t n = d->Scan(buffer, static_cast<int16_t>(std::min<int32_t>(lines, INT16_MAX)));
    // Nothing delivered while lines of a started scan remain: a failure,
    // not the end of the image.
    if (n == 0 && d->ScanStarted() && d->DeliveredLines() < d->CurrentPlan().nDesiredLines)
        NoteScanFailure(*d);
    return n;
}

int32_t SH_PreviewScan(uint8_t* buffer, int32_t lines) {
    return SH_Scan(buffer, lines);
}

int32_t SH_ScanEnd(void) {
    CLM9831* d = Connected();
    if (!d)
        return 0;
    d->BeginScanCall();
    const int32_t ended = d->ScanEnd();
    if (!ended)
        NoteScanFailure(*d);
    return ended;
}

int32_t SH_CancelScan(void) {
    // Touches no driver object: the scanning thread may be replacing it.
    chipdrv::CLM9831::CancelScan();
    return 1;
}

int32_t SH_PreviewEnd(void) {
    return SH_ScanEnd();
}

int32_t SH_SetImageFormat(int32_t format) {
    CLM9831* d = Connected();
    return d ? d->SetImageFormat(format) : 0;
}

int32_t SH_SetImageOutDepth(int32_t depth) {
    // Set before a connection completes, too: the driver object suffices.
    CLM9831* d = ScanPort::Instance().Driver();
    return d ? d->SetImageOutDepth(depth) : 0;
}

int32_t SH_SetScanQuality(void) {
    return Connected() ? 1 : 0;
}

int32_t SH_SetYResolution(int16_t resolution) {
    CLM9831* d = Connected();
    return d ? d->SetYResolution(resolution) : 0;
}

int32_t SH_SetTestStartStop(int32_t value) {
    CLM9831* d = Connected();
    return d ? d->SetTestStartStop(value) : 0;
}

int32_t SH_SetLinearOutput(int32_t value) {
    CLM9831* d = Connected();
    return d ? d->SetLinearOutput(value) : 0;
}

int32_t SH_Calibrate(int32_t a, int32_t b, int32_t c) {
    CLM9831* d = Connected();
    return d ? d->Calibrate(a, b, c) : 0;
}

int32_t SH_DownLoadGamma(const uint8_t* tables, int32_t size) {
    CLM9831* d = Connected();
    return d ? d->DownLoadGamma(tables, size) : 0;
}

int32_t SH_WriteLogFile(const char* text) {
    CLM9831* d = Connected();
    return d && text ? d->LogMessage(0, "%s", text) : 0;
}

} // extern "C"
