// How close a finished colour scan of the simulator's chart comes to the
// document, and to what a perfect driver could make of it.
//
// Two references, each for what it can judge:
// - the document itself (the simulator's GroundTruth): tone and colour.
//   The chart's six colour patches and eleven gray steps, means of their
//   middles, against the document's own values (colour in CIEDE2000, gray
//   in levels). Nothing of the driver scales it: a scan that is too dark
//   or tinted reads as such.
// - the document through the optics (OpticalTruth: blur, flare, colour
//   crosstalk): what no driver can undo. PSNR, registration and seams are
//   taken against it, since blur and flare alone keep a perfect scan's
//   edges far from the document's; the patches' CIEDE2000 against it shows
//   what the sensor's crosstalk costs beside the driver's own error.
// The figures are taken with the truth at the scan's nominal position (a
// scan placed wrong is a worse scan); the offset at which the scan would
// match best is estimated and reported beside them.
#pragma once

#include "scankit/Cielab.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fidelity {

// A colour image, rows top line first, pixels red, green, blue.
struct Rgb {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> px; // width x height x 3
    double At(int x, int y, int c) const { return px[(size_t(y) * size_t(width) + x) * 3 + c]; }
};

// The area scanned, in inches and dpi.
struct Area {
    double left = 0, top = 0;
    int dpi = 300;
    // A gray scan (the green row's image in all three channels), judged
    // against the truth's green.
    bool gray = false;
    // Colour through the model's colour correction (what the front ends
    // deliver), where the figures are otherwise taken from the colours as
    // the sensor sees them.
    bool corrected = false;
};

struct Figures {
    // Against the document.
    double meanDeltaE = 0; // CIEDE2000, mean of the colour patches found
    double maxDeltaE = 0;
    int patches = 0;         // colour patches inside the area
    double grayError = 0;    // levels: the worst gray step's mean, any channel
    int steps = 0;           // gray steps inside the area
    double psnrDocument = 0; // dB, whole area (edges: blur and flare count)
    // Against the document through the optics.
    double psnr = 0;              // dB, whole area
    double meanDeltaEOptical = 0; // CIEDE2000 of the same patches
    double maxDeltaEOptical = 0;
    double registration = 0;         // px, largest distance of red or blue from green
    double seam = 0;                 // levels: the worst row's mean error step from its neighbours
    double offsetX = 0, offsetY = 0; // px: the truth moved by this matches the scan best
    std::string Text() const {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "document: CIEDE2000 mean %.2f max %.2f over %d patches, gray steps within "
                      "%.2f levels (%d steps), PSNR %.2f dB; through the optics: PSNR %.2f dB, "
                      "CIEDE2000 mean %.2f max %.2f, registration %.3f px, worst row step %.3f "
                      "levels, offset (%.2f, %.2f) px",
                      meanDeltaE, maxDeltaE, patches, grayError, steps, psnrDocument, psnr,
                      meanDeltaEOptical, maxDeltaEOptical, registration, seam, offsetX, offsetY);
        return buf;
    }
};

// --- colour error ---------------------------------------------------------------
// Lab and CIEDE2000 are the product's (scankit/Cielab.h): a figure the
// tests check and one the colour calibration prints mean the same.

// --- edges ---------------------------------------------------------------------

// Position (px, 0 = left or top edge of pixel 0) where the profile along x
// (rows y0..y1) or along y (columns y0..y1) crosses the middle of its end
// levels inside [from, to); NaN without a crossing.
inline double Edge(const Rgb& img, int c, bool alongX, int y0, int y1, int from, int to) {
    auto value = [&](int p) {
        double s = 0;
        for (int q = y0; q < y1; ++q)
            s += alongX ? img.At(p, q, c) : img.At(q, p, c);
        return s / std::max(1, y1 - y0);
    };
    const int limit = alongX ? img.width : img.height;
    from = std::max(from, 0);
    to = std::min(to, limit);
    if (to - from < 6)
        return NAN;
    const double a = (value(from) + value(from + 1)) / 2, b = (value(to - 1) + value(to - 2)) / 2;
    const double mid = (a + b) / 2;
    if (std::fabs(a - b) < 15)
        return NAN;
    for (int p = from; p + 1 < to; ++p) {
        const double v0 = value(p), v1 = value(p + 1);
        if ((v0 - mid) * (v1 - mid) <= 0 && v0 != v1)
            return p + 0.5 + (mid - v0) / (v1 - v0);
    }
    return NAN;
}

// --- the figures ------------------------------------------------------------------

// Mean squared error of two images of one size (per sample, levels^2).
inline double Mse(const Rgb& a, const Rgb& b) {
    double se = 0;
    for (size_t i = 0; i < b.px.size(); ++i) {
        const double d = double(a.px[i]) - b.px[i];
        se += d * d;
    }
    return se / double(std::max<size_t>(b.px.size(), 1));
}

// A truth image source: (left, top, width, height, dpi) in inches gives
// rows of blue, green, red.
using TruthSource = std::function<std::vector<uint8_t>(double, double, double, double, int)>;

// The mean of a rectangle (pixels x0..x1, y0..y1) per channel.
inline void AreaMean(const Rgb& img, int x0, int x1, int y0, int y1, double (&m)[3]) {
    m[0] = m[1] = m[2] = 0;
    const double n = double(x1 - x0) * double(y1 - y0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                m[c] += img.At(x, y, c) / n;
}

// scan: the finished image; document and optical: the two truths.
inline Figures Measure(const Rgb& scan, const Area& area, const TruthSource& document,
                       const TruthSource& optical) {
    Figures f;
    const int w = scan.width, h = scan.height, dpi = area.dpi;
    auto image = [&](const TruthSource& truth, double dx, double dy) {
        Rgb e;
        e.width = w;
        e.height = h;
        const std::vector<uint8_t> t =
            truth(area.left + dx / dpi, area.top + dy / dpi, double(w) / dpi, double(h) / dpi, dpi);
        if (t.size() != size_t(w) * size_t(h) * 3)
            return e;
        e.px.resize(t.size());
        for (size_t i = 0; i < t.size(); i += 3)
            for (int c = 0; c < 3; ++c)
                e.px[i + size_t(c)] = t[i + size_t(2 - (area.gray ? 1 : c))];
        return e;
    };
    auto expected = [&](double dx, double dy) { return image(optical, dx, dy); };
    const Rgb doc = image(document, 0, 0);
    if (doc.px.empty())
        return f;
    auto psnrOf = [](double mse) { return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0; };
    f.psnrDocument = psnrOf(Mse(scan, doc));
    // The figures are taken where the scan should lie. The scan's own
    // position is found apart, as a diagnostic: the vertex of a parabola
    // through the squared error at the nominal position and one step
    // either way along each axis. A step is a whole number of the truth's
    // own grid (bed rows of 1/1200 inch down, sensor pixels of 1/600 inch
    // across), so that a step moves the truth and never rounds to nothing.
    Rgb best = expected(0, 0);
    if (best.px.empty())
        return f;
    const double mse0 = Mse(scan, best);
    f.psnr = psnrOf(mse0);
    // A scan placed more than a step off walks the centre there first (at
    // most two pixels).
    auto vertex = [&](double step, bool alongY) -> double {
        auto at = [&](double d) {
            const Rgb e = alongY ? expected(0, d) : expected(d, 0);
            return e.px.empty() ? NAN : Mse(scan, e);
        };
        double centre = 0, m = mse0, lo = at(-step), hi = at(step);
        while (std::fabs(centre) < 2 && (lo < m || hi < m)) {
            const double dir = lo < hi ? -1 : 1;
            centre += dir * step;
            (dir < 0 ? hi : lo) = m;
            m = dir < 0 ? lo : hi;
            (dir < 0 ? lo : hi) = at(centre + dir * step);
        }
        const double curve = lo - 2 * m + hi;
        if (!(curve > 0))
            return NAN;
        return centre + std::clamp(step * (lo - hi) / (2 * curve), -step, step);
    };
    auto gridStep = [&](double perInch) {
        const double px = dpi / perInch; // one grid unit in scan pixels
        return px * std::ceil(0.25 / px);
    };
    f.offsetY = vertex(gridStep(1200), true);
    f.offsetX = vertex(gridStep(600), false);

    // Patches: the chart's six colour patches (1.1 x 1.0 inch, 1.2 inch
    // apart from x = 0.5, y = 2.4) and eleven gray steps (0.65 inch wide
    // from x = 0.5, y 1.5 - 2.1), the middle 60 % of what the area shows.
    auto inner = [&](double l, double r, double t, double b, int(&px)[4]) {
        const double pl = std::max(l, area.left), pr = std::min(r, area.left + double(w) / dpi);
        const double pt = std::max(t, area.top), pb = std::min(b, area.top + double(h) / dpi);
        if (pr - pl < 0.2 || pb - pt < 0.2)
            return false;
        px[0] = int((pl - area.left + 0.2 * (pr - pl)) * dpi);
        px[1] = int((pr - area.left - 0.2 * (pr - pl)) * dpi);
        px[2] = int((pt - area.top + 0.2 * (pb - pt)) * dpi);
        px[3] = int((pb - area.top - 0.2 * (pb - pt)) * dpi);
        return px[1] > px[0] && px[3] > px[2];
    };
    double sum = 0, sumOptical = 0;
    for (int i = 0; i < 6; ++i) {
        int r[4];
        if (!inner(0.5 + 1.2 * i, 0.5 + 1.2 * i + 1.1, 2.4, 3.4, r))
            continue;
        double ms[3], md[3], mo[3];
        AreaMean(scan, r[0], r[1], r[2], r[3], ms);
        AreaMean(doc, r[0], r[1], r[2], r[3], md);
        AreaMean(best, r[0], r[1], r[2], r[3], mo);
        const cielab::Lab s0 = cielab::FromSrgb8(ms[0], ms[1], ms[2]);
        const double d = cielab::DeltaE2000(s0, cielab::FromSrgb8(md[0], md[1], md[2]));
        const double o = cielab::DeltaE2000(s0, cielab::FromSrgb8(mo[0], mo[1], mo[2]));
        sum += d;
        sumOptical += o;
        f.maxDeltaE = std::max(f.maxDeltaE, d);
        f.maxDeltaEOptical = std::max(f.maxDeltaEOptical, o);
        ++f.patches;
    }
    f.meanDeltaE = f.patches ? sum / f.patches : 0;
    f.meanDeltaEOptical = f.patches ? sumOptical / f.patches : 0;
    for (int i = 0; i < 11; ++i) {
        int r[4];
        if (!inner(0.5 + 0.65 * i, 0.5 + 0.65 * (i + 1), 1.5, 2.1, r))
            continue;
        double ms[3], md[3];
        AreaMean(scan, r[0], r[1], r[2], r[3], ms);
        AreaMean(doc, r[0], r[1], r[2], r[3], md);
        for (int c = 0; c < 3; ++c)
            f.grayError = std::max(f.grayError, std::fabs(ms[c] - md[c]));
        ++f.steps;
    }

    // Registration: red and blue against green at the gray steps' edges
    // across (x = 0.5 + 0.65 i, rows of y 1.6 ... 2.0) and at the top edge
    // of the darkest steps (y = 1.5).
    auto rows = [&](double y) { return int((y - area.top) * dpi); };
    auto cols = [&](double x) { return int((x - area.left) * dpi); };
    for (int i = 1; i < 11; ++i) {
        const int ex = cols(0.5 + 0.65 * i);
        const double g = Edge(scan, 1, true, rows(1.6), rows(2.0), ex - dpi / 10, ex + dpi / 10);
        for (int c : {0, 2}) {
            const double e =
                Edge(scan, c, true, rows(1.6), rows(2.0), ex - dpi / 10, ex + dpi / 10);
            if (!std::isnan(e) && !std::isnan(g))
                f.registration = std::max(f.registration, std::fabs(e - g));
        }
    }
    for (int i = 0; i < 4; ++i) {
        const int ey = rows(1.5);
        const int x0 = cols(0.5 + 0.65 * i + 0.1), x1 = cols(0.5 + 0.65 * i + 0.55);
        const double g = Edge(scan, 1, false, x0, x1, ey - dpi / 10, ey + dpi / 10);
        for (int c : {0, 2}) {
            const double e = Edge(scan, c, false, x0, x1, ey - dpi / 10, ey + dpi / 10);
            if (!std::isnan(e) && !std::isnan(g))
                f.registration = std::max(f.registration, std::fabs(e - g));
        }
    }

    // Seams: per row, the mean (signed) change of the error from the mean
    // of its neighbours' errors, over the pixels where the truth is flat
    // for two rows either way (an edge of the chart is no seam). Noise
    // averages out over a row; a block boundary that shifts a row does not.
    for (int y = 2; y + 2 < h; ++y) {
        double s = 0;
        int n = 0;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = best.At(x, y, c);
                bool flat = true;
                for (int d = -2; d <= 2 && flat; ++d)
                    flat = best.At(x, y + d, c) == v;
                if (!flat)
                    continue;
                auto err = [&](int yy) { return scan.At(x, yy, c) - best.At(x, yy, c); };
                s += err(y) - (err(y - 1) + err(y + 1)) / 2;
                ++n;
            }
        if (n >= w / 4)
            f.seam = std::max(f.seam, std::fabs(s / n));
    }
    return f;
}

} // namespace fidelity
