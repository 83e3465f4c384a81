// The sRGB transfer curve (IEC 61966-2-1), exactly: linear light to the
// encoded value and back, both on 0..1. Scanned images leave the driver
// sRGB-encoded, printed documents are taken to be sRGB, and colour
// differences are judged in sRGB: every one of them uses these two
// functions, so the encoding and its inverse can never drift apart.
//
// The piecewise curve's break points are those of the standard: linear
// below 0.0031308 (encoded 0.04045) with slope 12.92, else
// 1.055 x^(1/2.4) - 0.055. Values outside 0..1 are clamped; NaN gives 0.
#pragma once

#include <cmath>
#include <cstdint>

namespace srgb {

inline double Encode(double linear) {
    if (!(linear > 0.0))
        return 0.0;
    if (linear >= 1.0)
        return 1.0;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

inline double Decode(double encoded) {
    if (!(encoded > 0.0))
        return 0.0;
    if (encoded >= 1.0)
        return 1.0;
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// The encoded value of linear light as an n-bit code, rounded to nearest
// (n = 8 for the chip's gamma map, 16 for 16-bit output).
inline uint32_t EncodeToCode(double linear, int bits) {
    const double top = double((1u << bits) - 1u);
    return uint32_t(std::floor(Encode(linear) * top + 0.5));
}

} // namespace srgb
