#include "imgtk/NearestColor.h"

#include "FlipKernels.h"

#include "platform/Palette.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMGTK_X86 1
#endif

namespace imgtk {

namespace {

// Smallest and largest squared distance along one axis from value c to the
// interval [lo, hi].
inline void AxisRange(int c, int lo, int hi, int& dmin, int& dmax) {
    const int nearest = c < lo ? lo - c : (c > hi ? c - hi : 0);
    const int farthest = std::max(c - lo, hi - c);
    dmin = nearest * nearest;
    dmax = farthest * farthest;
}

} // namespace

bool CNearestColor::Build(const PALETTEENTRY* entries, int n, bool vector) {
    m_nEntries = 0;
    m_cellStart.clear();
    m_candidates.clear();
    if (entries == nullptr || n < 1 || n > 256)
        return false;
    std::memcpy(m_entries, entries, sizeof(PALETTEENTRY) * size_t(n));
    m_nCellBits = 3;
    const int cellSize = 1 << m_nCellBits;
    const int cellsPerAxis = 256 / cellSize;
    m_cellStart.reserve(size_t(cellsPerAxis) * cellsPerAxis * cellsPerAxis + 1);
    std::vector<int> dmin(size_t(n), 0);
    for (int cr = 0; cr < cellsPerAxis; ++cr)
        for (int cg = 0; cg < cellsPerAxis; ++cg)
            for (int cb = 0; cb < cellsPerAxis; ++cb) {
                const int r0 = cr * cellSize, g0 = cg * cellSize, b0 = cb * cellSize;
                const int r1 = r0 + cellSize - 1, g1 = g0 + cellSize - 1, b1 = b0 + cellSize - 1;
                int bestMax = 1 << 30;
                for (int i = 0; i < n; ++i) {
                    int a, b, c, d, e, f;
                    AxisRange(entries[i].peRed, r0, r1, a, b);
                    AxisRange(entries[i].peGreen, g0, g1, c, d);
                    AxisRange(entries[i].peBlue, b0, b1, e, f);
                    dmin[size_t(i)] = a + c + e;
                    bestMax = std::min(bestMax, b + d + f);
                }
                m_cellStart.push_back(static_cast<uint32_t>(m_candidates.size()));
                for (int i = 0; i < n; ++i)
                    if (dmin[size_t(i)] <= bestMax)
                        m_candidates.push_back(static_cast<uint8_t>(i));
            }
    m_cellStart.push_back(static_cast<uint32_t>(m_candidates.size()));
    m_nEntries = n;
    m_bPacked = vector && kernels::BestIsa() == kernels::Isa::kAvx2;
    m_packedStart.clear();
    m_packed.clear();
    if (m_bPacked) {
        const size_t cells = m_cellStart.size() - 1;
        m_packedStart.reserve(cells + 1);
        for (size_t c = 0; c < cells; ++c) {
            m_packedStart.push_back(static_cast<uint32_t>(m_packed.size()));
            const uint32_t begin = m_cellStart[c], end = m_cellStart[c + 1];
            for (uint32_t k = begin; k < (end - begin + 7) / 8 * 8 + begin; ++k) {
                const uint32_t i = m_candidates[k < end ? k : begin];
                m_packed.push_back(uint32_t(m_entries[i].peRed) |
                                   uint32_t(m_entries[i].peGreen) << 8 |
                                   uint32_t(m_entries[i].peBlue) << 16 | i << 24);
            }
        }
        m_packedStart.push_back(static_cast<uint32_t>(m_packed.size()));
    }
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

uint8_t CNearestColor::FindAmong(uint32_t begin, uint32_t end, int r, int g, int b) const {
    // platform::NearestEntry's measure without its branches (which on
    // noisy images mispredict for about every other candidate): the
    // candidates are in ascending index order, so keeping the first of
    // equal distances is a strict comparison, and leaving out the early
    // stop at distance 0 changes no answer.
    const uint8_t* candidates = m_candidates.data() + begin;
    const uint32_t n = end - begin;
    uint32_t best = candidates[0];
    int bestDist = 1 << 30;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = candidates[k];
        const int dr = m_entries[i].peRed - r;
        const int dg = m_entries[i].peGreen - g;
        const int db = m_entries[i].peBlue - b;
        const int d = dr * dr + dg * dg + db * db;
        const bool nearer = d < bestDist;
        bestDist = nearer ? d : bestDist;
        best = nearer ? i : best;
    }
    return static_cast<uint8_t>(best);
}

#ifdef IMGTK_X86
namespace {
// The key distance << 8 | index orders the candidates by distance, then by
// index: its minimum is the nearest entry with the tie rule (distances stay
// below 2^18).
__attribute__((target("avx2"))) uint8_t NearestPackedAvx2(const uint32_t* p, uint32_t n, int r,
                                                          int g, int b) {
    const __m256i R = _mm256_set1_epi32(r), G = _mm256_set1_epi32(g), B = _mm256_set1_epi32(b);
    const __m256i low = _mm256_set1_epi32(0xFF);
    __m256i best = _mm256_set1_epi32(-1);
    for (uint32_t k = 0; k < n; k += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        const __m256i dr = _mm256_sub_epi32(_mm256_and_si256(v, low), R);
        const __m256i dg = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(v, 8), low), G);
        const __m256i db = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(v, 16), low), B);
        const __m256i d = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(dr, dr), _mm256_mullo_epi32(dg, dg)),
            _mm256_mullo_epi32(db, db));
        best = _mm256_min_epu32(best,
                                _mm256_or_si256(_mm256_slli_epi32(d, 8), _mm256_srli_epi32(v, 24)));
    }
    __m128i m = _mm_min_epu32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xB1));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
}
} // namespace
#endif

uint8_t CNearestColor::FindPacked(uint32_t cell, int r, int g, int b) const {
#ifdef IMGTK_X86
    const uint32_t begin = m_packedStart[cell];
    return NearestPackedAvx2(m_packed.data() + begin, m_packedStart[cell + 1] - begin, r, g, b);
#else
    return FindAmong(m_cellStart[cell], m_cellStart[cell + 1], r, g, b);
#endif
}

} // namespace imgtk
