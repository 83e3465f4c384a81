/*
 * Computes simulated scan samples with plain loops over the caller's arrays: weighted sums of
 * float rows, an edge-clamped convolution, conversion to corrected 14-bit codes, and an 8-bit
 * table lookup. The kernels keep no state between calls. Codes from Samples stay within 0 to
 * 16383, which Gamma8 reduces to table offsets 0 to 4095. On x86-64 GCC builds without sanitizers,
 * each kernel also gets an AVX2 clone, chosen at load time.
 */
#include "sim/Kernels.h"

#include "sim/Hash.h"

#include <algorithm>
#include <cmath>

// Sanitizer builds keep one plain version (ifunc resolvers run before the
// sanitizer runtime is ready).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) &&                             \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define SIM_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define SIM_KERNEL
#endif

namespace sim::kernels {

namespace {
constexpr int32_t kMax14 = 16383;
} // namespace

SIM_KERNEL void Axpy(float* __restrict dst, const float* __restrict src, float k, int n) {
    for (int p = 0; p < n; ++p)
        dst[p] += k * src[p];
}

SIM_KERNEL void Convolve(const float* __restrict src, float* __restrict dst, int n,
                         const float* __restrict k, int half) {
    // On short rows a window can overrun both ends, so every index is clamped on both sides.
    if (half == 0 || n <= 2 * half) {
        for (int p = 0; p < n; ++p) {
            float v = 0;
            for (int t = -half; t <= half; ++t)
                v += k[t + half] * src[std::clamp(p + t, 0, n - 1)];
            dst[p] = v;
        }
        return;
    }
    for (int p = 0; p < half; ++p) {
        float v = 0;
        for (int t = -half; t <= half; ++t)
            v += k[t + half] * src[std::max(p + t, 0)];
        dst[p] = v;
    }
    // From half to e - 1 the window stays inside the row and needs no clamping. Taking one tap at
    // a time over the row keeps the inner loop vectorisable; the first tap assigns, so dst needs
    // no clearing.
    const int e = n - half;
    for (int p = half; p < e; ++p)
        dst[p] = k[0] * src[p - half];
    for (int t = 1; t <= 2 * half; ++t) {
        const float kt = k[t];
        const float* s = src - half + t;
        for (int p = half; p < e; ++p)
            dst[p] += kt * s[p];
    }
    for (int p = e; p < n; ++p) {
        float v = 0;
        for (int t = -half; t <= half; ++t)
            v += k[t + half] * src[std::min(p + t, n - 1)];
        dst[p] = v;
    }
}

namespace {

template <bool kNoise> inline void SampleLoop(const SampleArgs& a) {
    const float *A = a.A, *B = a.B, *R2 = a.R2, *K = a.K, *refl = a.refl;
    const int32_t *idx = a.reflIndex, *dark = a.dark, *white = a.white;
    uint32_t* __restrict out = a.out;
    const uint32_t n = a.n, key = a.key;
    for (uint32_t i = 0; i < n; ++i) {
        float sig = refl[idx[i]] * A[i];
        // A negative signal would lower the variance under the square root below R2.
        sig = sig > 0.0f ? sig : 0.0f;
        float v = sig + B[i];
        if constexpr (kNoise)
            v += std::sqrt(R2[i] + K[i] * sig) * Gauss32(Hash32(key, i));
        // Round half up: the value is clamped to [0, 16383] just after.
        v += 0.5f;
        v = v > 0.0f ? v : 0.0f;
        v = v < float(kMax14) ? v : float(kMax14);
        // A white of 16384 is unity gain. Code 8000 with dark 200 and white 20000 gives 7800 *
        // 20000 >> 14 = 9521.
        int32_t x = int32_t(v) - dark[i];
        x = x > 0 ? x : 0;
        const uint32_t y = (uint32_t(x) * uint32_t(white[i])) >> 14;
        out[i] = y < uint32_t(kMax14) ? y : uint32_t(kMax14);
    }
}

} // namespace

SIM_KERNEL void Samples(const SampleArgs& a) {
    if (a.noise)
        SampleLoop<true>(a);
    else
        SampleLoop<false>(a);
}

SIM_KERNEL void Mix3(const float* __restrict r, const float* __restrict g,
                     const float* __restrict b, float m0, float m1, float m2, float* __restrict dst,
                     int n) {
    for (int p = 0; p < n; ++p)
        dst[p] = m0 * r[p] + m1 * g[p] + m2 * b[p];
}

// Each at[i] is the sample's starting offset in table; nothing is bounds-checked.
SIM_KERNEL void Gamma8(const uint32_t* __restrict x, const uint32_t* __restrict at,
                       const uint8_t* __restrict table, uint8_t* __restrict out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        out[i] = table[at[i] + (x[i] >> 2)];
}

} // namespace sim::kernels
