/*
 * Turns the driver's capability record and scan defaults into one plain value. Read fetches both
 * and hands them to Of, which bounds the dpi range. The bed size and the resolution list are
 * worked out from that value on each call, without asking the driver again.
 */
#include "request/Capabilities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace request {

namespace {

constexpr int kCommonResolutions[] = {50, 75, 100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400};

// A zero-padded text field that need not be terminated.
template <size_t N> std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

} // namespace

// A crossed window (right less than left) gives 0 rather than a negative width.
double Capabilities::BedWidth() const {
    return std::max(0.0, double(defaults.request.right) - defaults.request.left);
}

double Capabilities::BedHeight() const {
    return std::max(0.0, double(defaults.request.bottom) - defaults.request.top);
}

int Capabilities::DefaultDpi() const {
    return defaults.request.resolution;
}

std::vector<int> Capabilities::Resolutions() const {
    std::vector<int> out;
    for (int r : kCommonResolutions)
        if (r >= minDpi && r <= maxDpi)
            out.push_back(r);
    // The range's ends and the optical resolution join even when uncommon: 75 to 1000 dpi with 600
    // optical adds only 1000, since 75 and 600 are already listed.
    for (int r : {minDpi, maxDpi, opticalDpi})
        if (r >= minDpi && r <= maxDpi && r > 0 &&
            std::find(out.begin(), out.end(), r) == out.end())
            out.push_back(r);
    std::sort(out.begin(), out.end());
    return out;
}

Capabilities Capabilities::Of(const SH_ScannerCaps& record, const SSScanStruct& defaults) {
    Capabilities c;
    c.model = Text(record.szModelName);
    c.chip = Text(record.szChipName);
    // A record from edited settings may give no range or a crossed one.
    c.minDpi = std::max<int>(1, record.wScanDPIMin);
    // The minimum wins over a smaller maximum (300 and 0 give 300 to 300), so the clamp below gets
    // ordered bounds.
    c.maxDpi = std::max<int>(c.minDpi, std::min<int>(record.wScanDPIMax, INT16_MAX));
    c.opticalDpi = record.wXRes[0];
    c.previewDpi = std::clamp<int>(record.wPreviewRes[0], c.minDpi, c.maxDpi);
    c.has16Bit = c.chip == "LM9832";
    c.defaults = defaults;
    return c;
}

bool Capabilities::Read(Capabilities& out) {
    SH_ScannerCaps record;
    const uint8_t* bytes = SH_GetCaps();
    SSScanStruct defaults{};
    int16_t reserved = 0;
    if (bytes == nullptr || !SS_GetDefaultScanStruct(&reserved, &defaults))
        return false;
    std::memcpy(&record, bytes, sizeof record);
    out = Of(record, defaults);
    return true;
}

} // namespace request
