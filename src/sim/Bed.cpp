#include "sim/Bed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kStripWhite = 250;
constexpr uint8_t kStripBlack = 12;
constexpr uint8_t kFrame = 30;
constexpr uint8_t kLid = 232;
constexpr uint8_t kPaper = 235;
constexpr uint8_t kInk = 25;
constexpr double kChartWidth = 8.5, kChartHeight = 11.0;
constexpr double kBorder = 0.15;
constexpr double kSlantDegrees = 5.0;
constexpr int kMaxTruthSide = 40000;
constexpr uint64_t kMaxTruthPixels = 120ull * 1000 * 1000;

struct Rgb {
    uint8_t r, g, b;
};

void Fill(uint8_t* r, uint8_t* g, uint8_t* b, int p0, int p1, Rgb c) {
    if (p1 <= p0)
        return;
    std::memset(r + p0, c.r, size_t(p1 - p0));
    std::memset(g + p0, c.g, size_t(p1 - p0));
    std::memset(b + p0, c.b, size_t(p1 - p0));
}

} // namespace

std::unique_ptr<Bed> Bed::Create(const Scenario& scenario) {
    std::unique_ptr<Bed> bed(new Bed(scenario));
    bed->width_ = scenario.sensorPixels;
    if (scenario.document != "chart") {
        auto img = BmpImage::Load(scenario.document);
        if (!img)
            return nullptr;
        bed->bmp_ = std::make_unique<BmpImage>(std::move(*img));
        bed->bmpColumn_.assign(size_t(bed->width_), -1);
        for (int p = 0; p < bed->width_; ++p) {
            const double dx =
                (p - scenario.glassStartPixel + 0.5) / scenario.opticalDpi - scenario.docOffsetX;
            const double col = std::floor(dx * bed->bmp_->XDpi());
            if (dx >= 0 && col >= 0 && col < bed->bmp_->Width())
                bed->bmpColumn_[size_t(p)] = static_cast<int>(col);
        }
    }
    return bed;
}

int Bed::RowAt(double inchesFromHome) {
    // A hair of slack so that 1.13 in x 600 lands on pixel 678, not 677.
    return static_cast<int>(std::floor(inchesFromHome * kRowsPerInch + 1e-7));
}

void Bed::RenderRow(int row, uint8_t* red, uint8_t* green, uint8_t* blue) const {
    const double y = (row + 0.5) / kRowsPerInch;
    if (y >= s_.whiteStripTop && y < s_.whiteStripBottom) {
        Fill(red, green, blue, 0, width_, {kStripWhite, kStripWhite, kStripWhite});
        return;
    }
    if (y >= s_.blackStripTop && y < s_.blackStripBottom) {
        Fill(red, green, blue, 0, width_, {kStripBlack, kStripBlack, kStripBlack});
        return;
    }
    Fill(red, green, blue, 0, width_, {kFrame, kFrame, kFrame});
    const double gy = y - s_.glassTop;
    if (gy < 0 || gy >= s_.glassLength)
        return;
    const int g0 = std::clamp(s_.glassStartPixel, 0, width_);
    const int g1 = std::clamp(s_.glassStartPixel + s_.glassPixels, 0, width_);
    Fill(red, green, blue, g0, g1, {kLid, kLid, kLid});
    const double dy = gy - s_.docOffsetY;
    if (bmp_)
        RenderBmpRow(dy, g0, g1, red, green, blue);
    else
        RenderChartRow(dy, static_cast<int>(std::floor(dy * kRowsPerInch)), g0, g1, red, green,
                       blue);
}

void Bed::RenderBmpRow(double dy, int p0, int p1, uint8_t* r, uint8_t* g, uint8_t* b) const {
    if (dy < 0)
        return;
    const double rowF = std::floor(dy * bmp_->YDpi());
    if (rowF >= bmp_->Height())
        return;
    const uint8_t* src = bmp_->Row(static_cast<int>(rowF));
    for (int p = p0; p < p1; ++p) {
        const int c = bmpColumn_[size_t(p)];
        if (c < 0)
            continue;
        b[p] = src[3 * c];
        g[p] = src[3 * c + 1];
        r[p] = src[3 * c + 2];
    }
}

void Bed::RenderChartRow(double dy, int chartRow, int p0, int p1, uint8_t* r, uint8_t* g,
                         uint8_t* b) const {
    if (dy < 0 || dy >= kChartHeight)
        return;
    const double dpi = s_.opticalDpi;
    // First sensor pixel whose centre lies at or right of chart x.
    auto pixelOf = [&](double x) {
        const double p = std::ceil(s_.glassStartPixel + (x + s_.docOffsetX) * dpi - 0.5);
        return static_cast<int>(std::clamp(p, double(p0), double(p1)));
    };
    const int c0 = pixelOf(0.0), c1 = pixelOf(kChartWidth);
    if (c1 <= c0)
        return;
    auto span = [&](double xa, double xb, Rgb c) { Fill(r, g, b, pixelOf(xa), pixelOf(xb), c); };

    Fill(r, g, b, c0, c1, {kPaper, kPaper, kPaper});
    if (dy < kBorder || dy >= kChartHeight - kBorder) {
        span(0, kChartWidth, {kInk, kInk, kInk});
        return;
    }
    span(0, kBorder, {kInk, kInk, kInk});
    span(kChartWidth - kBorder, kChartWidth, {kInk, kInk, kInk});

    if (dy >= 0.5 && dy < 1.3) { // neutral ramp
        const int a = pixelOf(0.5), e = pixelOf(8.0);
        for (int p = a; p < e; ++p) {
            const double x = (p - s_.glassStartPixel + 0.5) / dpi - s_.docOffsetX;
            const int v = std::clamp(static_cast<int>((x - 0.5) / 7.5 * 256.0), 0, 255);
            r[p] = g[p] = b[p] = static_cast<uint8_t>(v);
        }
    } else if (dy >= 1.5 && dy < 2.1) { // gray steps
        for (int i = 0; i < 11; ++i) {
            const uint8_t v = static_cast<uint8_t>(25 * i);
            span(0.5 + 0.65 * i, 0.5 + 0.65 * (i + 1), {v, v, v});
        }
    } else if (dy >= 2.4 && dy < 3.4) { // colour patches
        static constexpr Rgb kPatches[6] = {{200, 30, 30},  {30, 180, 40},  {30, 40, 190},
                                            {30, 170, 200}, {190, 40, 170}, {230, 210, 30}};
        for (int i = 0; i < 6; ++i)
            span(0.5 + 1.2 * i, 0.5 + 1.2 * i + 1.1, kPatches[i]);
    } else if (dy >= 3.8 && dy < 4.8) { // vertical line pairs
        static constexpr int kWidths[5] = {16, 8, 4, 2, 1};
        for (int i = 0; i < 5; ++i) {
            const int a = pixelOf(0.5 + 1.5 * i), e = pixelOf(0.5 + 1.5 * i + 1.4);
            for (int p = a; p < e; ++p) {
                const uint8_t v = ((p - a) / kWidths[i]) % 2 ? kPaper : kInk;
                r[p] = g[p] = b[p] = v;
            }
        }
    } else if (dy >= 5.1 && dy < 6.1) { // horizontal line pairs
        static constexpr int kHeights[5] = {32, 16, 8, 4, 2};
        const int rel = chartRow - static_cast<int>(5.1 * kRowsPerInch);
        for (int i = 0; i < 5; ++i) {
            const uint8_t v = (rel / kHeights[i]) % 2 ? kPaper : kInk;
            span(0.5 + 1.5 * i, 0.5 + 1.5 * i + 1.4, {v, v, v});
        }
    } else if (dy >= 6.5 && dy < 9.5) { // slanted edge, black patch
        const double edge = 2.5 + (dy - 8.0) * std::tan(kSlantDegrees * M_PI / 180.0);
        span(1.0, edge, {kInk, kInk, kInk});
        if (dy < 9.0)
            span(5.0, 7.5, {5, 5, 5});
    }
}

std::vector<uint8_t> Bed::GroundTruth(double left, double top, double width, double height,
                                      int xdpi, int ydpi) const {
    if (!(std::isfinite(left) && std::isfinite(top) && std::isfinite(width) &&
          std::isfinite(height)) ||
        xdpi < 1 || ydpi < 1 || xdpi > 9600 || ydpi > 9600 || width <= 0 || height <= 0 ||
        std::fabs(left) > 100 || std::fabs(top) > 100)
        return {};
    const double wpx = width * xdpi, hpx = height * ydpi;
    if (wpx > kMaxTruthSide || hpx > kMaxTruthSide)
        return {};
    const int W = static_cast<int>(wpx), H = static_cast<int>(hpx);
    if (W <= 0 || H <= 0 || uint64_t(W) * uint64_t(H) > kMaxTruthPixels)
        return {};

    // Sensor pixel span of every output column (clamped to the sensor).
    std::vector<int> x0(static_cast<size_t>(W)), x1(static_cast<size_t>(W));
    for (int i = 0; i < W; ++i) {
        auto px = [&](int k) {
            const double p =
                std::floor(s_.glassStartPixel + (left + double(k) / xdpi) * s_.opticalDpi + 1e-7);
            return static_cast<int>(std::clamp(p, 0.0, double(width_)));
        };
        x0[size_t(i)] = px(i);
        x1[size_t(i)] = std::max(px(i + 1), x0[size_t(i)] + 1);
        if (x1[size_t(i)] > width_) {
            x1[size_t(i)] = width_;
            x0[size_t(i)] = std::min(x0[size_t(i)], width_ - 1);
        }
    }
    std::vector<uint8_t> out(size_t(W) * size_t(H) * 3);
    std::vector<uint8_t> planes(size_t(width_) * 3);
    std::vector<uint32_t> acc(size_t(width_) * 3);
    for (int j = 0; j < H; ++j) {
        const double ya = s_.glassTop + top + double(j) / ydpi;
        const double yb = s_.glassTop + top + double(j + 1) / ydpi;
        const int r0 = RowAt(ya);
        const int r1 = std::max(RowAt(yb), r0 + 1);
        std::fill(acc.begin(), acc.end(), 0u);
        for (int row = r0; row < r1; ++row) {
            RenderRow(row, planes.data(), planes.data() + width_, planes.data() + 2 * width_);
            for (size_t k = 0; k < acc.size(); ++k)
                acc[k] += planes[k];
        }
        const uint32_t rows = uint32_t(r1 - r0);
        uint8_t* dst = out.data() + size_t(j) * size_t(W) * 3;
        for (int i = 0; i < W; ++i) {
            const uint32_t n = rows * uint32_t(x1[size_t(i)] - x0[size_t(i)]);
            for (int c = 0; c < 3; ++c) {
                uint64_t sum = 0;
                const uint32_t* a = acc.data() + size_t(c) * size_t(width_);
                for (int p = x0[size_t(i)]; p < x1[size_t(i)]; ++p)
                    sum += a[p];
                // Output order is blue, green, red.
                dst[3 * i + (2 - c)] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    }
    return out;
}

} // namespace sim
