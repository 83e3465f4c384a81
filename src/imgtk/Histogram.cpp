/*
 * Counts image samples into 256 bins of doubles, derives a threshold from them, and fills caller
 * arrays with model densities. Reset binds the image and clears the bins; Count then picks a
 * counter by bit depth and adds to the bins, so an image can be fed in several blocks of lines.
 * Each line is tallied in the integer tables of Counts and flushed into m_Histo. The density
 * functions use no bins and write 256 values each.
 */
#include "scankit/Histogram.h"

#include "imgtk/PixelKernels.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace imgtk {

namespace {

// Four interleaved sub-histograms: neighbouring equal samples do not wait
// on each other's increments.
struct Counts {
    uint32_t c[4][kHistoBins] = {};

    // Which sub-histogram a sample lands in does not matter, as FlushInto adds all four: of 10
    // bytes, 8 are spread over the tables and the last 2 go to table 0.
    void AddBytes(const uint8_t* p, size_t n) {
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++c[0][p[i]];
            ++c[1][p[i + 1]];
            ++c[2][p[i + 2]];
            ++c[3][p[i + 3]];
        }
        for (; i < n; ++i)
            ++c[0][p[i]];
    }
    void AddStrided(const uint8_t* p, size_t n, size_t step) {
        size_t k = 0;
        for (; k + 4 <= n; k += 4, p += 4 * step) {
            ++c[0][p[0]];
            ++c[1][p[step]];
            ++c[2][p[2 * step]];
            ++c[3][p[3 * step]];
        }
        for (; k < n; ++k, p += step)
            ++c[0][*p];
    }
    // Sub-counts stay below 2^32: flushed after every line, and a line of a
    // CDib holds less than 2^31 bytes.
    void FlushInto(double* histo) {
        for (int i = 0; i < kHistoBins; ++i) {
            // Each count is widened before adding, so the sum of four cannot wrap at 32 bits.
            histo[i] += double(c[0][i]) + double(c[1][i]) + double(c[2][i]) + double(c[3][i]);
            // Cleared so that the next line's flush does not add this line again.
            c[0][i] = c[1][i] = c[2][i] = c[3][i] = 0;
        }
    }
};

} // namespace

CHistogram::CHistogram() {
    ResetTable();
}

CHistogram::~CHistogram() = default;

void CHistogram::SetTable(const double* bins) {
    if (bins != nullptr)
        std::memcpy(m_Histo, bins, sizeof m_Histo);
}

void CHistogram::GetTable(double* bins) const {
    if (bins != nullptr)
        std::memcpy(bins, m_Histo, sizeof m_Histo);
}

void CHistogram::ResetTable() {
    for (double& b : m_Histo)
        b = 0.0;
}

int CHistogram::Reset(CDib* dib) {
    if (dib == nullptr || dib->GetInfoHeader() == nullptr)
        return 0;
    const uint16_t nBit = dib->GetNBit();
    // Refused before anything is bound or cleared, so a failed Reset keeps the earlier bins.
    if ((nBit == 1 || nBit == 4 || nBit == 8) && !dib->IsGray8())
        return 0;
    if (!BindDibs(dib, nullptr))
        return 0;
    ResetTable();
    return 1;
}

int CHistogram::Count(const uint8_t* lines, int32_t nLines) {
    if (m_pSrcDib == nullptr)
        return 0;
    switch (m_pSrcDib->GetNBit()) {
    case 8:
        return CountGray8(lines, nLines);
    case 24:
        return Count24(lines, nLines);
    case 32:
        return Count32(lines, nLines);
    default:
        return 0;
    }
}

int CHistogram::CountGray8(const uint8_t* lines, int32_t nLines) {
    // Channel -1 switches counting off but still reports success.
    if (m_nChannel == -1 || lines == nullptr)
        return 1;
    const int32_t stride = m_pSrcDib->GetLineByte();
    // Lines are stepped by GetLineByte, but only GetWByte bytes of each are counted, which keeps
    // any bytes beyond them out of the bins.
    const size_t bytes = size_t(m_pSrcDib->GetWByte());
    Counts counts;
    for (int32_t l = 0; l < nLines; ++l) {
        counts.AddBytes(LineAt(lines, l, stride), bytes);
        counts.FlushInto(m_Histo);
    }
    return 1;
}

int CHistogram::CountPixels(const uint8_t* lines, int32_t nLines, int bpp) {
    if (m_nChannel < 0 || m_nChannel > 3 || lines == nullptr)
        return 1;
    const int32_t stride = m_pSrcDib->GetLineByte();
    // A negative width would turn into a huge size_t, so it counts as 0.
    const size_t width = size_t(m_pSrcDib->GetWidth() > 0 ? m_pSrcDib->GetWidth() : 0);
    Counts counts;
    // Only channel 0, the luminance, needs the row buffer.
    std::vector<uint8_t> luma(m_nChannel == 0 ? width : 0);
    for (int32_t l = 0; l < nLines; ++l) {
        const uint8_t* line = LineAt(lines, l, stride);
        if (m_nChannel == 0) {
            // The luminance never exceeds 255 (the weights add up to 1), so
            // the cap at 255 of the counting rule never applies.
            kernels::LumaRow(line, size_t(bpp), width, luma.data());
            counts.AddBytes(luma.data(), width);
        } else {
            // Pixels are stored blue, green, red: channel 1 starts at byte 2 (red), channel 3 at
            // byte 0 (blue).
            counts.AddStrided(line + (3 - m_nChannel), width, size_t(bpp));
        }
        counts.FlushInto(m_Histo);
    }
    return 1;
}

int CHistogram::Count24(const uint8_t* lines, int32_t nLines) {
    return CountPixels(lines, nLines, 3);
}

int CHistogram::Count32(const uint8_t* lines, int32_t nLines) {
    return CountPixels(lines, nLines, 4);
}

// Returns the midpoint between the highest bin below the mean and the highest at or above it.
// Counts of 100 at 40, 20 at 60 and 80 at 200 have mean 106, so the peaks are 40 and 200 and the
// result is 120. An empty histogram gives 0.
uint8_t CHistogram::CalcAutoThreshold() const {
    double sum = 0.0, moment = 0.0;
    for (int i = 0; i < kHistoBins; ++i) {
        sum += m_Histo[i];
        moment += i * m_Histo[i];
    }
    if (sum == 0.0)
        return 0;
    const double mean = moment / sum;
    int low = 0, high = 255;
    double best = 0.0;
    // If no level below the mean is filled, low stays 0: an image of level 100 alone gives 50.
    // Equal peaks resolve to the lowest level here and to the highest in the loop below.
    for (int i = 0; i < kHistoBins && i < mean; ++i)
        if (m_Histo[i] > best) {
            best = m_Histo[i];
            low = i;
        }
    best = 0.0;
    for (int i = kHistoBins - 1; i >= 0 && i >= mean; --i)
        if (m_Histo[i] > best) {
            best = m_Histo[i];
            high = i;
        }
    return static_cast<uint8_t>((low + high) / 2);
}

void CHistogram::CalcLinear(double* density, double a, double b) {
    const double step = (b - a) / 255.0;
    density[0] = a;
    for (int i = 1; i < kHistoBins; ++i)
        density[i] = density[i - 1] + step;
}

// A bell curve centred on a with spread b, which must not be 0. Its peak is 1 rather than its
// area, which is enough for HistoPreScribe since it divides by the range.
void CHistogram::CalcGaussian(double* density, double a, double b) {
    for (int i = 0; i < kHistoBins; ++i) {
        const double z = (i - a) / b;
        density[i] = std::exp(-0.5 * z * z);
    }
}

void CHistogram::CalcExponential(double* density, double a, double b) {
    for (int i = 0; i < kHistoBins; ++i)
        density[i] = i >= b ? a * std::exp(-a * (i - b)) : 0.0;
}

// The curve starts at b and peaks a levels later: a = 20 and b = 30 put the top at bin 50.
void CHistogram::CalsRayleight(double* density, double a, double b) {
    for (int i = 0; i < kHistoBins; ++i) {
        if (i >= b) {
            const double z = (i - b) / a;
            density[i] = ((i - b) / (a * a)) * std::exp(-0.5 * z * z);
        } else {
            density[i] = 0.0;
        }
    }
}

// denom is the integral of the curve from a to b, so the bins add up to roughly 1. The bounds must
// differ and not be negative.
void CHistogram::CalsHyperbolicCubicRoot(double* density, double a, double b) {
    density[0] = 0.0;
    const double denom = std::pow(b, 1.0 / 3.0) - std::pow(a, 1.0 / 3.0);
    for (int i = 1; i < kHistoBins; ++i)
        density[i] =
            (a <= i && i <= b) ? (1.0 / 3.0) * std::pow(double(i), -2.0 / 3.0) / denom : 0.0;
}

void CHistogram::CalcHyperbolicLog(double* density, double a, double b) {
    // Bin 0 is set apart because 1 / i has no value there.
    density[0] = 0.0;
    const double denom = std::log(b) - std::log(a);
    for (int i = 1; i < kHistoBins; ++i)
        density[i] = (a <= i && i <= b) ? 1.0 / (i * denom) : 0.0;
}

} // namespace imgtk
