#include "RotateKernels.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMGTK_X86 1
#endif

namespace imgtk::kernels {

namespace {

// n pixels of one output line from the source coordinates (r, c) of its
// first pixel on.
void RunPortable(const RotateSource& s, double r, double c, double sn, double cs, uint8_t* o,
                 int32_t n) {
    const int32_t first = s.first;
    const uint32_t rows = static_cast<uint32_t>(s.count);
    const uint32_t w = static_cast<uint32_t>(s.width);
    for (int32_t i = 0; i < n; ++i, o += 3) {
        // Nearest source pixel. Truncation rounds toward zero, which would
        // take the points half a pixel to a pixel and a half above or left
        // of the image as its first row or column; those are outside.
        const double rr = r + 0.5, cr = c + 0.5;
        const int32_t y = static_cast<int32_t>(rr) - first;
        const int32_t x = static_cast<int32_t>(cr);
        if (rr >= 0.0 && cr >= 0.0 && static_cast<uint32_t>(y) < rows &&
            static_cast<uint32_t>(x) < w) {
            const uint8_t* p = s.rowPtr[y] + 3 * static_cast<ptrdiff_t>(x);
            // The next output line reads about here one source line down:
            // fetch it now, since a diagonal walk defeats the hardware
            // prefetcher and every source cache line is new.
            if ((i & 15) == 0 && static_cast<uint32_t>(y + 1) < rows)
                __builtin_prefetch(s.rowPtr[y + 1] + 3 * static_cast<ptrdiff_t>(x));
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        } else {
            o[0] = o[1] = o[2] = 0xFF;
        }
        r += sn;
        c += cs;
    }
}

#ifdef IMGTK_X86
__attribute__((target("avx2"))) inline __m256i Join(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Eight output lines at a time, one lane each: the lanes add sn and cs to
// their coordinates exactly as the portable loop does, so every lane holds
// the same doubles as the portable loop at the same pixel. floor(v + 0.5)
// in range is the portable loop's truncation of a value >= 0, and a value
// below 0 floors below the first row or column, so the range test is the
// same too. Each step gathers pixel i of the eight lines (4 bytes from the
// ring, white where outside); four steps are transposed into 4 pixels of
// each line and stored as 12 bytes (a 16-byte store whose last 4 bytes the
// next store or the tail overwrites).
__attribute__((target("avx2"))) void RotateLines24Avx2(const RotateSource& s, double sn, double cs,
                                                       const double* row, const double* col,
                                                       uint8_t* const* out, int32_t nLines,
                                                       int32_t n) {
    const __m256d half = _mm256_set1_pd(0.5), vs = _mm256_set1_pd(sn), vc = _mm256_set1_pd(cs);
    const __m256i first = _mm256_set1_epi32(s.first), count = _mm256_set1_epi32(s.count);
    const __m256i width = _mm256_set1_epi32(s.width), head = _mm256_set1_epi32(s.head);
    const __m256i cap = _mm256_set1_epi32(s.cap), lastSlot = _mm256_set1_epi32(s.cap - 1);
    const __m256i stride = _mm256_set1_epi32(s.stride), none = _mm256_set1_epi32(-1);
    // Bytes 0-2 of each 4-byte pixel, 12 bytes per 128-bit half.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int* base = reinterpret_cast<const int*>(s.base);
    const __m256i eight = _mm256_set1_epi32(8);
    for (int32_t l0 = 0; l0 < nLines; l0 += 8) {
        const int32_t g = std::min<int32_t>(8, nLines - l0);
        // Lanes past the last line repeat it and are not stored.
        alignas(32) double r8[8], c8[8];
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t l = l0 + std::min(k, g - 1);
            r8[k] = row[l];
            c8[k] = col[l];
        }
        __m256d r0 = _mm256_load_pd(r8), r1 = _mm256_load_pd(r8 + 4);
        __m256d c0 = _mm256_load_pd(c8), c1 = _mm256_load_pd(c8 + 4);
        uint8_t* const* o = out + l0;
        int32_t i = 0;
        for (; i + 6 <= n; i += 4) {
            __m256i px[4];
            for (int t = 0; t < 4; ++t) {
                const __m256i y =
                    Join(_mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(r0, half))),
                         _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(r1, half))));
                const __m256i x =
                    Join(_mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(c0, half))),
                         _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(c1, half))));
                const __m256i k = _mm256_sub_epi32(y, first);
                const __m256i in = _mm256_and_si256(
                    _mm256_and_si256(_mm256_cmpgt_epi32(k, none), _mm256_cmpgt_epi32(count, k)),
                    _mm256_and_si256(_mm256_cmpgt_epi32(x, none), _mm256_cmpgt_epi32(width, x)));
                __m256i slot = _mm256_add_epi32(k, head);
                slot = _mm256_sub_epi32(slot,
                                        _mm256_and_si256(_mm256_cmpgt_epi32(slot, lastSlot), cap));
                const __m256i x3 = _mm256_add_epi32(x, _mm256_add_epi32(x, x));
                const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(slot, stride), x3);
                px[t] = _mm256_mask_i32gather_epi32(none, base, off, in, 1);
                // Each line reads about where the line before it read one
                // row down, so the next eight lines read about here eight
                // rows down: fetch that into the second-level cache now,
                // since the diagonal walk defeats the hardware prefetcher.
                // Once every 16 pixels (a cache line holds 21). A prefetch
                // never faults, so lanes outside need no mask.
                if (t == 0 && (i & 15) == 0) {
                    __m256i ahead = _mm256_add_epi32(slot, eight);
                    ahead = _mm256_sub_epi32(
                        ahead, _mm256_and_si256(_mm256_cmpgt_epi32(ahead, lastSlot), cap));
                    alignas(32) uint32_t at[8];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                                       _mm256_add_epi32(_mm256_mullo_epi32(ahead, stride), x3));
                    for (const uint32_t a : at)
                        _mm_prefetch(reinterpret_cast<const char*>(uintptr_t(s.base) + a),
                                     _MM_HINT_T1);
                }
                r0 = _mm256_add_pd(r0, vs);
                r1 = _mm256_add_pd(r1, vs);
                c0 = _mm256_add_pd(c0, vc);
                c1 = _mm256_add_pd(c1, vc);
            }
            // Lanes k and k + 4 of the transposed rows: pixels i ... i + 3
            // of lines k and k + 4.
            const __m256i a = _mm256_unpacklo_epi32(px[0], px[1]);
            const __m256i b = _mm256_unpackhi_epi32(px[0], px[1]);
            const __m256i c = _mm256_unpacklo_epi32(px[2], px[3]);
            const __m256i d = _mm256_unpackhi_epi32(px[2], px[3]);
            const __m256i q[4] = {_mm256_unpacklo_epi64(a, c), _mm256_unpackhi_epi64(a, c),
                                  _mm256_unpacklo_epi64(b, d), _mm256_unpackhi_epi64(b, d)};
            const size_t at = 3 * size_t(i);
            for (int32_t k = 0; k < 4; ++k) {
                const __m256i v = _mm256_shuffle_epi8(q[k], pack);
                if (k < g)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o[k] + at),
                                     _mm256_castsi256_si128(v));
                if (k + 4 < g)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o[k + 4] + at),
                                     _mm256_extracti128_si256(v, 1));
            }
        }
        if (i < n) {
            _mm256_store_pd(r8, r0);
            _mm256_store_pd(r8 + 4, r1);
            _mm256_store_pd(c8, c0);
            _mm256_store_pd(c8 + 4, c1);
            for (int32_t k = 0; k < g; ++k)
                RunPortable(s, r8[k], c8[k], sn, cs, o[k] + 3 * size_t(i), n - i);
        }
    }
}
#endif

} // namespace

void RotateLines24(const RotateSource& src, double sn, double cs, const double* row,
                   const double* col, uint8_t* const* out, int32_t nLines, int32_t n, Isa isa) {
#ifdef IMGTK_X86
    // The gathers take 32-bit byte offsets into the ring. With fewer than
    // 4 lines most lanes would idle: the portable loop is faster there.
    if (isa == Isa::kAvx2 && nLines >= 4 && int64_t(src.cap) * src.stride <= int64_t(INT32_MAX) - 4)
        return RotateLines24Avx2(src, sn, cs, row, col, out, nLines, n);
#endif
    (void)isa;
    for (int32_t l = 0; l < nLines; ++l)
        RunPortable(src, row[l], col[l], sn, cs, out[l], n);
}

} // namespace imgtk::kernels
