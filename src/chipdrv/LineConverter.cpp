#include "chipdrv/LineConverter.h"

#include "imgtk/FlipKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CHIPDRV_X86 1
#endif

namespace chipdrv {

namespace {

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

// One colour of one output line: sample i from a[i * srcStep] (and
// b[i * srcStep] for the interpolation by f) to dst[i * dstStep].
// a + f (b - a) is the interpolation (1 - f) a + f b without the rounding
// that would take an unchanged sample one count down when truncated.
template <bool Wide>
void Channel(const uint8_t* a, const uint8_t* b, uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
             uint32_t n, double f) {
    if (f == 0.0) {
        for (uint32_t i = 0; i < n; ++i)
            Put<Wide>(dst + size_t(i) * dstStep, Get<Wide>(a + size_t(i) * srcStep));
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const double s0 = Get<Wide>(a + size_t(i) * srcStep);
        const double s1 = Get<Wide>(b + size_t(i) * srcStep);
        Put<Wide>(dst + size_t(i) * dstStep, static_cast<uint32_t>(s0 + f * (s1 - s0)));
    }
}

// The fixed-point path of 8-bit lines: a + ((b - a) * w >> kShift) with an
// integer weight w per colour and line. It is taken only when it gives, for
// every difference b - a of two 8-bit samples, the very sample the double
// interpolation above gives; a line where no weight does keeps the double
// path, so the output never depends on the path.
constexpr int kShift = 23;

inline int32_t Floor(double x) {
    const auto t = static_cast<int32_t>(x);
    return double(t) > x ? t - 1 : t;
}

// Whether w gives floor(f * d) for every d in [-255, 255], or -1 where the
// double result depends on the sample itself. f * -d is exactly -(f * d),
// so the positive differences decide for both signs.
int32_t Fits(double f, int32_t w) {
    for (int32_t d = 1; d <= 255; ++d) {
        const double x = f * double(d);
        const int32_t fl = Floor(x);
        const double frac = x - double(fl); // exact: x and fl are close
        const int64_t p = int64_t(d) * w;
        const int64_t low = int64_t(fl) << kShift;
        if (frac == 0.0) {
            if (p != low)
                return 0;
            continue;
        }
        // A product just below an integer may round up to it once a sample
        // is added (half a unit of the sum is at most 2^-45 below 512):
        // there the result depends on the sample, not on the difference.
        if (frac <= 0x1p-40 || frac >= 1.0 - 0x1p-40)
            return -1;
        if (p <= low || p >= low + (int64_t(1) << kShift))
            return 0;
    }
    return 1;
}

// The weight standing exactly for f, or -1 where none does.
int32_t ExactWeight(double f) {
    if (f == 0.0)
        return 0;
    const auto w0 = static_cast<int32_t>(std::lround(std::ldexp(f, kShift)));
    for (const int32_t w : {w0, w0 - 1, w0 + 1}) {
        if (w <= 0 || w >= (1 << kShift))
            continue;
        const int32_t fits = Fits(f, w);
        if (fits < 0)
            return -1;
        if (fits > 0)
            return w;
    }
    return -1;
}

// Sample j of the line comes from colour j % 3 (gray: all three the same
// lines and weights); src[c], next[c] are the two raw lines of colour c,
// indexed by the output byte, w[c] its weight.
void FixedRowPortable(const uint8_t* const src[3], const uint8_t* const next[3], const int32_t w[3],
                      uint8_t* dst, size_t from, size_t n) {
    for (size_t j = from; j < n; ++j) {
        const uint32_t c = j % 3;
        const int32_t a = src[c][j];
        dst[j] = static_cast<uint8_t>(a + (((int32_t(next[c][j]) - a) * w[c]) >> kShift));
    }
}

#ifdef CHIPDRV_X86
__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 32 samples at a time: the three colours' lines are blended into one
// vector by the position of each byte in its pixel (a pattern that repeats
// every 96 bytes), then one 32-bit multiply per sample.
__attribute__((target("avx2"))) void FixedRowAvx2(const uint8_t* const src[3],
                                                  const uint8_t* const next[3], const int32_t w[3],
                                                  uint8_t* dst, size_t n) {
    alignas(32) uint8_t mask[2][96];
    alignas(32) int32_t weight[96];
    for (int m = 0; m < 96; ++m) {
        mask[0][m] = m % 3 == 1 ? 0xff : 0;
        mask[1][m] = m % 3 == 2 ? 0xff : 0;
        weight[m] = w[m % 3];
    }
    size_t j = 0;
    uint32_t phase = 0; // (j / 32) % 3
    for (; j + 32 <= n; j += 32, phase = phase == 2 ? 0 : phase + 1) {
        const __m256i m1 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(mask[0] + 32 * phase));
        const __m256i m2 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(mask[1] + 32 * phase));
        const __m256i a = _mm256_blendv_epi8(
            _mm256_blendv_epi8(Load32(src[0] + j), Load32(src[1] + j), m1), Load32(src[2] + j), m2);
        const __m256i b =
            _mm256_blendv_epi8(_mm256_blendv_epi8(Load32(next[0] + j), Load32(next[1] + j), m1),
                               Load32(next[2] + j), m2);
        __m256i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i a8 = h ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
            const __m128i b8 = h ? _mm256_extracti128_si256(b, 1) : _mm256_castsi256_si128(b);
            const __m256i a16 = _mm256_cvtepu8_epi16(a8);
            const __m256i d16 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(b8), a16);
            __m256i r[2];
            for (int q = 0; q < 2; ++q) {
                const __m128i d =
                    q ? _mm256_extracti128_si256(d16, 1) : _mm256_castsi256_si128(d16);
                const __m256i wq = _mm256_load_si256(
                    reinterpret_cast<const __m256i*>(weight + 32 * phase + 16 * h + 8 * q));
                r[q] = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_cvtepi16_epi32(d), wq), kShift);
            }
            const __m256i r16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[0], r[1]), 0xD8);
            half[h] = _mm256_add_epi16(a16, r16);
        }
        const __m256i out = _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), out);
    }
    FixedRowPortable(src, next, w, dst, j, n);
}
#endif

void FixedRow(const uint8_t* const src[3], const uint8_t* const next[3], const int32_t w[3],
              uint8_t* dst, size_t n, imgtk::kernels::Isa isa) {
#ifdef CHIPDRV_X86
    if (isa == imgtk::kernels::Isa::kAvx2)
        return FixedRowAvx2(src, next, w, dst, n);
#endif
    (void)isa;
    FixedRowPortable(src, next, w, dst, 0, n);
}

uint32_t Rows(const LineLayout& layout) {
    return IsColor(layout) ? 3 : 1;
}

// One output line of 8-bit pixel colour (red, green, blue order) or gray on
// the fixed-point path; false where the line takes the double path.
template <bool Wide>
bool FastLine(const LineLayout& L, const LinePositions& st, const uint8_t* raw, int64_t first,
              uint8_t* dst, imgtk::kernels::Isa isa) {
    if (Wide || isa == imgtk::kernels::Isa::kPortable)
        return false;
    const bool gray = L.format == RawFormat::Gray;
    if (!gray && !(L.format == RawFormat::PixelColor && !L.bgr))
        return false;
    const uint8_t* src[3];
    const uint8_t* next[3];
    int32_t w[3];
    bool moving = false;
    for (uint32_t c = 0; c < 3; ++c) {
        const double p = st.pos[gray ? 0 : c];
        const int64_t o = static_cast<int64_t>(p);
        const double f = p - double(o);
        w[c] = ExactWeight(f);
        if (w[c] < 0)
            return false;
        moving = moving || w[c] != 0;
        src[c] = raw + size_t(o - first) * L.scanBPL;
        // The next line is read only for a weight, so never past the batch.
        next[c] = w[c] ? src[c] + L.scanBPL : src[c];
        if (gray)
            break;
    }
    if (gray) {
        if (!moving)
            return false; // a plain copy, which the double path does as well
        src[1] = src[2] = src[0];
        next[1] = next[2] = next[0];
        w[1] = w[2] = w[0];
    }
    FixedRow(src, next, w, dst, size_t(L.desiredPPL) * (gray ? 1 : 3), isa);
    return true;
}

template <bool Wide>
int64_t Convert(const LineLayout& L, LinePositions& st, const uint8_t* raw, uint32_t count,
                uint8_t* out, uint32_t maxLines, bool inPlace, imgtk::kernels::Isa isa) {
    const uint32_t rows = Rows(L);
    const uint32_t bytesPerSample = Wide ? 2 : 1;
    const int64_t first = st.first;
    const int64_t last = first + int64_t(count) - 1;
    // Distance of the raw area from the output area, when they share a
    // buffer.
    const int64_t rawOffset = inPlace ? raw - out : 0;
    int64_t made = 0;
    while (made < int64_t(maxLines)) {
        bool inside = true;
        double lowest = st.pos[0];
        for (uint32_t c = 0; c < rows; ++c) {
            inside = inside && st.pos[c] >= double(first) && st.pos[c] <= double(last);
            lowest = std::min(lowest, st.pos[c]);
        }
        if (!inside)
            break;
        uint8_t* dst = out + size_t(made) * L.desiredBPL;
        if (inPlace) {
            // Raw lines below the lowest position are never read again.
            const int64_t needed =
                rawOffset + (static_cast<int64_t>(lowest) - first) * int64_t(L.scanBPL);
            if ((made + 1) * int64_t(L.desiredBPL) > needed)
                return -1;
        }
        if (FastLine<Wide>(L, st, raw, first, dst, isa)) {
            for (uint32_t c = 0; c < rows; ++c)
                st.pos[c] += L.yScale;
            ++made;
            continue;
        }
        for (uint32_t c = 0; c < rows; ++c) {
            const double p = st.pos[c];
            const int64_t o = static_cast<int64_t>(p);
            const double f = p - double(o);
            const uint8_t* src = raw + size_t(o - first) * L.scanBPL;
            const uint8_t* next = src + L.scanBPL; // read only when f != 0, so o < last
            switch (L.format) {
            case RawFormat::PixelColor: {
                const uint32_t k = L.bgr ? 2 - c : c;
                Channel<Wide>(src + c * bytesPerSample, next + c * bytesPerSample,
                              3 * bytesPerSample, dst + k * bytesPerSample, 3 * bytesPerSample,
                              L.desiredPPL, f);
                break;
            }
            case RawFormat::LineColor: {
                const uint32_t k = L.bgr ? 2 - c : c;
                const uint32_t third = c * (L.scanBPL / 3);
                Channel<Wide>(src + third, next + third, bytesPerSample, dst + k * bytesPerSample,
                              3 * bytesPerSample, L.desiredPPL, f);
                break;
            }
            case RawFormat::Gray:
                if (f == 0.0)
                    std::memcpy(dst, src, L.desiredBPL);
                else
                    Channel<Wide>(src, next, bytesPerSample, dst, bytesPerSample, L.desiredPPL, f);
                break;
            case RawFormat::LineArt:
                std::memcpy(dst, f > 0.5 ? next : src, L.desiredBPL);
                break;
            }
        }
        for (uint32_t c = 0; c < rows; ++c)
            st.pos[c] += L.yScale;
        ++made;
    }
    // The next batch begins with the last raw lines of this one.
    const int64_t carried = std::min<int64_t>(CarriedLines(L), count);
    st.first = static_cast<uint32_t>(last - carried + 1);
    return made;
}

} // namespace

bool IsColor(const LineLayout& layout) {
    return layout.format == RawFormat::PixelColor || layout.format == RawFormat::LineColor;
}

uint32_t CarriedLines(const LineLayout& layout) {
    if (!IsColor(layout))
        return 1;
    const double* o = layout.offset;
    const double spread = std::max({o[0], o[1], o[2]}) - std::min({o[0], o[1], o[2]});
    return static_cast<uint32_t>(std::ceil(spread)) + 1;
}

double FirstLineCentre(const LineLayout& layout) {
    return layout.yScale > 1.0 ? (layout.yScale - 1.0) / 2.0 : 0.0;
}

void InitLinePositions(const LineLayout& layout, LinePositions& state) {
    state.first = 1;
    const double start = 1.0 + FirstLineCentre(layout);
    if (!IsColor(layout)) {
        state.pos[0] = state.pos[1] = state.pos[2] = start + layout.lead;
        return;
    }
    const double* o = layout.offset;
    const double low = std::min({o[0], o[1], o[2]});
    for (int c = 0; c < 3; ++c)
        state.pos[c] = o[c] - low + start;
}

int64_t ConvertLines(const LineLayout& layout, LinePositions& state, const uint8_t* raw,
                     uint32_t count, uint8_t* out, uint32_t maxLines, bool inPlace,
                     imgtk::kernels::Isa isa) {
    if (count == 0 || !raw || !out || layout.desiredBPL == 0 || layout.scanBPL == 0 ||
        !(layout.yScale > 0.0))
        return 0;
    // Line art is copied bit for bit; it has no wide twin.
    if (layout.wide && layout.format != RawFormat::LineArt)
        return Convert<true>(layout, state, raw, count, out, maxLines, inPlace, isa);
    return Convert<false>(layout, state, raw, count, out, maxLines, inPlace, isa);
}

} // namespace chipdrv
