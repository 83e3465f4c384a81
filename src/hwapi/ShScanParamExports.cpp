// The SH_ exports that compute a scan without running it: the default and
// safe scan requests from the capability record, and the scan information
// (bitmap header and bytes per line) of a request.
#include "chipdrv/LM9831.h"
#include "chipdrv/ScanRequest.h"
#include "chipdrv/ScannerCaps.h"
#include "hwapi/ScanPort.h"
#include "hwapi/ScanRequestOps.h"
#include "scankit/Dib.h"
#include "scankit/sh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

using chipdrv::CLM9831;
using chipdrv::ScannerCaps;
using hwapi::ScanPort;

static_assert(sizeof(SH_ScanRequest) == chipdrv::kScanRequestSize);
static_assert(offsetof(SH_ScanRequest, imageType) == offsetof(chipdrv::ScanRequest, nImageType));
static_assert(offsetof(SH_ScanRequest, paperSource) ==
              offsetof(chipdrv::ScanRequest, nPaperSource));
static_assert(offsetof(SH_ScanRequest, threshold) == offsetof(chipdrv::ScanRequest, byThreshold));
static_assert(offsetof(SH_ScanRequest, left) == offsetof(chipdrv::ScanRequest, fLeft));
static_assert(offsetof(SH_ScanRequest, bottom) == offsetof(chipdrv::ScanRequest, fBottom));
static_assert(sizeof(imgtk::BITMAPINFOHEADER) == SH_SCAN_INFO_SIZE);

namespace {

constexpr uint16_t kPaperSources = 5;
// The scanner's own start position lies this far behind the top of the
// window it reports.
constexpr double kStartMargin = 0.2;

// A paper source the window arrays can be indexed with.
uint16_t UsableSource(uint16_t p) {
    return p < kPaperSources ? p : 0;
}

struct Window {
    double left, top, right, bottom;
};

// The paper source's scan window in inches (single precision) at the
// record's first X resolution.
Window WindowOf(const ScannerCaps& k, uint16_t source) {
    const double r = k.wXRes[0];
    const uint16_t p = UsableSource(source);
    const double left = k.wWindowLeft[p];
    const double top = k.wWindowTop[p];
    const double right = k.wWindowRight[p];
    const double bottom = k.wWindowBottom[p];
    return {static_cast<float>(left / r), static_cast<float>(top / r),
            static_cast<float>(right / r), static_cast<float>(bottom / r)};
}

// A NaN or infinite edge says nothing about the area; it takes the
// window's edge.
double Edge(float v, double fallback) {
    return std::isfinite(v) ? static_cast<double>(v) : fallback;
}

// v limited to [lo, hi]; lo when the bounds cross (a capability record from
// edited settings may give a window whose edges are the wrong way round).
double Limit(double v, double lo, double hi) {
    return std::max(lo, std::min(v, hi));
}

} // namespace

namespace hwapi {

int32_t ScanBytesPerLine(uint16_t bitCount, int32_t width, bool padded) {
    if (width < 0)
        return 0;
    const int32_t bytes = imgtk::CDib::DataBytes(bitCount, width);
    return padded ? imgtk::CDib::StrideOf(bytes) : bytes;
}

int32_t FillDefaultScanRequest(const ScannerCaps& k, SH_ScanRequest& req) {
    // Without a resolution the window has no size in inches.
    if (k.wXRes[0] == 0)
        return 0;
    std::memset(&req, 0, sizeof req);
    req.padLines = 1;
    req.lampOn = 1;
    req.motorOn = 1;
    req.reserved12 = 0.0f;
    req.imageType = chipdrv::kImageColor;
    req.resolution = static_cast<int16_t>(k.wXRes[0]);
    for (int i = 0; i < 4; ++i)
        req.reserved20[i] = k.wCalibParam[i];
    const uint16_t p = UsableSource(k.wPaperSource);
    req.paperSource = static_cast<int16_t>(p);
    req.imageChannel = k.dwTrueGray == 0 ? chipdrv::kChannelGreen : chipdrv::kChannelTrueGray;
    req.threshold = 128;
    req.reserved33 = 0;
    const Window w = WindowOf(k, p);
    req.left = static_cast<float>(w.left);
    req.top = static_cast<float>(w.top);
    req.right = static_cast<float>(w.right);
    req.bottom = static_cast<float>(w.bottom);
    return 1;
}

int32_t ClampScanRequest(const ScannerCaps& k, SH_ScanRequest& q) {
    SH_ScanRequest d;
    if (!FillDefaultScanRequest(k, d))
        return 0;
    if (q.paperSource < 0 || q.paperSource >= static_cast<int16_t>(kPaperSources))
        q.paperSource = d.paperSource;
    if (q.imageChannel < chipdrv::kChannelTrueGray || q.imageChannel > chipdrv::kChannelBlue)
        q.imageChannel = d.imageChannel;
    if (q.imageChannel == chipdrv::kChannelTrueGray && k.dwTrueGray == 0)
        q.imageChannel = chipdrv::kChannelGreen;
    // A type the driver does not know takes the default's.
    if (q.imageType < chipdrv::kImageColor || q.imageType > chipdrv::kImageHalftone)
        q.imageType = d.imageType;

    // Every edge is limited on both sides, so that a window off the glass
    // becomes an empty one at its edge instead of a window the wrong way
    // round or outside.
    const Window w = WindowOf(k, static_cast<uint16_t>(q.paperSource));
    const double startY = static_cast<double>(k.nYStartNeg) / k.wXRes[0] - kStartMargin;
    const double right = Limit(Edge(q.right, w.right), w.left, w.right);
    const double left = std::min(Limit(Edge(q.left, w.left), w.left, w.right), right);
    double top = Edge(q.top, w.top);
    // A negative top starts at the scanner's own position, no earlier than
    // its start.
    const double topMin = top >= 0 ? w.top : std::min(startY, w.top);
    top = Limit(top, topMin, w.bottom);
    const double bottom = Limit(Edge(q.bottom, w.bottom), topMin, w.bottom);
    top = std::min(top, bottom);
    q.left = static_cast<float>(left);
    q.top = static_cast<float>(top);
    q.right = static_cast<float>(right);
    q.bottom = static_cast<float>(bottom);
    return 1;
}

int32_t ComputeScanInfo(CLM9831& driver, const SH_ScanRequest& request, uint8_t* header,
                        int32_t* bytesPerLine) {
    chipdrv::ScanRequest req;
    std::memcpy(&req, &request, sizeof req);
    imgtk::CDib dib;
    if (!driver.CalcDeliveredScanInfo(req, &dib))
        return 0;
    const imgtk::BITMAPINFOHEADER* bi = dib.GetInfoHeader();
    if (bi && header)
        std::memcpy(header, bi, SH_SCAN_INFO_SIZE);
    if (bytesPerLine)
        *bytesPerLine = bi ? ScanBytesPerLine(bi->biBitCount, bi->biWidth, true) : 0;
    return 1;
}

} // namespace hwapi

extern "C" {

int32_t SH_GetDefaultScanParam(int16_t* reserved, SH_ScanRequest* request) {
    if (reserved)
        *reserved = 0;
    const ScannerCaps* k = ScanPort::Instance().Caps();
    if (!k || !request)
        return 0;
    return hwapi::FillDefaultScanRequest(*k, *request);
}

int32_t SH_GetSafeScanParam(SH_ScanRequest* request) {
    if (!ScanPort::Instance().Connected() || !request)
        return 0;
    const ScannerCaps* k = ScanPort::Instance().Caps();
    return k ? hwapi::ClampScanRequest(*k, *request) : 0;
}

int32_t SH_CalcScanInfo(const SH_ScanRequest* request, uint8_t* header, int32_t* bytesPerLine) {
    CLM9831* d = ScanPort::Instance().Connected();
    if (!d || !request)
        return 0;
    return hwapi::ComputeScanInfo(*d, *request, header, bytesPerLine);
}

} // extern "C"
