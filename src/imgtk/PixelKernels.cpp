/*
 * Maps bytes through 256-entry tables and turns rows of colour pixels into gray bytes or packed
 * 1-bit pixels. LumaRow and LumaThresholdRow choose at run time between AVX2 code, for 3- and
 * 4-byte pixels, and plain loops; both ways must give the same bytes, so a change to the gray rule
 * has to reach Luma and Luma8 alike. GrayRow passes selector 0 to LumaRow and handles other
 * selectors pixel by pixel.
 */
#include "imgtk/PixelKernels.h"

#include "imgtk/FlipKernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SCANKIT_X86 1
#endif

namespace imgtk::kernels {

namespace {

// Bit order of a byte reversed: the SIMD compare yields pixel k in bit k,
// 1-bit lines want the first pixel in the most significant bit.
struct BitReverse {
    uint8_t v[256];
    constexpr BitReverse() : v() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r |= 0x80 >> b;
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
constexpr BitReverse kBitReverse;

inline void PixelRgb(const uint8_t* p, uint32_t& r, uint32_t& g, uint32_t& b) {
    b = p[0];
    g = p[1];
    r = p[2];
}

void LumaRowScalar(const uint8_t* src, size_t bpp, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t r, g, b;
        PixelRgb(src + i * bpp, r, g, b);
        out[i] = Luma(r, g, b);
    }
}

// Each turn of the inner loop shifts the earlier pixels up, so the first of eight ends in bit 7. A
// gray equal to the threshold gives 0.
void LumaThresholdRowScalar(const uint8_t* src, size_t bpp, size_t nBytes, int threshold,
                            uint8_t* out) {
    for (size_t k = 0; k < nBytes; ++k) {
        unsigned acc = 0;
        for (size_t j = 0; j < 8; ++j) {
            uint32_t r, g, b;
            PixelRgb(src + (k * 8 + j) * bpp, r, g, b);
            acc = acc << 1 | (threshold < int(Luma(r, g, b)) ? 1u : 0u);
        }
        out[k] = static_cast<uint8_t>(acc);
    }
}

#ifdef SCANKIT_X86

// The functions marked avx2 may run only after this returned true, as the processor might lack
// their instructions.
bool HasAvx2() {
    return kernels::BestIsa() == kernels::Isa::kAvx2;
}

// Luminance of 8 pixels as 8 x int32. The numerator
// 1063 B + 17697 R + 81240 G is built with two 16-bit multiply-adds
// (81240 G = 65536 G + 15704 G, with G placed in the high half of its lane),
// then divided exactly by 100000 as (n x 21990233) >> 41, which is exact for
// every numerator below 2^25 (checked exhaustively; the largest is 25.5
// million).
constexpr uint32_t kDivMagic = 21990233;
constexpr int kDivShift = 41;

// br holds blue in the low and red in the high half of each lane. Green's weight is split because
// 81240 does not fit a signed 16-bit factor.
__attribute__((target("avx2"))) inline __m256i Luma8(__m256i br, __m256i ghi) {
    const __m256i cbr = _mm256_set1_epi32(1063 | (17697 << 16));
    const __m256i cg = _mm256_set1_epi32(15704 << 16);
    __m256i n = _mm256_add_epi32(_mm256_madd_epi16(br, cbr), _mm256_madd_epi16(ghi, cg));
    n = _mm256_add_epi32(n, ghi);
    const __m256i magic = _mm256_set1_epi32(int(kDivMagic));
    // The 32-bit multiply takes even lanes only, so odd lanes are moved down for a second one.
    // Shifting that product by 9 instead of 41 leaves its quotient in the odd lane, where the
    // blend picks it up. Gray 100 has numerator 10000000, and its product shifted by 41 is 100
    // again.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, magic), kDivShift);
    const __m256i odd =
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), magic), kDivShift - 32);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// 8 pixels of 3 bytes at p (reads exactly 24 bytes).
__attribute__((target("avx2"))) inline __m256i Luma8x3(const uint8_t* p) {
    // The loads overlap to stay within 24 bytes: one starting at byte 12, where pixel 4 begins,
    // would read up to byte 28.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    // Lane 0 holds pixels 0-3 from byte 0, lane 1 pixels 4-7 from byte 4.
    const __m256i mbr = _mm256_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1, 4,
                                         -1, 6, -1, 7, -1, 9, -1, 10, -1, 12, -1, 13, -1, 15, -1);
    const __m256i mg =
        _mm256_setr_epi8(-1, -1, 1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 5, -1,
                         -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 14, -1);
    return Luma8(_mm256_shuffle_epi8(v, mbr), _mm256_shuffle_epi8(v, mg));
}

// 8 pixels of 4 bytes at p (reads exactly 32 bytes).
__attribute__((target("avx2"))) inline __m256i Luma8x4(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i br = _mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF));
    // Shifting by 8 lifts green from byte 1 to byte 2, the high half that Luma8 expects.
    const __m256i ghi = _mm256_and_si256(_mm256_slli_epi32(v, 8), _mm256_set1_epi32(0x00FF0000));
    return Luma8(br, ghi);
}

__attribute__((target("avx2"))) inline __m256i Luma8At(const uint8_t* p, size_t bpp) {
    return bpp == 3 ? Luma8x3(p) : Luma8x4(p);
}

__attribute__((target("avx2"))) void LumaRowAvx2(const uint8_t* src, size_t bpp, size_t n,
                                                 uint8_t* out) {
    size_t i = 0;
    // The packs work within 128-bit halves and leave groups of four pixels out of order; this
    // permutation puts pixels 0-3, 4-7, 8-11 and 12-15 side by side in the low 16 bytes.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 16 <= n; i += 16) {
        const __m256i a = Luma8At(src + i * bpp, bpp);
        const __m256i b = Luma8At(src + (i + 8) * bpp, bpp);
        __m256i w = _mm256_packus_epi32(a, b);
        w = _mm256_packus_epi16(w, w);
        w = _mm256_permutevar8x32_epi32(w, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(w));
    }
    LumaRowScalar(src + i * bpp, bpp, n - i, out + i);
}

__attribute__((target("avx2"))) void
LumaThresholdRowAvx2(const uint8_t* src, size_t bpp, size_t nBytes, int threshold, uint8_t* out) {
    // The compare is signed: a negative threshold sets every bit, 255 or more sets none.
    const __m256i thr = _mm256_set1_epi32(threshold);
    for (size_t k = 0; k < nBytes; ++k) {
        const __m256i q = Luma8At(src + k * 8 * bpp, bpp);
        const int bits = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, thr)));
        out[k] = kBitReverse.v[bits];
    }
}

#endif

} // namespace

void ApplyLut(const uint8_t* lut, uint8_t* p, size_t n) {
    size_t i = 0;
    // Each result goes back at the shift its index came from, so the byte order of the processor
    // does not matter.
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        const uint64_t o =
            uint64_t(lut[v & 0xFF]) | uint64_t(lut[(v >> 8) & 0xFF]) << 8 |
            uint64_t(lut[(v >> 16) & 0xFF]) << 16 | uint64_t(lut[(v >> 24) & 0xFF]) << 24 |
            uint64_t(lut[(v >> 32) & 0xFF]) << 32 | uint64_t(lut[(v >> 40) & 0xFF]) << 40 |
            uint64_t(lut[(v >> 48) & 0xFF]) << 48 | uint64_t(lut[v >> 56]) << 56;
        std::memcpy(p + i, &o, 8);
    }
    for (; i < n; ++i)
        p[i] = lut[p[i]];
}

// With step 3 and offset 2 this maps bytes 2, 5, 8 and so on, the red of bgr pixels.
void ApplyLutStrided(const uint8_t* lut, uint8_t* p, size_t nPixels, size_t step, size_t offset) {
    uint8_t* q = p + offset;
    size_t k = 0;
    for (; k + 4 <= nPixels; k += 4, q += 4 * step) {
        const uint8_t a = lut[q[0]], b = lut[q[step]], c = lut[q[2 * step]], d = lut[q[3 * step]];
        q[0] = a;
        q[step] = b;
        q[2 * step] = c;
        q[3 * step] = d;
    }
    for (; k < nPixels; ++k, q += step)
        *q = lut[*q];
}

void LumaRow(const uint8_t* src, size_t bpp, size_t n, uint8_t* out) {
#ifdef SCANKIT_X86
    if ((bpp == 3 || bpp == 4) && HasAvx2()) {
        LumaRowAvx2(src, bpp, n, out);
        return;
    }
#endif
    LumaRowScalar(src, bpp, n, out);
}

void GrayRow(const uint8_t* src, size_t bpp, size_t n, int selector, uint8_t* out) {
    if (selector == 0) {
        LumaRow(src, bpp, n, out);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        uint32_t r, g, b;
        PixelRgb(src + i * bpp, r, g, b);
        out[i] = GrayOf(r, g, b, selector);
    }
}

// Reads nBytes * 8 pixels: for a row of 20, nBytes 2 covers 16 and the other 4 are left to the
// caller.
void LumaThresholdRow(const uint8_t* src, size_t bpp, size_t nBytes, int threshold, uint8_t* out) {
#ifdef SCANKIT_X86
    if ((bpp == 3 || bpp == 4) && HasAvx2()) {
        LumaThresholdRowAvx2(src, bpp, nBytes, threshold, out);
        return;
    }
#endif
    LumaThresholdRowScalar(src, bpp, nBytes, threshold, out);
}

} // namespace imgtk::kernels
