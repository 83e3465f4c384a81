// IQ_CalcCorrNoise and IQ_CalcFlareError.
//
// Correlated noise is what survives averaging along a column (or a row):
// a column that reads brighter or darker than its neighbours on every line
// (fixed-pattern noise, a weak sensor pixel) or a banding of whole lines.
// Shading and lamp fall-off vary slowly and are taken out by the fitted
// line; what is left is the deviation of single columns.
//
// Flare is light spread by the optics from bright areas into dark ones: a
// dark patch inside a bright surround reads lighter than the same patch
// inside a dark surround, and a bright patch in a dark surround loses some
// of its light. The two windows of the flare target hold the same pair of
// patches in the two surrounds.
#include "iq/LevelHistogram.h"
#include "iq/MeasureImage.h"
#include "scankit/iq.h"

#include <algorithm>
#include <vector>

using iq::LevelHistogram;
using iq::MeasureImage;

namespace {

constexpr int32_t kChannelByte[3] = {2, 1, 0}; // red, green, blue

} // namespace

extern "C" {

int32_t IQ_CalcCorrNoise(int32_t columns, const char* path, const int32_t* low, const int32_t* high,
                         double* maxDeviation, double* minDeviation) {
    if (!low || !high || !maxDeviation || !minDeviation)
        return 0;
    std::fill(maxDeviation, maxDeviation + 3, 0.0);
    std::fill(minDeviation, minDeviation + 3, 0.0);
    MeasureImage img;
    // The measurement is defined for square images: profiles and samples
    // per profile are both N.
    if (!img.Load(path) || img.Width() != img.Height())
        return 0;
    const int32_t n = img.Width();

    std::vector<double> v(static_cast<size_t>(n));
    LevelHistogram hist;
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t j = 0; j < n; ++j) {
            hist.Clear();
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t* px =
                    columns ? img.Row(i) + 3 * size_t(j) : img.Row(j) + 3 * size_t(i);
                hist.Add(px[kChannelByte[c]]);
            }
            v[size_t(j)] = hist.RangeMean(low[c], high[c]);
        }
        // Least-squares line through (j, v[j]).
        double sumJ = 0, sumJJ = 0, sumV = 0, sumJV = 0;
        for (int32_t j = 0; j < n; ++j) {
            sumJ += j;
            sumJJ += double(j) * j;
            sumV += v[size_t(j)];
            sumJV += j * v[size_t(j)];
        }
        const double d = sumJ * sumJ - n * sumJJ;
        if (d == 0.0)
            continue; // a single profile: no line, no deviation
        const double b = (sumJ * sumV - n * sumJV) / d;
        const double a = (sumJ * sumJV - sumJJ * sumV) / d;
        double hi = 0.0, lo = 255.0;
        for (int32_t j = 0; j < n; ++j) {
            const double r = v[size_t(j)] - (a + b * j);
            hi = std::max(hi, r);
            lo = std::min(lo, r);
        }
        maxDeviation[c] = hi;
        minDeviation[c] = lo;
    }
    return 1;
}

int32_t IQ_CalcFlareError(const char* path, int32_t /*reserved*/, int16_t dpi, double* darkRatio,
                          double* brightRatio) {
    if (!darkRatio || !brightRatio)
        return 0;
    std::fill(darkRatio, darkRatio + 3, 0.0);
    std::fill(brightRatio, brightRatio + 3, 0.0);
    MeasureImage img;
    if (dpi <= 0 || !img.Load(path))
        return 0;

    const int32_t n = int32_t(0.125 * dpi);
    const iq::LineRange band = img.Block(int32_t(0.05 * dpi), n);
    const int32_t start[2] = {int32_t(7.59 * dpi), int32_t(17.64 * dpi)};
    // Both windows (their last pixel's red byte included) must lie inside
    // the rows, and the band must hold a line.
    if (n < 1 || band.Count() == 0 || int64_t(start[1]) + 3 * int64_t(n - 1) + 2 >= img.RowBytes())
        return 0;

    double dark[2][3], bright[2][3];
    LevelHistogram hist;
    for (int32_t w = 0; w < 2; ++w) {
        for (int32_t c = 0; c < 3; ++c) {
            hist.Clear();
            for (int32_t y = band.first; y < band.end; ++y) {
                const uint8_t* p = img.Line(y) + start[w] + kChannelByte[c];
                for (int32_t i = 0; i < n; ++i)
                    hist.Add(p[3 * i]);
            }
            dark[w][c] = hist.RangeMean(0, 30);
            bright[w][c] = hist.RangeMean(150, 255);
        }
    }
    int32_t result = 1;
    for (int32_t c = 0; c < 3; ++c) {
        const double contrast = bright[1][c] - dark[0][c];
        if (contrast == 0.0) {
            result = 0;
            continue;
        }
        darkRatio[c] = (dark[1][c] - dark[0][c]) / contrast;
        brightRatio[c] = (bright[0][c] - bright[1][c]) / contrast;
    }
    return result;
}

} // extern "C"
