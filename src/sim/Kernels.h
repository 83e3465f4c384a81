// The simulator's inner loops over whole lines, written so the compiler
// vectorises them, and built for AVX2 as well as the baseline (the loader
// picks the best the processor has). Pure functions of their arrays. The
// build compiles them with -O3 -fno-math-errno: GCC vectorises such loops
// fully only at -O3, and sqrt is one instruction only without errno (its
// argument is never negative here).
#pragma once

#include <cstdint>

namespace sim::kernels {

// dst[p] += k x src[p] for p < n.
void Axpy(float* dst, const float* src, float k, int n);

// dst[p] = sum_t k[t] src[p + t - half] for p < n, the source clamped at
// both ends.
void Convolve(const float* src, float* dst, int n, const float* k, int half);

// One line of realistic samples: for i < n, with r = refl[reflIndex[i]],
//   v = r A[i] + B[i] + sqrt(R2[i] + K[i] r A[i]) x N(key, i)   (noise on)
// rounded and clamped to 14 bits, then the chip's dark subtraction and
// shading gain (x white / 16384), clamped again: out[i].
struct SampleArgs {
    uint32_t n = 0;
    uint32_t key = 0;
    bool noise = false;
    const float* refl = nullptr;
    const int32_t* reflIndex = nullptr;
    const float *A = nullptr, *B = nullptr, *R2 = nullptr, *K = nullptr;
    const int32_t *dark = nullptr, *white = nullptr;
    uint32_t* out = nullptr;
};
void Samples(const SampleArgs& a);

// dst[p] = m0 r[p] + m1 g[p] + m2 b[p]: one row of the crosstalk matrix.
void Mix3(const float* r, const float* g, const float* b, float m0, float m1, float m2, float* dst,
          int n);

// out[i] = table[at[i] + (x[i] >> 2)]: 14-bit samples through the gamma
// bank of their colour.
void Gamma8(const uint32_t* x, const uint32_t* at, const uint8_t* table, uint8_t* out, uint32_t n);

} // namespace sim::kernels
