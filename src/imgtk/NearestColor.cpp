#include "imgtk/NearestColor.h"

#include "platform/Palette.h"

#include <algorithm>
#include <cstring>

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

bool CNearestColor::Build(const PALETTEENTRY* entries, int n) {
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

} // namespace imgtk
