// The fixed-point twin of the line converter's double interpolation.
//
// The double path makes each sample as trunc(a + f * (b - a)) of two raw
// samples a, b and the fraction f of a colour's position. Here the same
// sample is a + floor(w * (b - a) / 2^S) with an integer weight w per colour
// and line: S = 23 for 8-bit samples, 32 for 16-bit ones. A weight is only
// given where it provably makes every sample the double path makes (see
// FixedWeight), so the output never depends on the path.
#pragma once

#include "imgtk/FlipKernels.h"

#include <cstddef>
#include <cstdint>

namespace chipdrv::fixed {

// A raw sample of a line: one byte, or two high byte first (the chip's
// order for its 14-bit samples).
template <bool Wide> inline uint32_t Get(const uint8_t* p) {
    if constexpr (Wide)
        return (uint32_t(p[0]) << 8) | p[1];
    else
        return p[0];
}

template <bool Wide> inline void Put(uint8_t* p, uint32_t v) {
    if constexpr (Wide) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
    }
}

// One output line: per output colour k (red, green, blue as written; gray
// uses the three alike), the raw line before its position `a`, the one after
// `b` (a itself where the weight is 0) and the weight.
struct Line {
    const uint8_t* a[3] = {};
    const uint8_t* b[3] = {};
    // Pixel colour: the raw sample of output sample j of colour k is sample
    // j + shift[k] of its line (-2, 0 or 2 in blue, green, red order).
    int32_t shift[3] = {};
    double f[3] = {};   // the fraction of each colour's position
    uint32_t w[3] = {}; // its weight (FixedWeight)
    bool exact = true;  // every colour has a weight
};

// The double path's sample: a + f (b - a), truncated. The product and the
// sum are rounded each on its own, as the vector lines round them: two
// statements, since clang fuses a multiply and an add within one
// expression where the processor has FMA (GCC in ISO mode fuses neither).
inline uint32_t DoubleLerp(uint32_t a, uint32_t b, double f) {
    const double s0 = a;
    const double step = f * (double(b) - s0);
    return static_cast<uint32_t>(s0 + step);
}

// The weight of fraction f (0 <= f < 1) for samples of 8 bits (wide:
// 16 bits), or -1 where none gives the bytes of the double path.
int64_t FixedWeight(double f, bool wide);

// The rows make the bytes of the double path. A line that is not exact
// runs that arithmetic itself, in vectors with AVX2 and in the scalar loop
// otherwise (where the double path is as fast).
//
// Pixel colour and gray: `samples` samples, sample j of output colour j % 3.
void PixelRow(const Line& line, uint8_t* dst, size_t samples, bool wide, imgtk::kernels::Isa isa);

// Line colour: `pixels` pixels; line.a[k] and line.b[k] point at the plane
// of output colour k.
void PlanarRow(const Line& line, uint8_t* dst, size_t pixels, bool wide, imgtk::kernels::Isa isa);

} // namespace chipdrv::fixed
