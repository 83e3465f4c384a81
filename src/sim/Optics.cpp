/*
 * Turns bed rows into the light a colour plane of the sensor sees, by separable convolution with
 * two small kernels and a blend with a precomputed coarse map. The constructor derives the
 * crosstalk matrix and kernels once, and builds the map only when there is flare. A View then
 * pulls rows on demand: BedRow fetches and colour-mixes a bed row, Row or Window sums such rows
 * vertically and blurs the sum across, and AddFlare adds the wide light on top. The View's caches
 * are direct-mapped by row number and hold a tag per slot, so callers that walk neighbouring rows
 * rarely recompute one.
 */
#include "sim/Optics.h"

#include "sim/Kernels.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Rows outside this range still get flare: AddFlare clamps to the first or last pair of cell rows.
constexpr double kMapTop = -0.6, kMapBottom = 14.0; // inches from home
constexpr int kMapSampleRows = 5;                   // bed rows sampled per cell row

// The Gaussian's integral over each grid cell: the bed is constant over a
// cell, so this is the exact blur of it seen at cell centres.
std::vector<float> Gaussian(double sigma, int& half) {
    // The extra 0.5 covers the half cell by which the centre tap extends each way. Sigma 0.5 gives
    // ceil(2.0) = 2, so five taps; sigma 0 gives the single tap 1, which leaves a line unchanged.
    half = sigma > 0 ? int(std::ceil(3.0 * sigma + 0.5)) : 0;
    std::vector<float> k(size_t(2 * half + 1), 1.0f);
    if (half == 0)
        return k;
    auto cdf = [&](double x) { return 0.5 * std::erfc(-x / (sigma * M_SQRT2)); };
    double sum = 0;
    std::vector<double> w(k.size());
    for (int t = -half; t <= half; ++t)
        sum += w[size_t(t + half)] = cdf(t + 0.5) - cdf(t - 0.5);
    // Dividing by the sum makes up for the tails cut off, so a uniform area keeps its level.
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = float(w[i] / sum);
    return k;
}

void Convolve(const float* src, float* dst, int n, const std::vector<float>& k, int half) {
    kernels::Convolve(src, dst, n, k.data(), half);
}

} // namespace

Optics::Optics(const Scenario& s, const Bed& bed) : s_(s), bed_(bed) {
    const Scenario::Realism& z = s.realism;
    bool matrix = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            m_[i][j] = float(z.crosstalk[i][j]);
            matrix = matrix || z.crosstalk[i][j] != (i == j ? 1.0 : 0.0);
        }
    // A Gaussian passes exp(-2 (pi sigma f)^2) of the contrast at frequency f; this solves for
    // sigma with mtf taken at f = 0.5 cycles per pixel. An mtf of 0.5 gives about 0.375 pixels.
    sigma_ = z.mtf < 1.0 ? std::sqrt(-2.0 * std::log(z.mtf)) / M_PI : 0.0;
    kx_ = Gaussian(sigma_, kxHalf_);
    // Converts sigma from sensor pixels to bed rows: at 600 dpi and 1200 rows per inch, one pixel
    // is 2 rows.
    const double rowsPerPixel = double(Bed::kRowsPerInch) / s.opticalDpi;
    ky_ = Gaussian(sigma_ * rowsPerPixel, kyHalf_);
    flare_ = float(z.flare);
    active_ = sigma_ > 0 || flare_ > 0 || matrix;
    if (flare_ > 0)
        BuildFlareMap();
}

// Averages the bed into cells, mixes the colours, blurs the cells, then tabulates the horizontal
// interpolation. It reads m_, so the constructor must fill the matrix first.
void Optics::BuildFlareMap() {
    const int W = bed_.Width();
    mapTop_ = kMapTop;
    mapRows_ = int((kMapBottom - kMapTop) * kCellsPerInch);
    // Rounded up, so the last column may cover fewer pixels than the others.
    mapCols_ = (W + kCellPixels - 1) / kCellPixels;
    const size_t plane = size_t(mapRows_) * size_t(mapCols_);
    map_.assign(3 * plane, 0.0f);
    std::vector<uint8_t> raw(size_t(W) * 3);
    std::vector<float> light(size_t(W) * 3);
    const double cellH = 1.0 / kCellsPerInch;
    for (int cr = 0; cr < mapRows_; ++cr) {
        for (int k = 0; k < kMapSampleRows; ++k) {
            // Samples at the centres of five equal strips of the cell row: 0.1, 0.3, 0.5, 0.7 and
            // 0.9 of its height.
            const double y = mapTop_ + (cr + (k + 0.5) / kMapSampleRows) * cellH;
            bed_.LightRow(Bed::RowAt(y), raw.data(), light.data());
            for (int c = 0; c < 3; ++c) {
                float* cells = map_.data() + size_t(c) * plane + size_t(cr) * size_t(mapCols_);
                const float* src = light.data() + size_t(c) * size_t(W);
                for (int p = 0; p < W; ++p)
                    cells[p / kCellPixels] += src[p];
            }
        }
        for (int c = 0; c < 3; ++c) {
            float* cells = map_.data() + size_t(c) * plane + size_t(cr) * size_t(mapCols_);
            for (int q = 0; q < mapCols_; ++q) {
                // A narrow last column is divided by its own pixel count; the full cell width
                // would darken it.
                const int n = std::min(kCellPixels, W - q * kCellPixels);
                cells[q] /= float(n * kMapSampleRows);
            }
        }
    }
    // Crosstalk applies to the flare light as to the rest.
    for (size_t i = 0; i < plane; ++i) {
        // The planes are overwritten in place, so all three inputs are read before the first is
        // written.
        const float r = map_[i], g = map_[plane + i], b = map_[2 * plane + i];
        for (int c = 0; c < 3; ++c)
            map_[size_t(c) * plane + i] = m_[c][0] * r + m_[c][1] * g + m_[c][2] * b;
    }
    // The wide Gaussian, separably on the cell grid.
    int hx = 0, hy = 0;
    // Both sigmas are in cells, and a cell's width in inches depends on the sensor resolution
    // while its height does not.
    const double sx = s_.realism.flareRadius * s_.opticalDpi / kCellPixels;
    const double sy = s_.realism.flareRadius * kCellsPerInch;
    const auto kx = Gaussian(sx, hx), ky = Gaussian(sy, hy);
    std::vector<float> line(size_t(std::max(mapRows_, mapCols_))),
        out(size_t(std::max(mapRows_, mapCols_)));
    for (int c = 0; c < 3; ++c) {
        float* m = map_.data() + size_t(c) * plane;
        for (int r = 0; r < mapRows_; ++r) {
            // The convolution reads neighbours of the pixel it writes, so the source row is copied
            // out first.
            std::copy(m + size_t(r) * size_t(mapCols_), m + size_t(r + 1) * size_t(mapCols_),
                      line.begin());
            Convolve(line.data(), m + size_t(r) * size_t(mapCols_), mapCols_, kx, hx);
        }
        for (int q = 0; q < mapCols_; ++q) {
            for (int r = 0; r < mapRows_; ++r)
                line[size_t(r)] = m[size_t(r) * size_t(mapCols_) + size_t(q)];
            Convolve(line.data(), out.data(), mapRows_, ky, hy);
            for (int r = 0; r < mapRows_; ++r)
                m[size_t(r) * size_t(mapCols_) + size_t(q)] = out[size_t(r)];
        }
    }
    cellCol_.resize(size_t(W));
    cellFrac_.resize(size_t(W));
    for (int p = 0; p < W; ++p) {
        // Pixel centre measured in cells from the centre of cell 0: pixel 30 gives 30.5 / 20 - 0.5
        // = 1.025, so cell 1 with weight 0.025 on cell 2.
        const double x = (p + 0.5) / kCellPixels - 0.5;
        // Stopping at mapCols_ - 2 keeps the right neighbour q + 1 inside the map; this needs at
        // least two columns. Pixels beyond the outer cell centres take the edge cell's value.
        const int q = std::clamp(int(std::floor(x)), 0, mapCols_ - 2);
        cellCol_[size_t(p)] = q;
        cellFrac_[size_t(p)] = float(std::clamp(x - q, 0.0, 1.0));
    }
}

// Keeps a reference to the optics, which must outlive the view.
Optics::View::View(const Optics& optics) : o_(optics), w_(optics.bed_.Width()) {
    bed_.resize(size_t(kBedSlots) * 3 * size_t(w_));
    opt_.resize(size_t(kOptSlots) * 3 * size_t(w_));
    // INT32_MIN marks an empty slot, as no real row has that number.
    bedTag_.assign(kBedSlots, INT32_MIN);
    optTag_.assign(size_t(kOptSlots) * 3, INT32_MIN);
    raw_.resize(3 * size_t(w_));
    light_.resize(3 * size_t(w_));
    tmp_.resize(3 * size_t(w_));
    if (o_.flare_ > 0) {
        flare_.resize(size_t(kFlareSlots) * 3 * size_t(w_));
        flareTag_.assign(size_t(kFlareSlots) * 3, INT32_MIN);
    }
}

const float* Optics::View::FlareCells(int cellRow, int c) {
    // Consecutive cell rows land in different slots (3 and 4 go to slots 3 and 0), so AddFlare can
    // hold two results at once. cellRow must not be negative, which AddFlare's clamp ensures.
    const size_t tag = size_t(c) * kFlareSlots + size_t(cellRow % kFlareSlots);
    float* dst = flare_.data() + tag * size_t(w_);
    if (flareTag_[tag] == cellRow)
        return dst;
    flareTag_[tag] = cellRow;
    const size_t plane = size_t(o_.mapRows_) * size_t(o_.mapCols_);
    const float* cells = o_.map_.data() + size_t(c) * plane + size_t(cellRow) * size_t(o_.mapCols_);
    for (int p = 0; p < w_; ++p) {
        const int q = o_.cellCol_[size_t(p)];
        dst[p] = cells[q] + o_.cellFrac_[size_t(p)] * (cells[q + 1] - cells[q]);
    }
    return dst;
}

void Optics::View::AddFlare(int row, int c, float k, float* dst, int p0, int p1) {
    const double y = (row + 0.5) / Bed::kRowsPerInch;
    // Position in cell rows, relative to cell centres. Bed row 0 lies 0.6 inch below the map's
    // top, so fy is about 17.51 and cell rows 17 and 18 get weights near 0.49 and 0.51.
    const double fy = (y - o_.mapTop_) * kCellsPerInch - 0.5;
    const int r0 = std::clamp(int(std::floor(fy)), 0, o_.mapRows_ - 2);
    const float wy = float(std::clamp(fy - r0, 0.0, 1.0));
    const float* top = FlareCells(r0, c);
    const float* bottom = FlareCells(r0 + 1, c);
    kernels::Axpy(dst + p0, top + p0, k * (1.0f - wy), p1 - p0);
    kernels::Axpy(dst + p0, bottom + p0, k * wy, p1 - p0);
}

const float* Optics::View::BedRow(int row) {
    // The vertical kernel can reach above row 0, where % alone would give a negative slot; row -3
    // becomes slot 61.
    const int slot = ((row % kBedSlots) + kBedSlots) % kBedSlots;
    float* base = bed_.data() + size_t(slot) * 3 * size_t(w_);
    if (bedTag_[size_t(slot)] == row)
        return base;
    bedTag_[size_t(slot)] = row;
    const size_t W = size_t(w_);
    o_.bed_.LightRow(row, raw_.data(), light_.data());
    const float *r = light_.data(), *g = r + W, *b = g + W;
    for (int c = 0; c < 3; ++c)
        kernels::Mix3(r, g, b, o_.m_[c][0], o_.m_[c][1], o_.m_[c][2], base + size_t(c) * W, w_);
    return base;
}

const float* Optics::View::Row(int row, int c) {
    const int slot = ((row % kOptSlots) + kOptSlots) % kOptSlots;
    const size_t tag = size_t(c) * kOptSlots + size_t(slot);
    float* dst = opt_.data() + tag * size_t(w_);
    if (optTag_[tag] == row)
        return dst;
    optTag_[tag] = row;
    const size_t W = size_t(w_);
    const int h = o_.kyHalf_;
    const float keep = 1.0f - o_.flare_;
    float* t = tmp_.data();
    std::fill(t, t + W, 0.0f);
    // BedRow uses raw_ and light_ as scratch but not tmp_, so the running sum in t survives the
    // calls.
    for (int k = -h; k <= h; ++k)
        kernels::Axpy(t, BedRow(row + k) + size_t(c) * W, o_.ky_[size_t(k + h)] * keep, w_);
    Convolve(t, dst, w_, o_.kx_, o_.kxHalf_);
    if (o_.flare_ > 0)
        AddFlare(row, c, o_.flare_, dst, 0, w_);
    return dst;
}

void Optics::View::Window(int c, int r0, const double* w, int n, float scale, float* acc, int p0,
                          int p1) {
    const int h = o_.kyHalf_;
    // Convolving n weights with 2h + 1 taps gives n + 2h weights, the first for bed row r0 - h.
    // With n = 3 and h = 2, seven rows are each read once rather than fifteen row reads.
    combined_.assign(size_t(n + 2 * h), 0.0);
    for (int i = 0; i < n; ++i)
        for (int t = -h; t <= h; ++t)
            combined_[size_t(i + t + h)] += w[i] * o_.ky_[size_t(t + h)];
    const float keep = (1.0f - o_.flare_) * scale;
    const size_t W = size_t(w_);
    // Blurred across after the sum: the pixels the kernel reaches are
    // summed as well.
    const int hx = o_.kxHalf_;
    // Widens the span by the kernel's reach, cut at the sensor's edges, so clamping inside the
    // convolution cannot affect p0..p1 except at a real edge. acc is indexed by sensor pixel and
    // is also written in these margins, where the values are not meaningful.
    const int q0 = std::max(0, p0 - hx), q1 = std::min(w_, p1 + hx);
    float* t = tmp_.data();
    std::fill(t + q0, t + q1, 0.0f);
    for (int q = 0; q < n + 2 * h; ++q)
        kernels::Axpy(t + q0, BedRow(r0 - h + q) + size_t(c) * W + q0,
                      float(combined_[size_t(q)]) * keep, q1 - q0);
    Convolve(t + q0, acc + q0, q1 - q0, o_.kx_, hx);
    if (o_.flare_ > 0)
        AddFlare(r0 + n / 2, c, o_.flare_ * scale, acc, p0, p1);
}

} // namespace sim
