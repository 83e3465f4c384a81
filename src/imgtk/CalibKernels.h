// The flat-field correction of one line in fixed point. A byte column
// with black m, gain a / d (a, d >= 0) and target black K maps v to
// K + trunc(a (v - m) / d), limited to 0 ... 255. With the multiplier
// M = ceil(65536 a / d) = 65536 gainInt + gainFrac, x (M / 65536) rounded
// down equals x a / d rounded down for every x < 256 (the multiplier's
// error stays below 1 / d over such x), so the quotient is exact without
// a division; the caller still checks each column against its table and
// keeps the table for any column the form does not fit.
#pragma once

#include "FlipKernels.h"

#include <cstddef>
#include <cstdint>

namespace imgtk::kernels {

struct CalibColumns {
    const uint16_t* black;    // m
    const uint16_t* gainInt;  // M / 65536
    const uint16_t* gainFrac; // M mod 65536
    uint16_t target;          // K
};

inline uint8_t CalibByte(uint32_t v, uint32_t m, uint32_t gainInt, uint32_t gainFrac,
                         uint32_t target) {
    const uint32_t x = v >= m ? v - m : m - v;
    uint32_t q = x * gainInt + ((x * gainFrac) >> 16);
    q = q > 255 ? 255 : q;
    if (v >= m)
        return static_cast<uint8_t>(target + q > 255 ? 255 : target + q);
    return static_cast<uint8_t>(q >= target ? 0 : target - q);
}

// p[i] corrected by column i for n bytes.
void CalibrateRow(uint8_t* p, size_t n, const CalibColumns& c, Isa isa = BestIsa());

} // namespace imgtk::kernels
