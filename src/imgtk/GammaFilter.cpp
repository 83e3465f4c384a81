/*
 * Turns five tone settings into a lookup table from sample values to bytes. SetToneAdjust stores
 * the settings and at once recomputes the 8-bit member table from them. The curve is applied in a
 * fixed order: shadow and highlight stretch, brightness offset, contrast around the middle, then
 * gamma.
 */
#include "scankit/GammaFilter.h"

#include "platform/Number.h"

#include <algorithm>
#include <cmath>

namespace imgtk {

namespace {
// Stands in for an infinite contrast factor or slope.
constexpr double kHuge = 1e10;
} // namespace

CGammaFilter::CGammaFilter(int16_t brightness, int16_t contrast, int16_t highlight, int16_t gamma,
                           int16_t shadow) {
    SetToneAdjust(brightness, contrast, highlight, gamma, shadow);
}

CGammaFilter::~CGammaFilter() = default;

void CGammaFilter::SetToneAdjust(int16_t brightness, int16_t contrast, int16_t highlight,
                                 int16_t gamma, int16_t shadow) {
    m_nBrightness = brightness;
    m_nContrast = contrast;
    m_nHighlight = highlight;
    m_nGamma = gamma;
    m_nShadow = shadow;
    CalcTable(m_Table, 8, brightness, contrast, highlight, gamma, shadow);
}

void CGammaFilter::GetToneAdjust(int16_t& brightness, int16_t& contrast, int16_t& highlight,
                                 int16_t& gamma, int16_t& shadow) const {
    brightness = m_nBrightness;
    contrast = m_nContrast;
    highlight = m_nHighlight;
    gamma = m_nGamma;
    shadow = m_nShadow;
}

int CGammaFilter::IsDefault() {
    return m_nBrightness == 0 && m_nContrast == 0 && m_nHighlight == 0 && m_nGamma == 0 &&
           m_nShadow == 0;
}

void CGammaFilter::CalcTable(uint8_t* table, int16_t bits, int16_t brightness, int16_t contrast,
                             int16_t highlight, int16_t gamma, int16_t shadow) {
    // The caller's table must hold 1 << bits entries; on a null table or a bit count out of range
    // nothing is written.
    if (table == nullptr || bits < 0 || bits > kMaxToneBits)
        return;
    const int n = 1 << bits;
    if (brightness == 0 && contrast == 0 && highlight == 0 && gamma == 0 && shadow == 0) {
        const int shift = bits > 8 ? bits - 8 : 0;
        for (int i = 0; i < n; ++i)
            table[i] = static_cast<uint8_t>(i >> shift);
        return;
    }
    // Contrast 50 gives the factor 2, -50 gives 0.5 and -100 gives 0, a flat line; 100 would
    // divide by zero, hence kHuge.
    const double c = contrast * 0.005;
    double k;
    if (c == 0.5)
        k = kHuge;
    else if (c == 0.0)
        k = 1.0;
    else if (c > 0.0)
        k = 0.5 / (0.5 - c);
    else
        k = 2.0 * c + 1.0;

    double g;
    if (gamma == 0)
        g = 1.0;
    else if (gamma > 0)
        g = gamma * 0.1 + 1.0;
    else
        g = 1.0 / (1.0 - gamma * 0.1);

    // A positive highlight or negative shadow narrows the input range, the opposite signs narrow
    // the output range. Highlight 50 alone gives slope 2, so x = 0.5 already reaches 1.
    const double h = highlight * 0.01, s = shadow * 0.01, v = brightness * 0.01;
    const double f = 1.0 - std::max(h, 0.0) + std::min(s, 0.0);
    const double w = f == 0.0 ? kHuge : (1.0 + std::min(h, 0.0) - std::max(s, 0.0)) / f;

    for (int i = 0; i < n; ++i) {
        const double x = double(i) / n;
        double y = ((x + std::min(s, 0.0)) * w + std::max(s, 0.0) + v - 0.5) * k + 0.5;
        // Clamped first, since pow of a negative base with a fractional exponent is NaN.
        if (g != 1.0)
            y = std::pow(std::max(y, 0.0), 1.0 / g);
        table[i] = platform::UnitToByte(y);
    }
}

} // namespace imgtk
