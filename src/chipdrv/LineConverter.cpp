#include "chipdrv/LineConverter.h"

#include "chipdrv/LineConverterFixed.h"

#include "imgtk/FlipKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chipdrv {

namespace {

using fixed::Get;
using fixed::Put;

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
    for (uint32_t i = 0; i < n; ++i)
        Put<Wide>(dst + size_t(i) * dstStep,
                  fixed::DoubleLerp(Get<Wide>(a + size_t(i) * srcStep),
                                    Get<Wide>(b + size_t(i) * srcStep), f));
}

uint32_t Rows(const LineLayout& layout) {
    return IsColor(layout) ? 3 : 1;
}

// One output line on the fixed-point path (with AVX2 also the lines whose
// fractions have no weight, in vectors of doubles); false where the line
// takes the double loop below: line art, a gray line that is a plain copy,
// and below AVX2 a line without weights.
template <bool Wide>
bool FastLine(const LineLayout& L, const LinePositions& st, const uint8_t* raw, int64_t first,
              uint8_t* dst, imgtk::kernels::Isa isa) {
    if (isa == imgtk::kernels::Isa::kPortable || L.format == RawFormat::LineArt)
        return false;
    const bool colour = IsColor(L);
    fixed::Line line;
    bool moving = false;
    for (uint32_t c = 0; c < (colour ? 3u : 1u); ++c) {
        const double p = st.pos[c];
        const int64_t o = static_cast<int64_t>(p);
        const double f = p - double(o);
        const int64_t w = fixed::FixedWeight(f, Wide);
        // Below AVX2 a line without weights is as fast on the double path.
        if (w < 0 && isa != imgtk::kernels::Isa::kAvx2)
            return false;
        line.exact = line.exact && w >= 0;
        moving = moving || f != 0.0;
        const uint8_t* src = raw + size_t(o - first) * L.scanBPL;
        if (L.format == RawFormat::LineColor)
            src += c * (L.scanBPL / 3);
        const uint32_t k = colour && L.bgr ? 2 - c : c;
        line.a[k] = src;
        // The next line is read only for a fraction above 0, where the
        // position lies before the batch's last line.
        line.b[k] = f != 0.0 ? src + L.scanBPL : src;
        line.f[k] = f;
        line.w[k] = static_cast<uint32_t>(std::max<int64_t>(w, 0));
        line.shift[k] = L.format == RawFormat::PixelColor ? int32_t(c) - int32_t(k) : 0;
    }
    if (!colour) {
        if (!moving)
            return false; // a plain copy, which the double path does as well
        for (int k = 1; k < 3; ++k) {
            line.a[k] = line.a[0];
            line.b[k] = line.b[0];
            line.w[k] = line.w[0];
            line.f[k] = line.f[0];
        }
    }
    if (L.format == RawFormat::LineColor)
        fixed::PlanarRow(line, dst, L.desiredPPL, Wide, isa);
    else
        fixed::PixelRow(line, dst, size_t(L.desiredPPL) * (colour ? 3 : 1), Wide, isa);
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
    // Offsets 8, 4 and 0 at a scale of 2 start at 9.5, 5.5 and 1.5.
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
