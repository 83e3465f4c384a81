#include "imgtk/NearestColor.h"

#include "FlipKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMGTK_X86 1
#endif

namespace imgtk {

namespace {

constexpr int kCellEdge = 8;

// An axis-aligned box of colours, red, green, blue, bounds included.
struct Box {
    int lo[3];
    int hi[3];
};

struct Rgb {
    int c[3];
};

// Smallest and largest squared distance from colour e to the box.
void DistanceRange(const Rgb& e, const Box& box, int& dmin, int& dmax) {
    dmin = 0;
    dmax = 0;
    for (int k = 0; k < 3; ++k) {
        const int c = e.c[k], lo = box.lo[k], hi = box.hi[k];
        const int nearest = c < lo ? lo - c : (c > hi ? c - hi : 0);
        const int farthest = std::max(c - lo, hi - c);
        dmin += nearest * nearest;
        dmax += farthest * farthest;
    }
}

// True when entry j beats entry i at every colour of the box: nearer, or as
// near with the lower index. d_i - d_j = |e_i|^2 - |e_j|^2 - 2 x . (e_i - e_j)
// is affine in the colour x, so its smallest value over the box is at the
// corner each axis's slope picks.
bool Beats(const Rgb& ej, int j, const Rgb& ei, int i, const Box& box) {
    int f = 0;
    for (int k = 0; k < 3; ++k) {
        f += ei.c[k] * ei.c[k] - ej.c[k] * ej.c[k];
        const int slope = -2 * (ei.c[k] - ej.c[k]);
        f += std::min(slope * box.lo[k], slope * box.hi[k]);
    }
    return j < i ? f >= 0 : f > 0;
}

// Cuts the cube in halves down to the cells, each box starting from the
// entries its parent kept: whatever can be nearest in a box can be nearest
// in the box around it, and the rules only ever drop an entry for one that
// is at least as good everywhere in the box.
class Cutter {
public:
    Cutter(const Rgb* rgb, std::vector<uint32_t>& cellInfo, std::vector<uint32_t>& packed)
        : m_rgb(rgb), m_cellInfo(cellInfo), m_packed(packed) {}

    void Cut(const Box& box, const std::vector<uint8_t>& from, int depth) {
        std::vector<uint8_t>& kept = m_level[size_t(depth)];
        Keep(box, from, kept);
        const int edge = box.hi[0] - box.lo[0] + 1;
        if (edge == kCellEdge) {
            Store(box, kept);
            return;
        }
        const int half = edge / 2;
        for (int child = 0; child < 8; ++child) {
            Box b = box;
            for (int k = 0; k < 3; ++k) {
                b.lo[k] += (child >> k & 1) * half;
                b.hi[k] = b.lo[k] + half - 1;
            }
            Cut(b, kept, depth + 1);
        }
    }

private:
    // The entries of `from` (ascending) that neither rule drops for the box,
    // ascending.
    void Keep(const Box& box, const std::vector<uint8_t>& from, std::vector<uint8_t>& kept) {
        int bestMax = 1 << 30;
        m_dmin.resize(from.size());
        for (size_t k = 0; k < from.size(); ++k) {
            int dmax = 0;
            DistanceRange(m_rgb[from[k]], box, m_dmin[k], dmax);
            bestMax = std::min(bestMax, dmax);
        }
        // Nearest to the box's centre first: they are the likely winners that
        // rule the others out. An entry beaten by a dropped one is beaten by
        // whoever beat that (distance, then index, orders the entries
        // strictly at every colour), so comparing with the kept suffices.
        m_order.clear();
        for (size_t k = 0; k < from.size(); ++k) {
            if (m_dmin[k] > bestMax)
                continue;
            int d = 0;
            for (int a = 0; a < 3; ++a) {
                const int t = 2 * m_rgb[from[k]].c[a] - (box.lo[a] + box.hi[a]);
                d += t * t;
            }
            m_order.push_back(d << 8 | from[k]);
        }
        std::sort(m_order.begin(), m_order.end());
        kept.clear();
        for (const int o : m_order) {
            const int i = o & 0xFF;
            bool beaten = false;
            for (size_t k = 0; k < kept.size() && !beaten; ++k)
                beaten = Beats(m_rgb[kept[k]], kept[k], m_rgb[i], i, box);
            if (!beaten)
                kept.push_back(static_cast<uint8_t>(i));
        }
        std::sort(kept.begin(), kept.end());
    }

    void Store(const Box& box, const std::vector<uint8_t>& kept) {
        constexpr uint32_t kAxis = 256 / kCellEdge;
        const uint32_t cell =
            (uint32_t(box.lo[0] / kCellEdge) * kAxis + uint32_t(box.lo[1] / kCellEdge)) * kAxis +
            uint32_t(box.lo[2] / kCellEdge);
        m_cellInfo[cell] = static_cast<uint32_t>(m_packed.size()) | uint32_t(kept.size() - 1) << 24;
        for (const uint8_t i : kept) {
            const Rgb& e = m_rgb[i];
            m_packed.push_back(uint32_t(e.c[2]) | uint32_t(e.c[1]) << 8 | uint32_t(e.c[0]) << 16 |
                               uint32_t(i) << 24);
        }
    }

    const Rgb* m_rgb;
    std::vector<uint32_t>& m_cellInfo;
    std::vector<uint32_t>& m_packed;
    std::vector<uint8_t> m_level[8]; // the kept entries of each depth
    std::vector<int> m_dmin, m_order;
};

} // namespace

bool CNearestColor::Build(const PALETTEENTRY* entries, int n, bool vector) {
    m_nEntries = 0;
    m_cellInfo.clear();
    m_packed.clear();
    if (entries == nullptr || n < 1 || n > 256)
        return false;
    std::memcpy(m_entries, entries, sizeof(PALETTEENTRY) * size_t(n));
    Rgb rgb[256];
    std::vector<uint8_t> all(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        rgb[i] = Rgb{{entries[i].peRed, entries[i].peGreen, entries[i].peBlue}};
        all[size_t(i)] = static_cast<uint8_t>(i);
    }
    static_assert(uint32_t(256 / kCellEdge) == 1u << kAxisBits, "cells of Find");
    m_cellInfo.assign(size_t(1) << (3 * kAxisBits), 0);
    Cutter(rgb, m_cellInfo, m_packed).Cut(Box{{0, 0, 0}, {255, 255, 255}}, all, 0);
    m_nEntries = n;
    m_bVector = vector && kernels::BestIsa() == kernels::Isa::kAvx2;
    return true;
}

bool CNearestColor::Matches(const PALETTEENTRY* entries, int n) const {
    if (n != m_nEntries || n == 0 || entries == nullptr)
        return false;
    for (int i = 0; i < n; ++i)
        if (entries[i].peRed != m_entries[i].peRed || entries[i].peGreen != m_entries[i].peGreen ||
            entries[i].peBlue != m_entries[i].peBlue)
            return false;
    return true;
}

uint8_t CNearestColor::FindAmong(uint32_t info, int r, int g, int b) const {
    // platform::NearestEntry's measure without its branches (which on
    // noisy images mispredict for about every other candidate): the
    // candidates are in ascending index order, so keeping the first of
    // equal distances is a strict comparison, and leaving out the early
    // stop at distance 0 changes no answer.
    const uint32_t* p = m_packed.data() + (info & 0xFFFFFF);
    const uint32_t n = (info >> 24) + 1;
    uint32_t best = p[0] >> 24;
    int bestDist = 1 << 30;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t e = p[k];
        const int db = int(e & 0xFF) - b;
        const int dg = int((e >> 8) & 0xFF) - g;
        const int dr = int((e >> 16) & 0xFF) - r;
        const int d = dr * dr + dg * dg + db * db;
        const bool nearer = d < bestDist;
        bestDist = nearer ? d : bestDist;
        best = nearer ? e >> 24 : best;
    }
    return static_cast<uint8_t>(best);
}

#ifdef IMGTK_X86
namespace {

// Eight pixels per step, one lane each: the lane gathers its cell, then its
// cell's candidates one per round (a lane with fewer candidates than the
// step's largest cell repeats its last one). The key distance << 8 | index
// orders the candidates by distance, then by index, so its minimum is the
// nearest entry with the tie rule (distances stay below 2^18). Returns the
// number of pixels done; the last few are left to the caller, since each
// step reads up to 15 bytes past its fourth and eighth pixels' start.
__attribute__((target("avx2"))) size_t NearestRowAvx2(const uint32_t* info, const uint32_t* packed,
                                                      const uint8_t* pixels, size_t bpp,
                                                      size_t width, uint8_t* out) {
    const size_t reserve = bpp == 3 ? 10 : 8;
    // Pixel k of each half into lane k as blue | green << 8 | red << 16.
    const __m256i gather3 = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                             0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i gather4 =
        _mm256_setr_epi8(0, 1, 2, -1, 4, 5, 6, -1, 8, 9, 10, -1, 12, 13, 14, -1, 0, 1, 2, -1, 4, 5,
                         6, -1, 8, 9, 10, -1, 12, 13, 14, -1);
    const __m256i spread = bpp == 3 ? gather3 : gather4;
    const __m256i lowBytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i blueRed = _mm256_set1_epi32(0x00FF00FF), byte = _mm256_set1_epi32(0xFF);
    const __m256i offsetMask = _mm256_set1_epi32(0xFFFFFF);
    const __m256i cellB = _mm256_set1_epi32(0x1F), cellG = _mm256_set1_epi32(0x3E0),
                  cellR = _mm256_set1_epi32(0x7C00);
    size_t i = 0;
    for (; i + reserve <= width; i += 8) {
        const uint8_t* p = pixels + i * bpp;
        const __m256i raw = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * bpp)), 1);
        const __m256i c = _mm256_shuffle_epi8(raw, spread);
        // Cell (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3.
        const __m256i cell =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(c, 3), cellB),
                                            _mm256_and_si256(_mm256_srli_epi32(c, 6), cellG)),
                            _mm256_and_si256(_mm256_srli_epi32(c, 9), cellR));
        const __m256i in = _mm256_i32gather_epi32(reinterpret_cast<const int*>(info), cell, 4);
        const __m256i start = _mm256_and_si256(in, offsetMask);
        const __m256i last = _mm256_srli_epi32(in, 24);
        __m256i most = _mm256_max_epu32(last, _mm256_permute2x128_si256(last, last, 1));
        most = _mm256_max_epu32(most, _mm256_shuffle_epi32(most, 0x4E));
        most = _mm256_max_epu32(most, _mm256_shuffle_epi32(most, 0xB1));
        const int rounds = _mm256_cvtsi256_si32(most);
        const __m256i cBlueRed = _mm256_and_si256(c, blueRed);
        const __m256i cGreen = _mm256_and_si256(_mm256_srli_epi32(c, 8), byte);
        __m256i best = _mm256_set1_epi32(-1);
        for (int k = 0; k <= rounds; ++k) {
            const __m256i at =
                _mm256_add_epi32(start, _mm256_min_epu32(_mm256_set1_epi32(k), last));
            const __m256i e = _mm256_i32gather_epi32(reinterpret_cast<const int*>(packed), at, 4);
            // (blue, red) and (green, 0) as 16-bit pairs: one multiply-add
            // each gives the squared distance's terms.
            const __m256i dBlueRed = _mm256_sub_epi16(_mm256_and_si256(e, blueRed), cBlueRed);
            const __m256i dGreen =
                _mm256_sub_epi16(_mm256_and_si256(_mm256_srli_epi32(e, 8), byte), cGreen);
            const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(dBlueRed, dBlueRed),
                                               _mm256_madd_epi16(dGreen, dGreen));
            best = _mm256_min_epu32(
                best, _mm256_or_si256(_mm256_slli_epi32(d, 8), _mm256_srli_epi32(e, 24)));
        }
        const __m256i idx = _mm256_shuffle_epi8(best, lowBytes);
        const uint32_t lo = uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(idx)));
        const uint32_t hi = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(idx, 1)));
        std::memcpy(out + i, &lo, 4);
        std::memcpy(out + i + 4, &hi, 4);
    }
    return i;
}

} // namespace
#endif

void CNearestColor::FindRow(const uint8_t* pixels, size_t bpp, size_t width, uint8_t* out) const {
    size_t i = 0;
#ifdef IMGTK_X86
    if (m_bVector && (bpp == 3 || bpp == 4))
        i = NearestRowAvx2(m_cellInfo.data(), m_packed.data(), pixels, bpp, width, out);
#endif
    Memo nearest{*this};
    for (; i < width; ++i) {
        const uint8_t* p = pixels + i * bpp;
        out[i] = nearest(p[2], p[1], p[0]);
    }
}

} // namespace imgtk
