#include "chipdrv/LineConverterFixed.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CHIPDRV_X86 1
#endif

namespace chipdrv::fixed {

namespace {

using imgtk::kernels::Isa;

constexpr int kShift8 = 23;
constexpr int kShift16 = 32;
// Positions are never below 1, so the fraction of one is a multiple of
// 2^-52 (the unit of the last place of any double from 1 up); a finer one
// gets no weight.
constexpr int kFracBits = 52;
// Within 2^-34 of an integer the double sum a + f * d may round across it
// (its two roundings are each below 2^-37 for sums below 2^16), and then the
// sample depends on a, not only on d: such fractions get no weight and run
// the double arithmetic itself.
constexpr uint64_t kHazard = uint64_t(1) << (kFracBits - 34);

// a + floor(w (b - a) / 2^S); the product needs 32 bits for 8-bit samples
// (|b - a| < 2^8, w < 2^23) and 49 for 16-bit ones.
template <bool Wide> inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t w) {
    if constexpr (Wide)
        return static_cast<uint32_t>(int64_t(a) + ((int64_t(b) - int64_t(a)) * w >> kShift16));
    else
        return static_cast<uint32_t>(int32_t(a) +
                                     ((int32_t(b) - int32_t(a)) * int32_t(w) >> kShift8));
}

// One sample: with the weight, or where the line has none (below AVX2 such
// lines keep the double path) the double interpolation itself.
template <bool Wide> inline uint32_t Sample(const Line& L, size_t k, size_t at) {
    const uint32_t a = Get<Wide>(L.a[k] + at);
    const uint32_t b = Get<Wide>(L.b[k] + at);
    return L.exact ? Lerp<Wide>(a, b, L.w[k]) : DoubleLerp(a, b, L.f[k]);
}

template <bool Wide> void PixelScalar(const Line& L, uint8_t* dst, size_t from, size_t samples) {
    constexpr size_t kBytes = Wide ? 2 : 1;
    for (size_t j = from; j < samples; ++j) {
        const size_t k = j % 3;
        Put<Wide>(dst + j * kBytes, Sample<Wide>(L, k, size_t(int64_t(j) + L.shift[k]) * kBytes));
    }
}

template <bool Wide> void PlanarScalar(const Line& L, uint8_t* dst, size_t from, size_t pixels) {
    constexpr size_t kBytes = Wide ? 2 : 1;
    for (size_t i = from; i < pixels; ++i)
        for (size_t k = 0; k < 3; ++k)
            Put<Wide>(dst + (3 * i + k) * kBytes, Sample<Wide>(L, k, i * kBytes));
}

inline void PixelScalarAny(const Line& L, uint8_t* dst, size_t from, size_t samples, bool wide) {
    if (wide)
        PixelScalar<true>(L, dst, from, samples);
    else
        PixelScalar<false>(L, dst, from, samples);
}

inline void PlanarScalarAny(const Line& L, uint8_t* dst, size_t from, size_t pixels, bool wide) {
    if (wide)
        PlanarScalar<true>(L, dst, from, pixels);
    else
        PlanarScalar<false>(L, dst, from, pixels);
}

#ifdef CHIPDRV_X86

// The 16-bit weight in the three pieces the kernel multiplies by: bits
// 0-14, 15-29 and 30-32 (the last up to 4, for the weight 2^32 of a sample
// that does not move).
inline int16_t Piece(uint64_t v, int p) {
    return static_cast<int16_t>(p == 2 ? v >> 30 : (v >> (15 * p)) & 0x7fff);
}

// Weight pairs (2^32 - w, w) of piece p for the 8 samples of one madd:
// samples 0-3 and 8-11 of 16 (half 0) or 4-7 and 12-15 (half 1), where
// sample s of the 16 has weight w[colour(s)].
template <typename Colour> void Pairs(int16_t* out, const Line& L, int p, int h, Colour colour) {
    for (int e = 0; e < 8; ++e) {
        const int s = (e < 4 ? e : e + 4) + 4 * h;
        const uint64_t w = L.w[colour(s)];
        out[2 * e] = Piece((uint64_t(1) << 32) - w, p);
        out[2 * e + 1] = Piece(w, p);
    }
}

__attribute__((target("avx2"))) inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void Store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 32 8-bit samples: a + ((b - a) w >> 23), one 32-bit multiply per sample;
// w holds the 32 weights in sample order.
__attribute__((target("avx2"))) inline __m256i Lerp8(__m256i a, __m256i b, const int32_t* w) {
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i a8 = h ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
        const __m128i b8 = h ? _mm256_extracti128_si256(b, 1) : _mm256_castsi256_si128(b);
        const __m256i a16 = _mm256_cvtepu8_epi16(a8);
        const __m256i d16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(b8), a16);
        __m256i r[2];
        for (int q = 0; q < 2; ++q) {
            const __m128i d = q ? _mm256_extracti128_si256(d16, 1) : _mm256_castsi256_si128(d16);
            const __m256i wq =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * h + 8 * q));
            r[q] = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_cvtepi16_epi32(d), wq), kShift8);
        }
        const __m256i r16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[0], r[1]), 0xD8);
        half[h] = _mm256_add_epi16(a16, r16);
    }
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8);
}

// 16 16-bit samples (high byte first): floor((a W + b w) / 2^32) with
// W = 2^32 - w, which is a + floor(w (b - a) / 2^32). Samples are biased to
// signed (a' = a - 2^15) so that one madd multiplies a sample pair by a
// weight piece pair: P_p = a' W_p + b' w_p, |P_p| <= 2^15 (W_p + w_p) <= 2^30
// since the pieces of W + w = 2^32 add to at most 2^15 (4 for the top one).
// The sum P_0 + 2^15 P_1 + 2^30 P_2 = a' W + b' w is floored by 2^32 in
// steps that each fit 32 bits, and the bias comes back as 2^15 at the end.
// w[2 p + h] holds the pairs of piece p for half h (see Pairs).
__attribute__((target("avx2"))) inline __m256i Lerp16(__m256i a, __m256i b, const __m256i* w) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i bias = _mm256_set1_epi16(-32768);
    a = _mm256_xor_si256(_mm256_shuffle_epi8(a, swap), bias);
    b = _mm256_xor_si256(_mm256_shuffle_epi8(b, swap), bias);
    __m256i r[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i x = h ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
        const __m256i p0 = _mm256_madd_epi16(x, w[h]);
        const __m256i p1 = _mm256_madd_epi16(x, w[2 + h]);
        const __m256i p2 = _mm256_madd_epi16(x, w[4 + h]);
        const __m256i t1 = _mm256_add_epi32(p1, _mm256_srai_epi32(p0, 15));
        const __m256i t2 = _mm256_add_epi32(p2, _mm256_srai_epi32(t1, 15));
        r[h] = _mm256_srai_epi32(t2, 2); // a - 2^15, within int16
    }
    return _mm256_shuffle_epi8(_mm256_xor_si256(_mm256_packs_epi32(r[0], r[1]), bias), swap);
}

// The cores of the vector loops: each turns 32 bytes of the raw lines
// before and after the positions into 32 output bytes, with the weights of
// one of three selectors: the phase of a pixel colour or gray pattern (which
// repeats every 96 bytes), or the colour of a line colour plane. colour(sel,
// s) is the colour of sample s of the 32 bytes.

// Positions on a whole raw line: the samples themselves.
struct CopyCore {
    static constexpr bool kMoving = false;
    template <typename Colour> CopyCore(const Line&, Colour) {}
    __attribute__((target("avx2"))) __m256i operator()(__m256i a, __m256i, int) const { return a; }
};

struct Fixed8Core {
    static constexpr bool kMoving = true;
    alignas(32) int32_t w[3][32];
    template <typename Colour> Fixed8Core(const Line& L, Colour colour) {
        for (int sel = 0; sel < 3; ++sel)
            for (int s = 0; s < 32; ++s)
                w[sel][s] = int32_t(L.w[colour(sel, s)]);
    }
    __attribute__((target("avx2"))) __m256i operator()(__m256i a, __m256i b, int sel) const {
        return Lerp8(a, b, w[sel]);
    }
};

struct Fixed16Core {
    static constexpr bool kMoving = true;
    alignas(32) int16_t pairs[3][6][16];
    template <typename Colour> Fixed16Core(const Line& L, Colour colour) {
        for (int sel = 0; sel < 3; ++sel)
            for (int v = 0; v < 6; ++v)
                Pairs(pairs[sel][v], L, v / 2, v % 2, [&](int s) { return colour(sel, s); });
    }
    __attribute__((target("avx2"))) __m256i operator()(__m256i a, __m256i b, int sel) const {
        return Lerp16(a, b, reinterpret_cast<const __m256i*>(pairs[sel]));
    }
};

// 8 samples the way the double path makes them: a + f (b - a) in double,
// truncated (one multiply and one add per sample, both rounded, as there).
__attribute__((target("avx2"))) inline __m256i LerpDouble8(__m256i a32, __m256i b32,
                                                           const double* f) {
    const __m256i d32 = _mm256_sub_epi32(b32, a32);
    __m128i r[2];
    for (int q = 0; q < 2; ++q) {
        const __m128i a = q ? _mm256_extracti128_si256(a32, 1) : _mm256_castsi256_si128(a32);
        const __m128i d = q ? _mm256_extracti128_si256(d32, 1) : _mm256_castsi256_si128(d32);
        const __m256d x =
            _mm256_add_pd(_mm256_cvtepi32_pd(a),
                          _mm256_mul_pd(_mm256_cvtepi32_pd(d), _mm256_loadu_pd(f + 4 * q)));
        r[q] = _mm256_cvttpd_epi32(x);
    }
    return _mm256_set_m128i(r[1], r[0]);
}

// Lines where no weight gives the bytes of the double path: that very
// arithmetic, four samples per vector.
template <bool Wide> struct DoubleCore {
    static constexpr bool kMoving = true;
    static constexpr int kSamples = Wide ? 16 : 32;
    alignas(32) double f[3][kSamples];
    template <typename Colour> DoubleCore(const Line& L, Colour colour) {
        for (int sel = 0; sel < 3; ++sel)
            for (int s = 0; s < kSamples; ++s)
                f[sel][s] = L.f[colour(sel, s)];
    }
    __attribute__((target("avx2"))) __m256i operator()(__m256i a, __m256i b, int sel) const {
        const double* fs = f[sel];
        if constexpr (Wide) {
            const __m256i swap =
                _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2,
                                 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
            a = _mm256_shuffle_epi8(a, swap);
            b = _mm256_shuffle_epi8(b, swap);
            __m256i r[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i a16 = h ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
                const __m128i b16 = h ? _mm256_extracti128_si256(b, 1) : _mm256_castsi256_si128(b);
                r[h] =
                    LerpDouble8(_mm256_cvtepu16_epi32(a16), _mm256_cvtepu16_epi32(b16), fs + 8 * h);
            }
            const __m256i out = _mm256_permute4x64_epi64(_mm256_packus_epi32(r[0], r[1]), 0xD8);
            return _mm256_shuffle_epi8(out, swap);
        } else {
            __m256i half[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i a8 = h ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
                const __m128i b8 = h ? _mm256_extracti128_si256(b, 1) : _mm256_castsi256_si128(b);
                __m256i r[2];
                for (int q = 0; q < 2; ++q)
                    r[q] = LerpDouble8(_mm256_cvtepu8_epi32(q ? _mm_srli_si128(a8, 8) : a8),
                                       _mm256_cvtepu8_epi32(q ? _mm_srli_si128(b8, 8) : b8),
                                       fs + 16 * h + 8 * q);
                half[h] = _mm256_permute4x64_epi64(_mm256_packus_epi32(r[0], r[1]), 0xD8);
            }
            return _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8);
        }
    }
};

// Pixel colour and gray, 32 bytes at a time: the three colours' lines are
// blended into one vector by the colour of each byte's sample (a pattern
// that repeats every 96 bytes), then interpolated with the weights of that
// pattern. Blue, green, red order reads each colour 2 samples away from its
// output place, so the first 32 bytes and the last ones are left to the
// scalar loop where such a read would leave the line.
template <bool Wide, typename Core>
__attribute__((target("avx2"))) void PixelAvx2(const Line& L, uint8_t* dst, size_t samples) {
    constexpr size_t kBytes = Wide ? 2 : 1;
    constexpr int kPerVector = 32 / kBytes;
    const Core core(L, [](int phase, int s) { return (kPerVector * phase + s) % 3; });
    const size_t n = samples * kBytes;
    alignas(32) uint8_t mask[2][96];
    for (size_t m = 0; m < 96; ++m) {
        mask[0][m] = m / kBytes % 3 == 1 ? 0xff : 0;
        mask[1][m] = m / kBytes % 3 == 2 ? 0xff : 0;
    }
    ptrdiff_t off[3];
    ptrdiff_t high = 0;
    bool low = false;
    for (int k = 0; k < 3; ++k) {
        off[k] = ptrdiff_t(L.shift[k]) * ptrdiff_t(kBytes);
        high = std::max(high, off[k]);
        low = low || off[k] < 0;
    }
    const size_t head = std::min<size_t>(low ? 32 : 0, n);
    PixelScalarAny(L, dst, 0, head / kBytes, Wide);
    size_t j = head;
    int phase = int(j / 32 % 3);
    for (; j + 32 + size_t(high) <= n; j += 32, phase = phase == 2 ? 0 : phase + 1) {
        const __m256i m1 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(mask[0] + 32 * phase));
        const __m256i m2 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(mask[1] + 32 * phase));
        const ptrdiff_t at = ptrdiff_t(j);
        const __m256i a = _mm256_blendv_epi8(
            _mm256_blendv_epi8(Load(L.a[0] + (at + off[0])), Load(L.a[1] + (at + off[1])), m1),
            Load(L.a[2] + (at + off[2])), m2);
        __m256i b = a;
        if constexpr (Core::kMoving)
            b = _mm256_blendv_epi8(
                _mm256_blendv_epi8(Load(L.b[0] + (at + off[0])), Load(L.b[1] + (at + off[1])), m1),
                Load(L.b[2] + (at + off[2])), m2);
        Store(dst + j, core(a, b, phase));
    }
    PixelScalarAny(L, dst, j / kBytes, samples, Wide);
}

// Byte shuffles that interleave three colour vectors (16 bytes of each per
// 128-bit lane, samples of `bytes` bytes) into the 48 bytes of their pixels:
// mask[q][c] takes colour c's bytes of the 16-byte chunk q.
struct InterleaveMasks {
    uint8_t mask[3][3][32];
};

constexpr InterleaveMasks MakeInterleave(int bytes) {
    InterleaveMasks m{};
    for (int q = 0; q < 3; ++q)
        for (int c = 0; c < 3; ++c)
            for (int t = 0; t < 32; ++t) {
                const int o = 16 * q + t % 16;
                const int sample = o / bytes;
                m.mask[q][c][t] = sample % 3 == c
                                      ? static_cast<uint8_t>(sample / 3 * bytes + o % bytes)
                                      : uint8_t(0x80);
            }
    return m;
}

constexpr InterleaveMasks kInterleave8 = MakeInterleave(1);
constexpr InterleaveMasks kInterleave16 = MakeInterleave(2);

__attribute__((target("avx2"))) inline void Interleave(const __m256i v[3], const InterleaveMasks& m,
                                                       uint8_t* dst) {
    __m256i chunk[3];
    for (int q = 0; q < 3; ++q) {
        __m256i x = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c)
            x = _mm256_or_si256(x, _mm256_shuffle_epi8(v[c], Load(m.mask[q][c])));
        chunk[q] = x;
    }
    // Lane 0 of the chunks holds the first 48 bytes, lane 1 the next 48.
    Store(dst, _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
    Store(dst + 32, _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
    Store(dst + 64, _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

// Line colour: 32 bytes of each colour's plane interpolated with that
// colour's weight, then interleaved into 96 bytes of pixels.
template <bool Wide, typename Core>
__attribute__((target("avx2"))) void PlanarAvx2(const Line& L, uint8_t* dst, size_t pixels) {
    constexpr size_t kBytes = Wide ? 2 : 1;
    constexpr size_t kStep = 32 / kBytes; // pixels per 32 bytes of a plane
    const Core core(L, [](int k, int) { return k; });
    size_t i = 0;
    for (; i + kStep <= pixels; i += kStep) {
        const size_t at = i * kBytes;
        __m256i v[3];
        for (int k = 0; k < 3; ++k) {
            const __m256i a = Load(L.a[k] + at);
            v[k] = core(a, Core::kMoving ? Load(L.b[k] + at) : a, k);
        }
        Interleave(v, Wide ? kInterleave16 : kInterleave8, dst + 3 * at);
    }
    PlanarScalarAny(L, dst, i, pixels, Wide);
}

// The core for a line: the fixed-point weights where they give the bytes of
// the double path, that arithmetic itself where they do not.
template <bool Wide, template <bool, typename> class Kernel>
__attribute__((target("avx2"))) void RunAvx2(const Line& L, uint8_t* dst, size_t n) {
    const bool moving = L.f[0] != 0.0 || L.f[1] != 0.0 || L.f[2] != 0.0;
    if (!moving)
        Kernel<Wide, CopyCore>::Run(L, dst, n);
    else if (!L.exact)
        Kernel<Wide, DoubleCore<Wide>>::Run(L, dst, n);
    else if constexpr (Wide)
        Kernel<Wide, Fixed16Core>::Run(L, dst, n);
    else
        Kernel<Wide, Fixed8Core>::Run(L, dst, n);
}

template <bool Wide, typename Core> struct PixelKernel {
    static void Run(const Line& L, uint8_t* dst, size_t n) { PixelAvx2<Wide, Core>(L, dst, n); }
};
template <bool Wide, typename Core> struct PlanarKernel {
    static void Run(const Line& L, uint8_t* dst, size_t n) { PlanarAvx2<Wide, Core>(L, dst, n); }
};

#endif

} // namespace

// f makes sample a + floor(f d) of every difference d = b - a, |d| <= N
// (255 or 65535), unless f d lies within kHazard of an integer, and the
// weight must make the same floor(w d / 2^S) for every such d. Both follow
// from the two fractions p/q with q <= N next to f, below and above
// (found from the continued fraction of f, as in the best rational
// approximation):
// - Between them lies no fraction with a denominator up to N, so for any g
//   strictly between them floor(g d) = floor(f d) for all |d| <= N: an
//   integer between g d and f d would be such a fraction. They are
//   1/(q1 q2) > 2^-S apart, so a multiple w / 2^S lies between them.
// - The smallest fractional part of f d over 1 <= d <= N is q1 f - p1 of
//   the neighbour below, and the smallest 1 - frac(f d) is p2 - q2 f of the
//   one above; if both exceed kHazard no d is a hazard.
// A fraction that is itself a multiple of 2^-S is its own weight.
int64_t FixedWeight(double f, bool wide) {
    if (f == 0.0)
        return 0;
    if (!(f > 0.0 && f < 1.0))
        return -1;
    const double scaled = std::ldexp(f, kFracBits);
    const auto m = static_cast<uint64_t>(scaled);
    if (double(m) != scaled)
        return -1;
    const int shift = wide ? kShift16 : kShift8;
    const uint64_t unit = uint64_t(1) << (kFracBits - shift);
    if (m % unit == 0)
        return int64_t(m / unit);
    const uint64_t n = wide ? 65535 : 255;
    // Convergents p1/q1 (and the one before, p0/q0) of m / 2^52 while
    // their denominators stay within n.
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    uint64_t num = m, den = uint64_t(1) << kFracBits;
    for (;;) {
        const uint64_t a = num / den;
        if (q1 != 0 && a > (n - q0) / q1)
            break;
        const uint64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const uint64_t rem = num - a * den;
        if (rem == 0)
            return -1; // f = p1/q1 with q1 <= n: a multiple of 2^-15, taken above
        num = den, den = rem;
    }
    const uint64_t t = (n - q0) / q1;
    const uint64_t ps = t * p1 + p0, qs = t * q1 + q0;
    // q f - p in units of 2^-52; it is below 1 in size, so the product
    // taken modulo 2^64 gives it exactly.
    auto gap = [m](uint64_t p, uint64_t q) {
        return static_cast<int64_t>(q * m - (p << kFracBits));
    };
    const int64_t g1 = gap(p1, q1), gs = gap(ps, qs);
    const bool firstBelow = g1 > 0;
    const uint64_t pl = firstBelow ? p1 : ps, ql = firstBelow ? q1 : qs;
    const uint64_t pu = firstBelow ? ps : p1, qu = firstBelow ? qs : q1;
    const int64_t below = firstBelow ? g1 : gs, above = firstBelow ? -gs : -g1;
    if (below <= int64_t(kHazard) || above <= int64_t(kHazard))
        return -1;
    const uint64_t w = (pl << shift) / ql + 1; // the first multiple above pl/ql
    if (w * qu >= (pu << shift))
        return -1;
    return int64_t(w);
}

void PixelRow(const Line& line, uint8_t* dst, size_t samples, bool wide, Isa isa) {
#ifdef CHIPDRV_X86
    if (isa == Isa::kAvx2)
        return wide ? RunAvx2<true, PixelKernel>(line, dst, samples)
                    : RunAvx2<false, PixelKernel>(line, dst, samples);
#endif
    (void)isa;
    PixelScalarAny(line, dst, 0, samples, wide);
}

void PlanarRow(const Line& line, uint8_t* dst, size_t pixels, bool wide, Isa isa) {
#ifdef CHIPDRV_X86
    if (isa == Isa::kAvx2)
        return wide ? RunAvx2<true, PlanarKernel>(line, dst, pixels)
                    : RunAvx2<false, PlanarKernel>(line, dst, pixels);
#endif
    (void)isa;
    PlanarScalarAny(line, dst, 0, pixels, wide);
}

} // namespace chipdrv::fixed
