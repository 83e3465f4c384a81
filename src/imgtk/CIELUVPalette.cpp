/*
 * Chooses a palette of 16 or 256 colours for an image by one of two methods that work in LUV space
 * and keep separate state. The histogram method runs process_init, process_count for each block of
 * lines and process_conclude; it sums the pixels in a grid of bins and makes colours from the
 * means of the fullest. The extent method runs process_init1, process_count1 and
 * process_conclude1; it records the smallest and largest L, u and v, overall and per lightness
 * level, and spreads colours between them. process_conclude reorders and merges the bins in place,
 * so process_init must come before any new counting.
 */
#include "scankit/CIELUVPalette.h"

#include "imgtk/PixelKernels.h"

#include "scankit/LuvColor.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace imgtk {

namespace {

// Start value for minima and, negated, for maxima: far outside the L, u and v of RGB colours, so
// the first colour counted replaces it.
constexpr double kBig = 1e100;
// Lightness of one level: 100 / 256.
constexpr double kLevelLightness = 0.390625;
// The dark class: pixels below this lightness.
constexpr double kDarkLightness = 40.0;

// Level k starts at lightness k / 2.56, so L = 50 gives level 128. A NaN fails both comparisons
// with L and ends at level 0, inside the tables.
int LevelOf(double L) {
    if (L > 99.9)
        return 255;
    // Lightness is never negative for RGB input; keep the index in range
    // whatever arrives.
    if (!(L > 0.0))
        return 0;
    return std::min(static_cast<int>(L * 2.56), 255);
}

// Cuts the space above the dark class into 50 steps of L, 20 of u and 10 of v, numbered with v
// running fastest. L = 60, u = 20, v = 10 gives a = 16, b = 7, c = 5 and so bin 3275; the largest
// result is 9999. The caller must keep L below kDarkLightness out.
int BinOf(double L, double u, double v) {
    int a = static_cast<int>((L - kDarkLightness) * 0.831946755407654);
    a = std::clamp(a, 0, 49);
    int b;
    if (u < -150.0)
        b = 0;
    else if (u >= 250.0)
        b = 19;
    else
        b = std::clamp(static_cast<int>((u + 150.0) * 0.045), 0, 19);
    int c;
    if (v < -150.0)
        c = 0;
    else if (v >= 100.0)
        c = 9;
    else
        c = std::clamp(static_cast<int>((v + 150.0) * 0.032), 0, 9);
    return 200 * a + 10 * b + c;
}

// Walks the pixels of nLines lines of a depth 16, 24 or 32 source,
// skipping the colour conversion for runs of one colour.
template <typename F>
void ForEachPixel(const uint8_t* lines, int32_t nLines, const CDib* src, F f) {
    const int bpp = src->GetNBit() / 8;
    const int32_t stride = src->GetLineByte();
    const int32_t w = src->GetWidth() > 0 ? src->GetWidth() : 0;
    // Each line starts at a multiple of the stride, so padding after the last pixel is not
    // visited. The check for runs of one colour is in the f that the callers pass.
    for (int32_t l = 0; l < nLines; ++l) {
        const uint8_t* p = lines + static_cast<ptrdiff_t>(l) * stride;
        for (int32_t i = 0; i < w; ++i, p += bpp) {
            uint32_t r, g, b;
            kernels::PixelColor(p, bpp, r, g, b);
            f(r, g, b);
        }
    }
}

// Weights (a, b, c) of the 16-colour extent palette: lightness a / 12 of
// the way from the largest to the smallest L, u b / 4 and v c / 4 of the
// way from the largest to the smallest value.
constexpr int kWeights16[16][3] = {
    {11, 1, 1}, {11, 3, 3}, {9, 1, 3}, {9, 3, 1}, {7, 1, 1}, {7, 1, 3}, {7, 3, 1}, {7, 3, 3},
    {5, 1, 1},  {5, 1, 3},  {5, 3, 1}, {5, 3, 3}, {3, 1, 3}, {3, 3, 1}, {1, 1, 1}, {1, 3, 3}};

// Entries are stored blue, green, red, as in an RGBQUAD; the fourth byte is left as the caller had
// it.
void PutEntry(uint8_t* palette, int i, uint8_t r, uint8_t g, uint8_t b) {
    palette[4 * i] = b;
    palette[4 * i + 1] = g;
    palette[4 * i + 2] = r;
}

void FillWhite(uint8_t* palette, int from, int n) {
    for (int i = from; i < n; ++i)
        PutEntry(palette, i, 255, 255, 255);
}

} // namespace

// Divides the lightness levels into bands of P levels, each to be given a grid of nu by nv = P
// colours, so that all bands together stay within 256. Ranges of 50 in u and 30 in v give nu = 2,
// nv = 3, P = 6, 42 bands and r = 4 levels left over.
CCIELUVPalette::BandLayout CCIELUVPalette::CalcBandLayout(double uRange, double vRange) {
    BandLayout b{};
    b.nu = uRange > 31.0 ? 2 : 1;
    b.nv = vRange > 69.0 ? 4 : (vRange > 23.0 ? 3 : 1);
    b.P = b.nu * b.nv;
    b.bands = kLuvLevels / b.P;
    b.r = kLuvLevels - b.bands * b.P;
    return b;
}

// Band 0 also takes the r leftover levels at the dark end. With P = 6 and r = 4 it covers levels 0
// to 9, band 1 covers 10 to 15, and band 41 ends at 255.
int CCIELUVPalette::BandFirstLevel(const BandLayout& layout, int b) {
    return b == 0 ? 0 : layout.r + b * layout.P;
}

int CCIELUVPalette::BandLastLevel(const BandLayout& layout, int b) {
    return layout.r + (b + 1) * layout.P - 1;
}

// The middle of the band's P regular levels; for band 0 the leftover levels below them do not
// count. With P = 6 and r = 4, band 0 lies at 7 levels, or 2.73.
double CCIELUVPalette::BandLightness(const BandLayout& layout, int b) {
    return ((b + 0.5) * layout.P + layout.r) * kLevelLightness;
}

CCIELUVPalette::CCIELUVPalette() : m_Bins(kLuvBins + 1, Bin{0, 0, 0, 0}), m_Dark{0, 0, 0, 0} {
    ClearExtents();
}

CCIELUVPalette::~CCIELUVPalette() = default;

void CCIELUVPalette::Misuse() {
    std::fputs("Wrong application of CIELUVPalette!\n", stderr);
}

// An 8-bit source passes only for a 16-colour palette and where allowPalette is set; deeper
// sources may ask for 16 or 256 colours.
bool CCIELUVPalette::FormatOk(const CDib* src, int16_t nBit, bool allowPalette) {
    if (src == nullptr || src->GetInfoHeader() == nullptr)
        return false;
    switch (src->GetNBit()) {
    case 8:
        // A full colour table: the header block holds all 256 entries.
        return allowPalette && nBit == 4 && src->GetRgbQuad() != nullptr &&
               src->GetHeadSize() >= kInfoHeaderSize + 4 * 256;
    case 16:
    case 24:
    case 32:
        return nBit == 4 || nBit == 8;
    default:
        return false;
    }
}

// Returns 0 and leaves the outputs untouched when the point lies outside the accepted RGB range.
// The negated test also turns down NaN, which fails each comparison. Callers must check the result
// before they use the bytes.
int CCIELUVPalette::LUVtorgb(double L, double u, double v, uint8_t& red, uint8_t& green,
                             uint8_t& blue) const {
    double R, G, B;
    LUVtoRGB(L, u, v, R, G, B);
    if (!(R > 0.0 && R <= 255.5 && G > 0.0 && G <= 255.5 && B >= 0.0 && B <= 255.5))
        return 0;
    red = static_cast<uint8_t>(R + 0.5);
    green = static_cast<uint8_t>(G + 0.5);
    blue = static_cast<uint8_t>(B + 0.5);
    return 1;
}

// --- histogram method -------------------------------------------------------

int CCIELUVPalette::process_init(const CDib* src, int16_t nBit) {
    if (!FormatOk(src, nBit, true)) {
        Misuse();
        return 0;
    }
    m_Dark = Bin{0, 0, 0, 0};
    std::fill(m_Bins.begin(), m_Bins.end(), Bin{0, 0, 0, 0});
    return 1;
}

int CCIELUVPalette::process_count(const uint8_t* lines, int32_t nLines, const CDib* src,
                                  int16_t nBit) {
    if (!FormatOk(src, nBit, false)) {
        Misuse();
        return 0;
    }
    if (lines == nullptr)
        return nLines <= 0 ? 1 : 0;
    // The LUV conversion costs far more than a comparison: reuse it along
    // runs of one colour.
    uint32_t last = 0xFFFFFFFF;
    // -1 stands for the dark class. The start value of last has bits above the 24 of a key, so the
    // first pixel is converted whatever its colour.
    int bin = -1;
    double L = 0, u = 0, v = 0;
    ForEachPixel(lines, nLines, src, [&](uint32_t r, uint32_t g, uint32_t b) {
        const uint32_t key = r << 16 | g << 8 | b;
        if (key != last) {
            last = key;
            RGBtoLUV(r, g, b, L, u, v);
            bin = L < kDarkLightness ? -1 : BinOf(L, u, v);
        }
        // Sums and a count are kept rather than a running mean, so bins can later be merged by
        // plain addition; process_conclude divides.
        Bin& target = bin < 0 ? m_Dark : m_Bins[size_t(bin)];
        target.L += L;
        target.u += u;
        target.v += v;
        ++target.count;
    });
    return 1;
}

// Sorts the bins first to last, both included, by falling count. Counts 3, 5, 1, 4 with pivot 3
// become 4, 5, 1, 3 with i = 2, which leaves the parts 4, 5 and 1, 3. Equal counts may change
// places, and their order decides which bins survive the cut at K.
void CCIELUVPalette::QuickSort(int first, int last) {
    while (first < last) {
        const int32_t pivot = m_Bins[size_t(first)].count;
        int i = first, j = last;
        while (i <= j) {
            while (m_Bins[size_t(i)].count > pivot && i < last)
                ++i;
            while (m_Bins[size_t(j)].count < pivot && j > first)
                --j;
            if (i <= j) {
                std::swap(m_Bins[size_t(i)], m_Bins[size_t(j)]);
                ++i;
                --j;
            }
        }
        // The two parts are disjoint, so the order in which they are sorted
        // does not change the result; recursing into the smaller one keeps
        // the stack depth logarithmic whatever the counts.
        if (i - 1 - first < last - i) {
            QuickSort(first, i - 1);
            first = i;
        } else {
            QuickSort(i, last);
            last = i - 1;
        }
    }
}

int CCIELUVPalette::process_conclude(uint8_t* palette, const CDib* src, int16_t nBit) {
    if (palette == nullptr || !FormatOk(src, nBit, true)) {
        Misuse();
        return 0;
    }
    const int total = nBit == 8 ? 256 : 16;
    // One entry is held back for the dark class, so at most 255 or 15 bins become colours.
    const int K = total - 1;

    // 1. Compact: occupied bins to the front, holes filled from the top.
    int lo = 0, hi = kLuvBins - 1;
    // lo stops at a hole and hi at an occupied bin, which then moves down. Its old place is
    // zeroed, or its pixels would count twice.
    while (lo < hi) {
        if (m_Bins[size_t(lo)].count != 0) {
            ++lo;
        } else if (m_Bins[size_t(hi)].count == 0) {
            --hi;
        } else {
            m_Bins[size_t(lo)] = m_Bins[size_t(hi)];
            m_Bins[size_t(hi)] = Bin{0, 0, 0, 0};
            ++lo;
            --hi;
        }
    }
    int n = 0;
    while (n < kLuvBins && m_Bins[size_t(n)].count != 0)
        ++n;

    // 2. Fullest first; the range includes bin n, which is empty.
    QuickSort(0, n);

    // 3. Merge the bins beyond the first K into the one of nearest mean
    // lightness among the first K.
    for (int i = n; i >= K; --i) {
        Bin& from = m_Bins[size_t(i)];
        if (from.count == 0)
            continue;
        // Runs from the emptiest bin up, and each merge shifts the mean of the bin that receives
        // it, so the order affects later choices. With 20 occupied bins and K = 15, bins 19 down
        // to 15 are merged. Only lightness is compared; u and v play no part.
        const double meanL = from.L / from.count;
        int best = 0;
        double bestDiff = kBig;
        for (int k = 0; k < K; ++k) {
            const Bin& to = m_Bins[size_t(k)];
            if (to.count == 0)
                continue;
            const double d = to.L / to.count - meanL;
            if (d * d < bestDiff) {
                bestDiff = d * d;
                best = k;
            }
        }
        Bin& to = m_Bins[size_t(best)];
        to.L += from.L;
        to.u += from.u;
        to.v += from.v;
        to.count += from.count;
        from = Bin{0, 0, 0, 0};
    }

    // 4. Dark class first, then the bins in order.
    int out = 0;
    uint8_t r, g, b;
    if (m_Dark.count > 0 && LUVtorgb(m_Dark.L / m_Dark.count, m_Dark.u / m_Dark.count,
                                     m_Dark.v / m_Dark.count, r, g, b))
        PutEntry(palette, out++, r, g, b);
    // A colour that does not convert leaves no gap, as out advances only on success; FillWhite
    // takes whatever remains at the end.
    for (int i = 0; i < K && i <= n && out < total; ++i) {
        const Bin& bin = m_Bins[size_t(i)];
        if (bin.count > 0 &&
            LUVtorgb(bin.L / bin.count, bin.u / bin.count, bin.v / bin.count, r, g, b))
            PutEntry(palette, out++, r, g, b);
    }
    FillWhite(palette, out, total);
    return 1;
}

// --- extent method ----------------------------------------------------------

int CCIELUVPalette::process_init1(const CDib* src, int16_t nBit) {
    if (!FormatOk(src, nBit, true)) {
        Misuse();
        return 0;
    }
    ClearExtents();
    return 1;
}

// Each minimum starts high and each maximum low. A level that no colour reaches keeps these
// values, which leave the minimum or maximum over a range of levels unchanged.
void CCIELUVPalette::ClearExtents() {
    m_Extreme[kMinL] = LuvPoint{kBig, 0, 0};
    m_Extreme[kMaxL] = LuvPoint{-kBig, 0, 0};
    m_Extreme[kMinU] = LuvPoint{0, kBig, 0};
    m_Extreme[kMaxU] = LuvPoint{0, -kBig, 0};
    m_Extreme[kMinV] = LuvPoint{0, 0, kBig};
    m_Extreme[kMaxV] = LuvPoint{0, 0, -kBig};
    for (int k = 0; k < kLuvLevels; ++k) {
        m_MinU[k] = kBig;
        m_MaxU[k] = -kBig;
        m_MinV[k] = kBig;
        m_MaxV[k] = -kBig;
    }
}

// Separate tests without else, because one colour can set several extremes; the first one sets all
// six.
void CCIELUVPalette::CountExtent(uint32_t r, uint32_t g, uint32_t b) {
    double L, u, v;
    RGBtoLUV(r, g, b, L, u, v);
    const LuvPoint p{L, u, v};
    if (L < m_Extreme[kMinL].L)
        m_Extreme[kMinL] = p;
    if (L > m_Extreme[kMaxL].L)
        m_Extreme[kMaxL] = p;
    if (u < m_Extreme[kMinU].u)
        m_Extreme[kMinU] = p;
    if (u > m_Extreme[kMaxU].u)
        m_Extreme[kMaxU] = p;
    if (v < m_Extreme[kMinV].v)
        m_Extreme[kMinV] = p;
    if (v > m_Extreme[kMaxV].v)
        m_Extreme[kMaxV] = p;
    const int k = LevelOf(L);
    m_MinU[k] = std::min(m_MinU[k], u);
    m_MaxU[k] = std::max(m_MaxU[k], u);
    m_MinV[k] = std::min(m_MinV[k], v);
    m_MaxV[k] = std::max(m_MaxV[k], v);
}

int CCIELUVPalette::process_count1(const uint8_t* lines, int32_t nLines, const CDib* src,
                                   int16_t nBit) {
    if (!FormatOk(src, nBit, true)) {
        Misuse();
        return 0;
    }
    // The colour table stands in for the pixels: all 256 entries count, used or not, and lines is
    // ignored. Repeated calls change nothing, since extremes do not add up.
    if (src->GetNBit() == 8) {
        const RGBQUAD* pal = src->GetRgbQuad();
        for (int i = 0; i < 256; ++i)
            CountExtent(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
        return 1;
    }
    if (lines == nullptr)
        return nLines <= 0 ? 1 : 0;
    uint32_t last = 0xFFFFFFFF;
    ForEachPixel(lines, nLines, src, [&](uint32_t r, uint32_t g, uint32_t b) {
        const uint32_t key = r << 16 | g << 8 | b;
        if (key != last) {
            last = key;
            CountExtent(r, g, b);
        }
    });
    return 1;
}

// Walks the bands from dark to light and returns how many colours convert to RGB. With a null
// palette it just counts, which lets process_conclude1 try several sub-band sizes s before it
// writes. The count may pass 256, but entries beyond that are not stored.
int CCIELUVPalette::ExtentCandidates(const BandLayout& layout, int s, uint8_t* palette) const {
    int count = 0;
    auto emit = [&](double L, double u, double v) {
        uint8_t r, g, b;
        if (!LUVtorgb(L, u, v, r, g, b))
            return;
        if (palette != nullptr && count < kLuvLevels)
            PutEntry(palette, count, r, g, b);
        ++count;
    };
    struct Extent {
        double umin, umax, vmin, vmax;
    };
    auto extentOf = [&](int first, int last) {
        Extent e{kBig, -kBig, kBig, -kBig};
        for (int k = first; k <= last; ++k) {
            e.umin = std::min(e.umin, m_MinU[k]);
            e.umax = std::max(e.umax, m_MaxU[k]);
            e.vmin = std::min(e.vmin, m_MinV[k]);
            e.vmax = std::max(e.vmax, m_MaxV[k]);
        }
        return e;
    };
    auto grid = [&](int n, int m, double L, const Extent& e) {
        for (int a = 0; a < n; ++a) {
            // Centres of n equal parts of the range: for u from 0 to 40 and n = 2 these are 10 and
            // 30. The v values follow the same rule.
            const double u = ((2 * a + 1) * e.umax + (2 * n - 1 - 2 * a) * e.umin) / (2 * n);
            for (int c = 0; c < m; ++c) {
                const double v = ((2 * c + 1) * e.vmax + (2 * m - 1 - 2 * c) * e.vmin) / (2 * m);
                emit(L, u, v);
            }
        }
    };
    const double minL = m_Extreme[kMinL].L, maxL = m_Extreme[kMaxL].L;
    for (int b = 0; b < layout.bands; ++b) {
        const double Lb = BandLightness(layout, b);
        // Bands outside the lightness counted get no colours. If nothing was counted, minL is
        // kBig, no band passes and the palette becomes all white.
        if (!(minL < Lb && Lb < maxL))
            continue;
        const int first = BandFirstLevel(layout, b), last = BandLastLevel(layout, b);
        const Extent e = extentOf(first, last);
        if (Lb > 85.0) {
            grid(layout.nu, layout.nv, Lb, e);
        } else if (Lb >= 70.0) {
            // Only bands from 70 to 85 are split, each part with its own extents and full grid, so
            // a smaller s means more colours. For levels 178 to 183 and s = 4 the parts are 178 to
            // 181 and 182 to 183, at lightness 70.3 and 71.5.
            for (int start = layout.r + b * layout.P; start <= last; start += s) {
                const int end = std::min(start + s - 1, last);
                const double Ls = (start + (end - start + 1) * 0.5) * kLevelLightness;
                grid(layout.nu, layout.nv, Ls, extentOf(start, end));
            }
        } else if (Lb >= 30.0) {
            grid(layout.nu, std::min(layout.nv, 2), Lb, e);
        } else {
            emit(Lb, (e.umin + e.umax) / 2, (e.vmin + e.vmax) / 2);
        }
    }
    return count;
}

int CCIELUVPalette::process_conclude1(uint8_t* palette, const CDib* src, int16_t nBit) {
    if (palette == nullptr || !FormatOk(src, nBit, true)) {
        Misuse();
        return 0;
    }
    if (nBit == 4) {
        const LuvPoint* x = m_Extreme;
        uint8_t r = 0, g = 0, b = 0; // black until the first usable colour
        for (int i = 0; i < 16; ++i) {
            const int a = kWeights16[i][0], wu = kWeights16[i][1], wv = kWeights16[i][2];
            // A larger weight lies nearer the minimum: for L from 0 to 96, a = 11 gives 8 and a =
            // 1 gives 88. The table therefore runs from dark to light.
            const double L = ((12 - a) * x[kMaxL].L + a * x[kMinL].L) / 12;
            const double u = ((4 - wu) * x[kMaxU].u + wu * x[kMinU].u) / 4;
            const double v = ((4 - wv) * x[kMaxV].v + wv * x[kMinV].v) / 4;
            uint8_t nr, ng, nb;
            // A point that does not convert repeats the entry before it, so all 16 entries are
            // filled.
            if (LUVtorgb(L, u, v, nr, ng, nb)) {
                r = nr;
                g = ng;
                b = nb;
            }
            PutEntry(palette, i, r, g, b);
        }
        return 1;
    }
    const BandLayout layout = CalcBandLayout(m_Extreme[kMaxU].u - m_Extreme[kMinU].u,
                                             m_Extreme[kMaxV].v - m_Extreme[kMinV].v);
    // Finest sub-bands that stay within 256 colours: count with ever finer
    // sub-bands until one reaches 256, then write with one level more.
    int s = 1;
    // With P = 6, if t = 5 and 4 stay below 256 and t = 3 reaches it, s becomes 4. If even t = 1
    // stays below, s remains 1; if t = P - 1 already reaches it, s is P and the bands stay whole.
    for (int t = layout.P - 1; t >= 1; --t)
        if (ExtentCandidates(layout, t, nullptr) >= kLuvLevels) {
            s = t + 1;
            break;
        }
    const int written = std::min(ExtentCandidates(layout, s, palette), kLuvLevels);
    FillWhite(palette, written, kLuvLevels);
    return 1;
}

} // namespace imgtk
