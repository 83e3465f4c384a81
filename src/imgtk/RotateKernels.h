// The nearest-pixel rendering of rotated 24-bit lines. A portable loop and
// an AVX2 path (eight output lines at once, their pixels fetched with
// gathers) chosen once at run time; both walk the source coordinates with
// the same double additions in the same order, so they pick the same source
// pixel for every output pixel and give the same bytes. The isa argument
// lets the tests run each against the portable loop.
#pragma once

#include "FlipKernels.h"

#include <cstdint>

namespace imgtk::kernels {

// The source rows a rotation holds: image rows first ... first + count - 1
// of width pixels. rowPtr[k] is row first + k; the same row lies in a ring
// of cap rows at base + ((head + k) % cap) * stride, which the vector path
// addresses directly. Each ring allocation has 4 readable bytes past its
// last row (the vector path loads a pixel as 4 bytes).
struct RotateSource {
    const uint8_t* const* rowPtr = nullptr;
    const uint8_t* base = nullptr;
    int32_t stride = 0;
    int32_t cap = 0;
    int32_t head = 0;
    int32_t first = 0;
    int32_t count = 0;
    int32_t width = 0;
};

// Output line l (l < nLines) gets n pixels at out[l]: pixel i is the source
// pixel nearest to (row[l] + i sn, col[l] + i cs), both accumulated pixel
// by pixel, or white where that is outside the rows held.
void RotateLines24(const RotateSource& src, double sn, double cs, const double* row,
                   const double* col, uint8_t* const* out, int32_t nLines, int32_t n,
                   Isa isa = BestIsa());

} // namespace imgtk::kernels
