// CGammaFilter: a tone filter whose table is generated from five tone
// settings (brightness, contrast, highlight, gamma, shadow).
//
// Its table is always the one CalcTable generates from the settings, and
// with all settings 0 it converts nothing, even if the table was changed
// through SetTable.
#pragma once

#include "scankit/ToneFilter.h"
#include "scankit/export.h"

#include <cstdint>

namespace imgtk {

// Largest bit count of a CalcTable table (its entry count is kept in a
// signed 16-bit number).
constexpr int16_t kMaxToneBits = 14;

class SCANKIT_API CGammaFilter : public CToneFilter {
public:
    CGammaFilter() : CGammaFilter(0, 0, 0, 0, 0) {}
    CGammaFilter(int16_t brightness, int16_t contrast, int16_t highlight, int16_t gamma,
                 int16_t shadow);
    ~CGammaFilter() override;
    CGammaFilter(const CGammaFilter& other) = default;
    CGammaFilter& operator=(const CGammaFilter& other) = default;

    // Stores the settings and rebuilds the table with CalcTable(table, 8, ...).
    void SetToneAdjust(int16_t brightness, int16_t contrast, int16_t highlight, int16_t gamma,
                       int16_t shadow);
    void GetToneAdjust(int16_t& brightness, int16_t& contrast, int16_t& highlight, int16_t& gamma,
                       int16_t& shadow) const;

    // Nonzero when all five settings are 0.
    int IsDefault() override;

    // Writes 2^bits entries (bits 0 to 14; other bit counts write nothing).
    // With all settings 0 the table is i / 2^(bits - 8) (the identity for 8
    // bits).
    static void CalcTable(uint8_t* table, int16_t bits, int16_t brightness, int16_t contrast,
                          int16_t highlight, int16_t gamma, int16_t shadow);

protected:
    int16_t m_nBrightness = 0;
    int16_t m_nContrast = 0;
    int16_t m_nHighlight = 0;
    int16_t m_nGamma = 0;
    int16_t m_nShadow = 0;
};

} // namespace imgtk
