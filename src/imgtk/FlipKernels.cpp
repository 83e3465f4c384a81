#include "FlipKernels.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMGTK_X86 1
#endif

namespace imgtk::kernels {

namespace {

void SwapRedBluePortable(uint8_t* p, size_t nPixels) {
    for (size_t j = 0; j < nPixels; ++j, p += 3)
        std::swap(p[0], p[2]);
}

void ReverseCopy24Portable(const uint8_t* src, uint8_t* dst, size_t nPixels) {
    const uint8_t* s = src + nPixels * 3;
    for (size_t j = 0; j < nPixels; ++j, dst += 3) {
        s -= 3;
        dst[0] = s[0];
        dst[1] = s[1];
        dst[2] = s[2];
    }
}

// A vertical flip swaps whole lines: in blocks through a small buffer the
// compiler moves 16 bytes at a time with the baseline vector unit, where a
// byte-wise swap ran at a tenth of the memory's speed on machines without
// the wider path below.
void SwapBytesPortable(uint8_t* a, uint8_t* b, size_t n) {
    constexpr size_t kBlock = 64;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        uint8_t t[kBlock];
        std::memcpy(t, a + i, kBlock);
        std::memcpy(a + i, b + i, kBlock);
        std::memcpy(b + i, t, kBlock);
    }
    std::swap_ranges(a + i, a + n, b + i);
}

#ifdef IMGTK_X86
// A permutation of 48 bytes (16 pixels) as byte shuffles: output register r
// is the OR of the three input registers shuffled by masks[r][s] (0x80
// where a byte comes from another register).
using Masks48 = std::array<std::array<std::array<int8_t, 16>, 3>, 3>;

template <class From> constexpr Masks48 MakeMasks(From from) {
    Masks48 m{};
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            for (int i = 0; i < 16; ++i) {
                const int src = from(16 * r + i);
                m[size_t(r)][size_t(s)][size_t(i)] =
                    src / 16 == s ? int8_t(src % 16) : int8_t(-128);
            }
    return m;
}

// Within each pixel bytes 0 and 2 exchanged.
constexpr Masks48 kSwapMasks = MakeMasks([](int i) { return 3 * (i / 3) + 2 - i % 3; });
// Pixel k from pixel 15 - k.
constexpr Masks48 kReverseMasks = MakeMasks([](int i) { return 3 * (15 - i / 3) + i % 3; });

__attribute__((target("sse4.1"))) inline void Permute48(const uint8_t* in, uint8_t* out,
                                                        const Masks48& m) {
    __m128i v[3], o[3];
    for (int s = 0; s < 3; ++s)
        v[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * s));
    for (int r = 0; r < 3; ++r) {
        __m128i acc = _mm_setzero_si128();
        for (int s = 0; s < 3; ++s)
            acc = _mm_or_si128(
                acc, _mm_shuffle_epi8(v[s], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                m[size_t(r)][size_t(s)].data()))));
        o[r] = acc;
    }
    for (int r = 0; r < 3; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * r), o[r]);
}

__attribute__((target("sse4.1"))) void SwapRedBlueSse41(uint8_t* p, size_t nPixels) {
    size_t j = 0;
    for (; j + 16 <= nPixels; j += 16, p += 48)
        Permute48(p, p, kSwapMasks);
    SwapRedBluePortable(p, nPixels - j);
}

// Bytes 0 and 2 of eight pixels (the first 24 bytes of v) exchanged: their
// dwords 0-2 and 3-5 go to the two lanes, where one shuffle exchanges the
// bytes of four pixels each, and back. Bytes 24 to 31 stay.
__attribute__((target("avx2"))) inline __m256i ExchangeRedBlue8(__m256i v) {
    const __m256i toLanes = _mm256_setr_epi32(0, 1, 2, 6, 3, 4, 5, 7);
    const __m256i fromLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15, 2,
                                          1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    return _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, toLanes), swap), fromLanes);
}

// Eight pixels a step. The 32-byte load and store reach 8 bytes past the
// step (stored unchanged), so the steps stop 32 bytes before the end of
// the pixels; and each step's successor is loaded before the step is
// stored, since a load overlapping a store still in flight would wait for
// it.
__attribute__((target("avx2"))) void SwapRedBlueAvx2(uint8_t* p, size_t nPixels) {
    // Step j (pixels 8j to 8j + 7) may run while 24j + 32 <= 3 nPixels.
    const size_t steps = nPixels * 3 >= 32 ? (nPixels * 3 - 32) / 24 + 1 : 0;
    if (steps > 0) {
        __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        for (size_t j = 1; j < steps; ++j) {
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24 * j));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 24 * (j - 1)),
                                ExchangeRedBlue8(cur));
            cur = next;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 24 * (steps - 1)),
                            ExchangeRedBlue8(cur));
    }
    SwapRedBlueSse41(p + 24 * steps, nPixels - 8 * steps);
}

__attribute__((target("sse4.1"))) void ReverseCopy24Sse41(const uint8_t* src, uint8_t* dst,
                                                          size_t nPixels) {
    // Blocks of 16 pixels from the end of src to the start of dst; the
    // remaining first pixels of src end the line.
    size_t left = nPixels;
    for (; left >= 16; left -= 16, dst += 48)
        Permute48(src + (left - 16) * 3, dst, kReverseMasks);
    ReverseCopy24Portable(src, dst, left);
}

__attribute__((target("avx2"))) void SwapBytesAvx2(uint8_t* a, uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i), y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), x);
    }
    SwapBytesPortable(a + i, b + i, n - i);
}
#endif

} // namespace

Isa BestIsa() {
    // SCANKIT_ISA caps the choice, so that a machine with the vector units
    // can run (and prove) the portable loops a machine without them runs.
    // Read once: every caller must see the same path for a whole run.
    static const Isa best = [] {
        const Isa cpu =
#ifdef IMGTK_X86
            __builtin_cpu_supports("avx2")     ? Isa::kAvx2
            : __builtin_cpu_supports("sse4.1") ? Isa::kSse41
                                               : Isa::kPortable;
#else
            Isa::kPortable;
#endif
        const char* cap = std::getenv("SCANKIT_ISA");
        if (cap == nullptr)
            return cpu;
        const std::string_view v(cap);
        if (v == "portable")
            return Isa::kPortable;
        if (v == "sse4.1")
            return std::min(cpu, Isa::kSse41);
        return cpu;
    }();
    return best;
}

void SwapRedBlue(uint8_t* p, size_t nPixels, Isa isa) {
#ifdef IMGTK_X86
    if (isa == Isa::kAvx2)
        return SwapRedBlueAvx2(p, nPixels);
    if (isa != Isa::kPortable)
        return SwapRedBlueSse41(p, nPixels);
#endif
    (void)isa;
    SwapRedBluePortable(p, nPixels);
}

void ReverseCopy24(const uint8_t* src, uint8_t* dst, size_t nPixels, Isa isa) {
#ifdef IMGTK_X86
    if (isa != Isa::kPortable)
        return ReverseCopy24Sse41(src, dst, nPixels);
#endif
    (void)isa;
    ReverseCopy24Portable(src, dst, nPixels);
}

void SwapBytes(uint8_t* a, uint8_t* b, size_t n, Isa isa) {
#ifdef IMGTK_X86
    if (isa == Isa::kAvx2)
        return SwapBytesAvx2(a, b, n);
#endif
    (void)isa;
    SwapBytesPortable(a, b, n);
}

} // namespace imgtk::kernels
