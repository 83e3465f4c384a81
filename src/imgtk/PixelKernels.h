// Per-pixel kernels shared by the tone, histogram and colour-reduction
// filters: table lookups over runs of bytes and the gray rule over rows.
//
// The gray rule (selector 0) is defined as
// integer(0.17697 R + 0.8124 G + 0.01063 B) in double precision. The three
// weights are exact decimals that add up to 1, so the value equals
// (17697 R + 81240 G + 1063 B) / 100000 and is an integer only for R = G = B,
// where it is R itself. An exhaustive comparison over all 2^24 colours shows
// the double computation and the exact integer quotient never differ, so the
// kernels compute the integer quotient (which also covers the R = G = B case
// of the rule without a branch).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgtk::kernels {

// The components of a depth-16 pixel (little-endian 5-5-5: blue in bits
// 4..0, green in 9..5, red from bit 10 up).
inline void Rgb16(const uint8_t* p, uint32_t& r, uint32_t& g, uint32_t& b) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    b = v & 31;
    g = (v >> 5) & 31;
    r = v >> 10;
}

// The components of a colour pixel of `bpp` bytes: depth 16 (2 bytes) as
// above, else blue, green, red in its first three bytes.
inline void PixelColor(const uint8_t* p, int bpp, uint32_t& r, uint32_t& g, uint32_t& b) {
    if (bpp == 2) {
        Rgb16(p, r, g, b);
    } else {
        b = p[0];
        g = p[1];
        r = p[2];
    }
}

// Numerator of the gray rule: 100000 x the luminance.
constexpr uint32_t LumaNumerator(uint32_t r, uint32_t g, uint32_t b) {
    return 17697u * r + 81240u * g + 1063u * b;
}
constexpr uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>(LumaNumerator(r, g, b) / 100000u);
}

// The gray rule for a channel selector (0, 1 = R, 2 = G, 3 = B, -2 mean of
// the three; any other selector gives 0). Components may exceed 255 only for
// depth 16 colours, which stay below 64.
constexpr uint8_t GrayOf(uint32_t r, uint32_t g, uint32_t b, int selector) {
    switch (selector) {
    case 0:
        return Luma(r, g, b);
    case 1:
        return static_cast<uint8_t>(r);
    case 2:
        return static_cast<uint8_t>(g);
    case 3:
        return static_cast<uint8_t>(b);
    case -2:
        return static_cast<uint8_t>((r + g + b) / 3);
    default:
        return 0;
    }
}

// p[i] = lut[p[i]] for n bytes.
void ApplyLut(const uint8_t* lut, uint8_t* p, size_t n);
// One byte of each pixel: p[offset + k * step] = lut[...] for k < nPixels.
void ApplyLutStrided(const uint8_t* lut, uint8_t* p, size_t nPixels, size_t step, size_t offset);

// Gray rule, selector 0, over nPixels pixels of 3 (bgr) or 4 (bgrx) bytes.
// out may be the input itself (in-place reduction of a line): every output
// byte lies at or before the input bytes it comes from.
void LumaRow(const uint8_t* src, size_t bytesPerPixel, size_t nPixels, uint8_t* out);
// Gray rule for any selector over 3- or 4-byte pixels (selector 0 uses
// LumaRow).
void GrayRow(const uint8_t* src, size_t bytesPerPixel, size_t nPixels, int selector, uint8_t* out);
// Bits of (threshold < gray) for the first nBytes * 8 pixels, most
// significant bit first, selector 0. Same in-place rule as LumaRow.
void LumaThresholdRow(const uint8_t* src, size_t bytesPerPixel, size_t nBytes, int threshold,
                      uint8_t* out);

} // namespace imgtk::kernels
