// Byte-shuffle kernels of the flips and the red/blue exchange of 24-bit
// lines. Each has a portable loop and shuffle paths (SSE4.1 for 16-pixel
// permutations, AVX2 for plain byte swaps) chosen once at run time from
// what the processor supports; every path gives the same bytes, and the
// isa argument lets the tests run each against the portable one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgtk::kernels {

enum class Isa { kPortable, kSse41, kAvx2 };

// The best path this processor runs, capped by the environment setting
// SCANKIT_ISA ("portable": the portable loops only; "sse4.1": no AVX2),
// read on the first call. Every kernel of the toolkit chooses by it.
Isa BestIsa();

// Exchanges bytes 0 and 2 of each of nPixels 3-byte pixels, in place.
void SwapRedBlue(uint8_t* p, size_t nPixels, Isa isa = BestIsa());
// dst pixel k = src pixel nPixels - 1 - k (3-byte pixels; src and dst do
// not overlap).
void ReverseCopy24(const uint8_t* src, uint8_t* dst, size_t nPixels, Isa isa = BestIsa());
// Exchanges n bytes of a and b (not overlapping).
void SwapBytes(uint8_t* a, uint8_t* b, size_t n, Isa isa = BestIsa());

} // namespace imgtk::kernels
