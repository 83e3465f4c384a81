// A 300 dpi (or any) colour scan of the simulator's chart through the SS_
// exports, measured against the document and against the document through
// the optics (fidelity::Measure). The caller holds the scan port and has
// connected the pipeline.
#pragma once

#include "scankit/Srgb.h"
#include "scankit/sh.h"
#include "scankit/ss.h"
#include "sim/Simulator.h"
#include "support/Fidelity.h"

#include <cstring>
#include <functional>
#include <vector>

namespace fidelity {

// The chart's gray steps and colour patches, most of the page's width.
inline Area ChartArea(int dpi, bool gray = false) {
    Area a;
    a.gray = gray;
    a.left = 0.3;
    a.top = 1.3;
    a.dpi = dpi;
    return a;
}
constexpr double kChartRight = 7.9, kChartBottom = 3.6;

// Scans the area in blocks of `block` lines; false when the scan fails.
// The image comes back red, green, blue, top line first (a gray scan's
// samples in all three). `tweak` may change the description first.
inline bool ScanChart(const Area& area, double right, double bottom, int block, Rgb& out,
                      const std::function<void(SSScanStruct&)>& tweak = {}) {
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s);
    s.request.imageType = area.gray ? SS_IMAGE_GRAY : SS_IMAGE_RGB;
    s.request.resolution = static_cast<int16_t>(area.dpi);
    s.request.left = static_cast<float>(area.left);
    s.request.top = static_cast<float>(area.top);
    s.request.right = static_cast<float>(right);
    s.request.bottom = static_cast<float>(bottom);
    s.rgbCorrectOff = area.corrected ? 0 : 1;
    if (tweak)
        tweak(s);
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0, order = 0;
    if (SS_ScanInit(&s, info, &stride, &order) != 1)
        return false;
    int32_t w = 0, h = 0;
    std::memcpy(&w, info + 4, 4);
    std::memcpy(&h, info + 8, 4);
    out.width = w;
    out.height = h;
    out.px.assign(size_t(w) * size_t(h) * 3, 0);
    std::vector<uint8_t> buf(size_t(block) * size_t(stride));
    int32_t rows = 0;
    for (;;) {
        const int32_t n = SS_Scan(buf.data(), static_cast<int16_t>(block));
        if (n <= 0 || rows + n > h)
            break;
        for (int32_t l = 0; l < n; ++l) {
            uint8_t* dst = out.px.data() + size_t(rows + l) * size_t(w) * 3;
            const uint8_t* src = buf.data() + size_t(l) * size_t(stride);
            if (!area.gray)
                std::memcpy(dst, src, size_t(w) * 3);
            else
                for (int32_t x = 0; x < w; ++x)
                    dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
        }
        rows += n;
    }
    SS_ScanEnd();
    return rows == h && w > 0;
}

// Scan and measure against both truths.
inline bool MeasureChart(sim::Simulator& sim, int dpi, int block, Figures& f, bool gray = false,
                         bool corrected = false) {
    Area area = ChartArea(dpi, gray);
    area.corrected = corrected;
    Rgb scan;
    if (!ScanChart(area, kChartRight, kChartBottom, block, scan))
        return false;
    // The scan is sRGB; a document of linear reflectances ("ideal") is
    // judged as an sRGB scanner should deliver it.
    const bool encode = !sim.SrgbDocument();
    auto asScanned = [encode](std::vector<uint8_t> v) {
        if (encode)
            for (uint8_t& x : v)
                x = uint8_t(srgb::EncodeToCode(x / 255.0, 8));
        return v;
    };
    f = Measure(
        scan, area,
        [&](double l, double t, double w, double h, int d) {
            return asScanned(sim.GroundTruth(l, t, w, h, d, d));
        },
        [&](double l, double t, double w, double h, int d) {
            return asScanned(sim.OpticalTruth(l, t, w, h, d, d));
        });
    return true;
}

} // namespace fidelity
