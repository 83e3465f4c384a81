/*
 * Turns a scan of the glass into per-patch colour readings in two steps that share the reader's
 * state. Locate runs the edge search, compares the outline it finds with the reference's size and
 * keeps the centre, angle and scale. Measure then maps patch rectangles from chart millimetres
 * through that placement to pixels and collects histograms and means. Locate has to succeed first,
 * and the reference passed to it must outlive the later Measure calls, because a pointer to it is
 * kept.
 */
#include "pipeline/ChartReader.h"

#include "platform/Number.h"
#include "scankit/Dib.h"
#include "scankit/SkewWand.h"

#include <algorithm>
#include <cmath>

namespace pipeline {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kPi = 3.14159265358979323846;
// The found outline may differ from the reference's by this much: the
// edge search works to a pixel or two, the paper edge casts a shadow.
constexpr double kSizeToleranceMm = 3.0;
constexpr double kSizeToleranceShare = 0.02;
// The middle of a patch that is read.
constexpr double kInner = 0.6;

std::string Size(double w, double h) {
    return platform::FormatFixed(w, 0) + " x " + platform::FormatFixed(h, 0) + " mm";
}

} // namespace

void ScanImage::Allocate(int32_t w, int32_t h, double resolution) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    // Rounds the row up to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16.
    stride = (width * 3 + 3) & ~3;
    dpi = resolution;
    lines.assign(size_t(stride) * size_t(height), 0);
}

bool ChartReader::Fail(std::string what) {
    m_error = std::move(what);
    return false;
}

bool ChartReader::Locate(const ScanImage& image, const ColourReference& reference) {
    // Cleared before any check, so a failed Locate makes Measure refuse instead of reading at the
    // previous chart's place.
    m_ref = nullptr;
    m_error.clear();
    // Written as !(dpi > 0) so that NaN is refused along with zero and negative values.
    if (image.width <= 0 || image.height <= 0 || !(image.dpi > 0) ||
        image.lines.size() < size_t(image.stride) * size_t(image.height) ||
        image.stride < image.width * 3)
        return Fail("the scan of the glass is empty");
    const int dpi = static_cast<int>(std::lround(image.dpi));
    // The DIB supplies the geometry, while the pixels come from image.lines. FindEdge receives no
    // stride, so the DIB's line length has to equal the image's or rows would be read shifted.
    imgtk::CDib dib;
    if (!dib.NewPixelBmp(24, image.height, image.width, static_cast<uint16_t>(dpi),
                         static_cast<uint16_t>(dpi)) ||
        dib.GetLineByte() != image.stride)
        return Fail("the scan of the glass cannot be searched");
    imgtk::CSkewWand wand;
    wand.Reset(&dib, 0, 5, static_cast<int16_t>(-kLidLightness));
    wand.FindEdge(image.lines.data(), image.height);
    if (!wand.IsFound())
        return Fail("no chart was found on the glass: the scan shows no dark outline on the "
                    "light lid");
    int32_t l = 0, t = 0, r = 0, b = 0;
    wand.GetRect(&l, &t, &r, &b, 0);
    const double angle = wand.CalcSkewAngle();
    const double scale = image.dpi / kMmPerInch;
    // The outline's bounding box, as the reference's chart turned by the
    // found angle would have it.
    const double rad = std::fabs(angle) * kPi / 180;
    const double w = reference.ChartWidth(), h = reference.ChartHeight();
    // The turn's direction doesn't change the box, hence the absolute angle. A 200 x 100 mm chart
    // turned by 2 degrees fills about 203.4 x 106.9 mm.
    const double boxW = w * std::cos(rad) + h * std::sin(rad);
    const double boxH = w * std::sin(rad) + h * std::cos(rad);
    const double foundW = (r - l) / scale, foundH = (b - t) / scale;
    // The allowance grows with the size: 200 mm wanted accepts a difference of up to 3 + 0.02 *
    // 200 = 7 mm either way.
    auto near = [](double found, double want) {
        return std::fabs(found - want) <= kSizeToleranceMm + kSizeToleranceShare * want;
    };
    if (!near(foundW, boxW) || !near(foundH, boxH))
        return Fail("the chart found on the glass is " + Size(foundW, foundH) +
                    ", but the reference describes one of " + Size(w, h) +
                    ": put that chart on the glass, its dark outline clear of the glass's "
                    "edges, and close the lid");
    m_ref = &reference;
    // A turned rectangle and its bounding box have the same centre, so the box's middle serves
    // without correcting for the angle.
    m_cx = (l + r) / 2.0;
    m_cy = (t + b) / 2.0;
    m_angle = angle;
    m_scale = scale;
    return true;
}

// Uses the scale and placement kept by Locate, not this image's dpi, which is why the image must
// have the located scan's geometry. After a false return the readings may be partly filled and are
// not to be used.
bool ChartReader::Measure(const ScanImage& image, std::vector<PatchReading>& readings) {
    readings.clear();
    if (!m_ref)
        return Fail("no chart was located");
    const ColourReference& ref = *m_ref;
    const double rad = m_angle * kPi / 180;
    const double cs = std::cos(rad), sn = std::sin(rad);
    const double step = 1.0 / m_scale; // mm per pixel
    readings.resize(ref.Patches().size());
    for (size_t i = 0; i < ref.Patches().size(); ++i) {
        const ColourPatch& p = ref.Patches()[i];
        PatchReading& out = readings[i];
        // The patch's middle, in mm from the chart's centre.
        const double u0 = p.left + p.width * (1 - kInner) / 2 - ref.ChartWidth() / 2;
        const double v0 = p.top + p.height * (1 - kInner) / 2 - ref.ChartHeight() / 2;
        // Samples lie one pixel apart, and truncation keeps the grid within the inner area. A
        // patch 10 mm wide at 150 dpi has 6 mm read, 6 / 0.1693 = 35.4, so 35 samples per row.
        const int nu = static_cast<int>(p.width * kInner / step);
        const int nv = static_cast<int>(p.height * kInner / step);
        double sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
        for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nu; ++a) {
                const double u = u0 + (a + 0.5) * step, v = v0 + (b + 0.5) * step;
                // Turns the chart position about the centre by the found angle, then converts
                // millimetres to pixels.
                const double x = m_cx + (u * cs - v * sn) * m_scale;
                const double y = m_cy + (u * sn + v * cs) * m_scale;
                // Pixel i covers i to i + 1 with its middle at i + 0.5, so the half is taken off
                // before rounding: 10.9 gives pixel 10, and -0.2 gives -1, which the next test
                // refuses.
                const long xi = std::lround(x - 0.5), yi = std::lround(y - 0.5);
                if (xi < 0 || yi < 0 || xi >= image.width || yi >= image.height)
                    return Fail("patch " + p.id +
                                " lies outside the scan: the chart must lie "
                                "wholly on the glass");
                const uint8_t* px = image.Row(int32_t(yi)) + 3 * xi;
                for (int c = 0; c < 3; ++c) {
                    const uint8_t code = px[2 - c]; // bitmap order: blue first
                    ++out.histogram[size_t(c)][code];
                    sum[c] += code;
                    sq[c] += double(code) * code;
                }
                ++out.pixels;
            }
        // Also catches a patch with no samples at all, before the division by the count below.
        if (out.pixels < kMinPixels)
            return Fail("patch " + p.id + " covers too few pixels at " +
                        platform::FormatFixed(image.dpi, 0) +
                        " dpi to be measured; scan at a higher resolution");
        for (int c = 0; c < 3; ++c) {
            out.mean[c] = sum[c] / out.pixels;
            // Mean of the squares less the square of the mean. Rounding can push it slightly below
            // 0 for a uniform patch, so it is clamped before the root. Codes split evenly between
            // 100 and 120 spread by 10 and pass; 100 and 126 spread by 13 and are refused.
            const double var = sq[c] / out.pixels - out.mean[c] * out.mean[c];
            if (std::sqrt(std::max(var, 0.0)) > kMaxSpread)
                return Fail("patch " + p.id + " is not flat on the scan (its codes spread by " +
                            platform::FormatFixed(std::sqrt(var), 0) +
                            " levels): is the chart the reference describes lying there?");
        }
    }
    return true;
}

} // namespace pipeline
