/*
 * Renders a simulated flatbed, one bed row at a time, as 8-bit red, green and blue reflectances
 * per sensor pixel, and averages those rows into the image a perfect scanner would deliver. Create
 * draws the defects from the scenario's seed and builds the lookup tables; after that the
 * rendering methods are const and just read them. RenderRow paints in layers: a calibration strip,
 * or the frame, then the lid, its shadow and the document. LightRow adds the step from sRGB codes
 * to linear light for document pixels. GroundTruth picks one of these two as the row source for
 * AreaImage, which does the averaging.
 */
#include "sim/Bed.h"

#include "scankit/Srgb.h"
#include "sim/Hash.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kStripWhite = 250;
constexpr uint8_t kStripBlack = 12;
constexpr uint8_t kFrame = 30;
constexpr uint8_t kLid = 232;
constexpr uint8_t kBlackLid = 20;
constexpr int kShadowSteps = 256;
// At five widths exp(-5) leaves under 0.7 percent of the shadow's strength, so cutting it off
// there leaves no visible step.
constexpr double kShadowReach = 5.0; // widths beyond which the shadow is gone
constexpr double kScratchHalfWidth = 0.6, kScratchKeep = 0.55;
constexpr uint8_t kPaper = 235;
constexpr uint8_t kInk = 25;
constexpr double kChartWidth = 8.5, kChartHeight = 11.0;
constexpr double kBorder = 0.15;
constexpr double kSlantDegrees = 5.0;
constexpr int kMaxTruthSide = 40000;
// The output takes three bytes a pixel, so this caps one image at 360 MB; the side limit alone
// would let 40000 x 40000 through.
constexpr uint64_t kMaxTruthPixels = 120ull * 1000 * 1000;

struct Rgb {
    uint8_t r, g, b;
};

// Paints pixels p0 up to but not including p1. The early return matters because a negative length
// would turn into a huge size_t.
void Fill(uint8_t* r, uint8_t* g, uint8_t* b, int p0, int p1, Rgb c) {
    if (p1 <= p0)
        return;
    std::memset(r + p0, c.r, size_t(p1 - p0));
    std::memset(g + p0, c.g, size_t(p1 - p0));
    std::memset(b + p0, c.b, size_t(p1 - p0));
}

} // namespace

// Returns null only when the document image cannot be loaded; the reason goes to error if one was
// passed, prefixed with the document's name.
std::unique_ptr<Bed> Bed::Create(const Scenario& scenario, std::string* error) {
    std::unique_ptr<Bed> bed(new Bed(scenario));
    bed->width_ = scenario.sensorPixels;
    const Scenario::Realism& z = scenario.realism;
    // The random state depends on the seed alone, so a seed gives the same defects on each run.
    // The order of draws is part of that: each speck takes four, so another dust count also moves
    // the scratch.
    uint64_t state = 0xBEDD0000ull ^ (uint64_t(scenario.seed) << 20);
    const double stripH = scenario.whiteStripBottom - scenario.whiteStripTop;
    for (int i = 0; i < z.dust; ++i) {
        Speck k;
        k.x = NextUnit(state) * bed->width_;
        k.y = scenario.whiteStripTop + 0.05 * stripH + 0.9 * stripH * NextUnit(state);
        k.rx = 1.5 + 2.5 * NextUnit(state);
        // rx is in sensor pixels but ry in inches, as rows are addressed by distance. Dividing by
        // the dpi keeps the speck round: 3 pixels at 600 dpi is 0.005 inch.
        k.ry = k.rx / scenario.opticalDpi;
        k.keep = 0.3 + 0.4 * NextUnit(state);
        bed->specks_.push_back(k);
    }
    // The scratch runs along the strip (a wipe across it), 2-5 inches long,
    // slightly slanted: every pixel sees it over a bed row or two.
    bed->scratchX0_ = scenario.glassStartPixel + NextUnit(state) * 0.5 * scenario.glassPixels;
    bed->scratchX1_ = bed->scratchX0_ + (2.0 + 3.0 * NextUnit(state)) * scenario.opticalDpi;
    bed->scratchY_ = scenario.whiteStripTop + (0.2 + 0.6 * NextUnit(state)) * stripH;
    // Inches of drift per sensor pixel, since RenderDefects multiplies it by a pixel count.
    bed->scratchSlope_ = (NextUnit(state) - 0.5) * 0.04 / scenario.opticalDpi;
    // Each entry holds the share of light kept at the middle of its distance step. Without a
    // shadow the table stays empty, which is what RenderRow tests before calling RenderShadow.
    if (z.edgeShadow > 0) {
        bed->shadowStep_ = kShadowReach * z.edgeShadowWidth / kShadowSteps;
        for (int i = 0; i < kShadowSteps; ++i)
            bed->shadowKeep_.push_back(float(
                1.0 - z.edgeShadow * std::exp(-(i + 0.5) * bed->shadowStep_ / z.edgeShadowWidth)));
    }
    // Maps a document code to light on the same 0..255 scale. With an sRGB document 0 and 255 stay
    // put and 128 becomes about 55; otherwise the table changes nothing.
    for (int v = 0; v < 256; ++v)
        bed->decode_[v] = z.srgbDocument ? float(255.0 * srgb::Decode(v / 255.0)) : float(v);
    bed->cos_ = std::cos(scenario.docSkewDegrees * M_PI / 180.0);
    bed->sin_ = std::sin(scenario.docSkewDegrees * M_PI / 180.0);
    bed->docW_ = kChartWidth;
    bed->docH_ = kChartHeight;
    if (scenario.document != "chart") {
        auto img = BmpImage::Load(scenario.document, error);
        if (!img) {
            if (error)
                *error = scenario.document + ": " + *error;
            return nullptr;
        }
        bed->bmp_ = std::make_unique<BmpImage>(std::move(*img));
        bed->docW_ = bed->bmp_->Width() / bed->bmp_->XDpi();
        bed->docH_ = bed->bmp_->Height() / bed->bmp_->YDpi();
        // An unturned image meets the same column at a given sensor pixel in every row, so the
        // mapping is worked out once, with -1 for pixels beside the image. For a 300 dpi image on
        // a 600 dpi sensor, two neighbouring pixels share a column.
        bed->bmpColumn_.assign(size_t(bed->width_), -1);
        for (int p = 0; p < bed->width_; ++p) {
            const double dx =
                (p - scenario.glassStartPixel + 0.5) / scenario.opticalDpi - scenario.docOffsetX;
            const double col = std::floor(dx * bed->bmp_->XDpi());
            if (dx >= 0 && col >= 0 && col < bed->bmp_->Width()) {
                bed->bmpColumn_[size_t(p)] = static_cast<int>(col);
                // Equal ends mean the span is still empty, so this catches the first covered
                // pixel; the next line then makes the ends differ.
                if (bed->bmpSpan_.first == bed->bmpSpan_.last)
                    bed->bmpSpan_.first = p;
                bed->bmpSpan_.last = p + 1;
            }
        }
    }
    return bed;
}

// Floor, not a bare cast, keeps positions before home on negative rows instead of folding them
// onto row 0.
int Bed::RowAt(double inchesFromHome) {
    // A hair of slack so that 1.13 in x 600 lands on pixel 678, not 677.
    return static_cast<int>(std::floor(inchesFromHome * kRowsPerInch + 1e-7));
}

// The inverse of the decode_ table, on the same 0..255 scale.
double Bed::EncodeLikeDocument(double linear) const {
    return s_.realism.srgbDocument ? 255.0 * srgb::Encode(linear / 255.0) : linear;
}

// raw and planes each hold three runs of width_ values: red, green, blue. Only the document's span
// is decoded, because strips, frame and lid are already reflectances: decoding the white strip
// would turn its 250 into about 244.
void Bed::LightRow(int row, uint8_t* raw, float* planes) const {
    const size_t W = size_t(width_);
    Span doc;
    RenderRow(row, raw, raw + W, raw + 2 * W, &doc);
    for (size_t c = 0; c < 3; ++c) {
        const uint8_t* src = raw + c * W;
        float* dst = planes + c * W;
        for (size_t p = 0; p < W; ++p)
            dst[p] = float(src[p]);
        for (int p = doc.first; p < doc.last; ++p)
            dst[p] = decode_[src[p]];
    }
}

void Bed::RenderRow(int row, uint8_t* red, uint8_t* green, uint8_t* blue, Span* doc) const {
    if (doc)
        *doc = Span{};
    // A row is sampled at its centre, and strip and glass limits are half-open, so a row on a
    // shared edge belongs to one side.
    const double y = (row + 0.5) / kRowsPerInch;
    if (y >= s_.whiteStripTop && y < s_.whiteStripBottom) {
        Fill(red, green, blue, 0, width_, {kStripWhite, kStripWhite, kStripWhite});
        RenderDefects(y, red, green, blue);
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
    const uint8_t lid = s_.realism.blackLid ? kBlackLid : kLid;
    Fill(red, green, blue, g0, g1, {lid, lid, lid});
    const double dy = gy - s_.docOffsetY;
    // The shadow darkens the lid already in the buffer, so it has to come after the lid fill and
    // before the document is drawn.
    if (!shadowKeep_.empty())
        RenderShadow(dy, g0, g1, red, green, blue);
    Span span;
    // The column table holds for an unturned image only; a skew of 0 gives a sine of exactly 0 and
    // takes the faster path.
    if (bmp_ && sin_ != 0)
        span = RenderSkewedRow(dy, g0, g1, red, green, blue);
    else if (bmp_)
        span = RenderBmpRow(dy, g0, g1, red, green, blue);
    else
        span = RenderChartRow(dy, static_cast<int>(std::floor(dy * kRowsPerInch)), g0, g1, red,
                              green, blue);
    if (doc)
        *doc = span;
}

void Bed::RenderDefects(double y, uint8_t* r, uint8_t* g, uint8_t* b) const {
    // Scales what is already there, so overlapping defects multiply: 250 under a speck that keeps
    // 0.5 becomes 125, and the scratch then takes it to 69.
    auto darken = [&](int p, double keep) {
        r[p] = uint8_t(r[p] * keep + 0.5);
        g[p] = uint8_t(g[p] * keep + 0.5);
        b[p] = uint8_t(b[p] * keep + 0.5);
    };
    for (const Speck& k : specks_) {
        const double t = (y - k.y) / k.ry;
        if (t <= -1 || t >= 1)
            continue;
        // Half the ellipse's chord at this height. The run takes pixels whose centre p + 0.5 lies
        // within it: with k.x 10 and half 2, pixels 8 to 11.
        const double half = k.rx * std::sqrt(1 - t * t);
        const int a = std::max(0, int(std::ceil(k.x - half - 0.5)));
        const int e = std::min(width_, int(std::floor(k.x + half - 0.5)) + 1);
        for (int p = a; p < e; ++p)
            darken(p, k.keep);
    }
    if (s_.realism.scratch) {
        // Pixels whose scratch centre lies within half its width of y.
        const double half = kScratchHalfWidth / s_.opticalDpi;
        const int a = std::max(0, int(scratchX0_)), e = std::min(width_, int(scratchX1_));
        for (int p = a; p < e; ++p) {
            const double yc = scratchY_ + (p - scratchX0_) * scratchSlope_;
            if (std::fabs(y - yc) < half)
                darken(p, kScratchKeep);
        }
    }
}

void Bed::RenderShadow(double dy, int p0, int p1, uint8_t* r, uint8_t* g, uint8_t* b) const {
    // Distance from the document (in its own turned frame) of every lid
    // pixel near it; the shadow table is indexed by distance steps.
    const double reach = shadowStep_ * kShadowSteps;
    const double dpi = s_.opticalDpi;
    for (int p = p0; p < p1; ++p) {
        const double dx = (p - s_.glassStartPixel + 0.5) / dpi - s_.docOffsetX;
        // Turns the bed position into the document's own axes, u across and v down the page. At a
        // skew of 10 degrees the bed point (1, 0) becomes u 0.985, v -0.174, just above the page's
        // top edge.
        const double u = cos_ * dx + sin_ * dy, v = -sin_ * dx + cos_ * dy;
        // Distance outside the page along each axis, 0 while within its extent. Both 0 means the
        // pixel is under the document and gets no shadow.
        const double du = std::max({0.0, -u, u - docW_}), dv = std::max({0.0, -v, v - docH_});
        if (du >= reach || dv >= reach || (du == 0 && dv == 0))
            continue;
        const double d = std::sqrt(du * du + dv * dv);
        if (d >= reach)
            continue;
        // The check against reach keeps the index inside the table. With a shadow width of 0.1
        // inch, a distance of 0.1 falls in step 51; at strength 0.4 that keeps about 0.854, so a
        // lid of 232 becomes 198.
        const float keep = shadowKeep_[size_t(d / shadowStep_)];
        r[p] = uint8_t(r[p] * keep + 0.5f);
        g[p] = uint8_t(g[p] * keep + 0.5f);
        b[p] = uint8_t(b[p] * keep + 0.5f);
    }
}

Bed::Span Bed::RenderSkewedRow(double dy, int p0, int p1, uint8_t* r, uint8_t* g,
                               uint8_t* b) const {
    // A row crosses the turned rectangle in one run of pixels.
    Span span;
    const double dpi = s_.opticalDpi;
    const double xd = bmp_->XDpi(), yd = bmp_->YDpi();
    for (int p = p0; p < p1; ++p) {
        const double dx = (p - s_.glassStartPixel + 0.5) / dpi - s_.docOffsetX;
        const double u = cos_ * dx + sin_ * dy, v = -sin_ * dx + cos_ * dy;
        if (u < 0 || v < 0)
            continue;
        // The limits are compared as doubles, before the casts to int, so a far-off position
        // cannot overflow. The nearest source pixel is taken, without interpolation.
        const double col = std::floor(u * xd), row = std::floor(v * yd);
        if (col >= bmp_->Width() || row >= bmp_->Height())
            continue;
        const uint8_t* src = bmp_->Row(int(row)) + 3 * int(col);
        b[p] = src[0];
        g[p] = src[1];
        r[p] = src[2];
        if (span.first == span.last)
            span.first = p;
        span.last = p + 1;
    }
    return span;
}

Bed::Span Bed::RenderBmpRow(double dy, int p0, int p1, uint8_t* r, uint8_t* g, uint8_t* b) const {
    if (dy < 0)
        return {};
    const double rowF = std::floor(dy * bmp_->YDpi());
    if (rowF >= bmp_->Height())
        return {};
    const uint8_t* src = bmp_->Row(static_cast<int>(rowF));
    for (int p = p0; p < p1; ++p) {
        const int c = bmpColumn_[size_t(p)];
        if (c < 0)
            continue;
        b[p] = src[3 * c];
        g[p] = src[3 * c + 1];
        r[p] = src[3 * c + 2];
    }
    // Clamped to the glass because the span was built over the whole sensor; an image wholly
    // beside the glass gives equal ends, an empty span.
    return {std::clamp(bmpSpan_.first, p0, p1), std::clamp(bmpSpan_.last, p0, p1)};
}

Bed::Span Bed::RenderChartRow(double dy, int chartRow, int p0, int p1, uint8_t* r, uint8_t* g,
                              uint8_t* b) const {
    if (dy < 0 || dy >= kChartHeight)
        return {};
    const double dpi = s_.opticalDpi;
    // First sensor pixel whose centre lies at or right of chart x.
    auto pixelOf = [&](double x) {
        // Neighbouring areas that share an x get the same pixel as end and start, so they neither
        // overlap nor leave a gap. With the glass at pixel 100, 600 dpi and no offset, x 0.5 gives
        // ceil(399.5) = 400.
        const double p = std::ceil(s_.glassStartPixel + (x + s_.docOffsetX) * dpi - 0.5);
        return static_cast<int>(std::clamp(p, double(p0), double(p1)));
    };
    const int c0 = pixelOf(0.0), c1 = pixelOf(kChartWidth);
    if (c1 <= c0)
        return {};
    auto span = [&](double xa, double xb, Rgb c) { Fill(r, g, b, pixelOf(xa), pixelOf(xb), c); };

    Fill(r, g, b, c0, c1, {kPaper, kPaper, kPaper});
    if (dy < kBorder || dy >= kChartHeight - kBorder) {
        span(0, kChartWidth, {kInk, kInk, kInk});
        return {c0, c1};
    }
    span(0, kBorder, {kInk, kInk, kInk});
    span(kChartWidth - kBorder, kChartWidth, {kInk, kInk, kInk});

    if (dy >= 0.5 && dy < 1.3) { // neutral ramp
        const int a = pixelOf(0.5), e = pixelOf(8.0);
        for (int p = a; p < e; ++p) {
            const double x = (p - s_.glassStartPixel + 0.5) / dpi - s_.docOffsetX;
            // Spreads 256 levels over 7.5 inches: x 4.25, the middle, gives 128.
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
        // Widths are in sensor pixels, not inches, so the last block alternates pixel by pixel at
        // any optical dpi.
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
        // Bars are counted in whole bed rows from the section's top, so each block starts with a
        // full ink bar: in the first, rows 0..31 are ink and 32..63 paper.
        const int rel = chartRow - static_cast<int>(5.1 * kRowsPerInch);
        for (int i = 0; i < 5; ++i) {
            const uint8_t v = (rel / kHeights[i]) % 2 ? kPaper : kInk;
            span(0.5 + 1.5 * i, 0.5 + 1.5 * i + 1.4, {v, v, v});
        }
    } else if (dy >= 6.5 && dy < 9.5) { // slanted edge, black patch
        // The edge leans 5 degrees from vertical and passes x 2.5 at 8 inches down, moving from
        // about 2.37 to 2.63 over the section.
        const double edge = 2.5 + (dy - 8.0) * std::tan(kSlantDegrees * M_PI / 180.0);
        span(1.0, edge, {kInk, kInk, kInk});
        if (dy < 9.0)
            span(5.0, 7.5, {5, 5, 5});
    }
    return {c0, c1};
}

// left and top are measured in inches from the glass's corner. The result is packed blue, green,
// red rows from the top down, or empty when AreaImage rejects the size, position or resolution.
std::vector<uint8_t> Bed::GroundTruth(double left, double top, double width, double height,
                                      int xdpi, int ydpi) const {
    std::vector<uint8_t> raw(size_t(width_) * 3);
    if (s_.realism.srgbDocument) {
        // Means of light, encoded: a uniform area keeps the document's own
        // value, and a pixel across an edge is what a perfect scanner of
        // that resolution sees (code values would not average like light).
        return AreaImage(
            left, top, width, height, xdpi, ydpi,
            [&](int row, float* planes) { LightRow(row, raw.data(), planes); }, true);
    }
    return AreaImage(left, top, width, height, xdpi, ydpi, [&](int row, float* planes) {
        RenderRow(row, raw.data(), raw.data() + width_, raw.data() + 2 * width_);
        std::copy(raw.begin(), raw.end(), planes);
    });
}

std::vector<uint8_t> Bed::AreaImage(double left, double top, double width, double height, int xdpi,
                                    int ydpi, const RowSource& source, bool encode) const {
    if (!(std::isfinite(left) && std::isfinite(top) && std::isfinite(width) &&
          std::isfinite(height)) ||
        xdpi < 1 || ydpi < 1 || xdpi > 9600 || ydpi > 9600 || width <= 0 || height <= 0 ||
        std::fabs(left) > 100 || std::fabs(top) > 100)
        return {};
    // Sizes are checked as doubles because converting an oversized value to int is undefined. The
    // cast then drops a part pixel: 8.5 inches at 75 dpi gives 637 columns.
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
        // Takes at least one sensor pixel, so an output finer than the sensor repeats pixels: at
        // 1200 dpi over 600, columns 0 and 1 both read the same one. At 150 dpi each column
        // averages four.
        x1[size_t(i)] = std::max(px(i + 1), x0[size_t(i)] + 1);
        // A column starting at or past the sensor's right end repeats the last pixel, which keeps
        // the count used as divisor above zero.
        if (x1[size_t(i)] > width_) {
            x1[size_t(i)] = width_;
            x0[size_t(i)] = std::min(x0[size_t(i)], width_ - 1);
        }
    }
    std::vector<uint8_t> out(size_t(W) * size_t(H) * 3);
    std::vector<float> planes(size_t(width_) * 3);
    // Sums of whole reflectances stay exact in double, so the ideal image
    // rounds as integer arithmetic would.
    std::vector<double> acc(size_t(width_) * 3);
    for (int j = 0; j < H; ++j) {
        const double ya = s_.glassTop + top + double(j) / ydpi;
        const double yb = s_.glassTop + top + double(j + 1) / ydpi;
        const int r0 = RowAt(ya);
        // As with columns, at least one bed row is read, so a fine ydpi repeats rows instead of
        // dividing by zero.
        const int r1 = std::max(RowAt(yb), r0 + 1);
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int row = r0; row < r1; ++row) {
            source(row, planes.data());
            for (size_t k = 0; k < acc.size(); ++k)
                acc[k] += planes[k];
        }
        const double rows = double(r1 - r0);
        uint8_t* dst = out.data() + size_t(j) * size_t(W) * 3;
        for (int i = 0; i < W; ++i) {
            // The number of samples in this output pixel's box. Without encoding the mean is
            // rounded half up as integers would be: a sum of 930 over 4 gives (930 + 2) / 4 = 233.
            // With encoding, equal parts of light 0 and 255 average 127.5 and come out as code
            // 188.
            const double n = rows * double(x1[size_t(i)] - x0[size_t(i)]);
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                const double* a = acc.data() + size_t(c) * size_t(width_);
                for (int p = x0[size_t(i)]; p < x1[size_t(i)]; ++p)
                    sum += a[p];
                // Output order is blue, green, red.
                const double v = encode ? std::floor(EncodeLikeDocument(sum / n) + 0.5)
                                        : std::floor((sum + std::floor(n / 2)) / n);
                dst[3 * i + (2 - c)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return out;
}

} // namespace sim
