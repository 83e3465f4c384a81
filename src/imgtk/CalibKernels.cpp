/*
 * Corrects a line of bytes in place, each with the black and gain of its own column. On x86,
 * CalibrateRow takes the SSE4.1 loop for any isa but kPortable, so the caller must pass one the
 * processor supports. The portable loop serves the rest and finishes the vector loop's tail.
 */
#include "CalibKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMGTK_X86 1
#endif

namespace imgtk::kernels {

namespace {

void CalibrateRowPortable(uint8_t* p, size_t n, const CalibColumns& c) {
    for (size_t i = 0; i < n; ++i)
        p[i] = CalibByte(p[i], c.black[i], c.gainInt[i], c.gainFrac[i], c.target);
}

#ifdef IMGTK_X86
// Computes CalibByte for eight columns in 16-bit lanes. With v = 100, black 60, gain 1.5 (gainInt
// 1, gainFrac 32768) and target 10, x is 40, q is 40 + 20 = 60 and the result 70.
__attribute__((target("sse4.1"))) inline __m128i Calib8(__m128i v, const CalibColumns& c, size_t i,
                                                        __m128i k) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.black + i));
    const __m128i gi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.gainInt + i));
    const __m128i gf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.gainFrac + i));
    const __m128i x = _mm_abs_epi16(_mm_sub_epi16(v, m));
    // Marks the lanes under the black, where q is subtracted from the target and stops at 0.
    const __m128i below = _mm_cmpgt_epi16(m, v);
    const __m128i q = _mm_min_epu16(_mm_add_epi16(_mm_mullo_epi16(x, gi), _mm_mulhi_epu16(x, gf)),
                                    _mm_set1_epi16(255));
    // Up to 510 above the black, packed with saturation to 255.
    return _mm_blendv_epi8(_mm_add_epi16(q, k), _mm_subs_epu16(k, q), below);
}

__attribute__((target("sse4.1"))) void CalibrateRowSse41(uint8_t* p, size_t n,
                                                         const CalibColumns& c) {
    const __m128i k = _mm_set1_epi16(short(c.target));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i lo = Calib8(_mm_cvtepu8_epi16(v), c, i, k);
        const __m128i hi = Calib8(_mm_unpackhi_epi8(v, _mm_setzero_si128()), c, i + 8, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
    }
    // The column pointers move along with p, so the last bytes, fewer than 16, still meet their
    // own columns.
    const CalibColumns rest{c.black + i, c.gainInt + i, c.gainFrac + i, c.target};
    CalibrateRowPortable(p + i, n - i, rest);
}
#endif

} // namespace

void CalibrateRow(uint8_t* p, size_t n, const CalibColumns& c, Isa isa) {
#ifdef IMGTK_X86
    if (isa != Isa::kPortable)
        return CalibrateRowSse41(p, n, c);
#endif
    (void)isa;
    CalibrateRowPortable(p, n, c);
}

} // namespace imgtk::kernels
