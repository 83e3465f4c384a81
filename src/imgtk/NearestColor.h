// Exact nearest-colour search over a small palette, fast enough for whole
// images.
//
// The measure is the platform palette's: squared distance in RGB, the
// lowest index winning a tie, so every answer equals
// platform::Palette::GetNearestPaletteIndex for the same entries. The RGB
// cube is cut into 32 x 32 x 32 cells; each cell keeps the entries that can
// be nearest anywhere in it: an entry whose smallest possible distance to
// the cell exceeds the largest distance of the best entry cannot win or tie
// at any point of the cell. A lookup then compares only the few candidates
// of its cell (a few for 256 entries; building the cells costs about
// 10 ms for them).
#pragma once

#include "scankit/BmpFormat.h"

#include <cstdint>
#include <vector>

namespace imgtk {

class CNearestColor {
public:
    // Builds the cells for n entries (1 to 256). Returns false for n outside
    // that range; the object is then empty. vector false: the portable
    // search only (the one the vector search is tested against).
    bool Build(const PALETTEENTRY* entries, int n, bool vector = true);
    bool IsEmpty() const { return m_nEntries == 0; }
    // True when the object was built from exactly these entries.
    bool Matches(const PALETTEENTRY* entries, int n) const;

    // Components are 0 to 255.
    uint8_t Find(uint32_t r, uint32_t g, uint32_t b) const {
        const uint32_t axis = 8 - m_nCellBits;
        const uint32_t cell =
            ((r >> m_nCellBits) << (2 * axis)) | ((g >> m_nCellBits) << axis) | (b >> m_nCellBits);
        const uint32_t begin = m_cellStart[cell], end = m_cellStart[cell + 1];
        if (end - begin == 1)
            return m_candidates[begin];
        if (m_bPacked)
            return FindPacked(cell, int(r), int(g), int(b));
        return FindAmong(begin, end, int(r), int(g), int(b));
    }

private:
    uint8_t FindAmong(uint32_t begin, uint32_t end, int r, int g, int b) const;
    // The same search over a cell's packed candidates, eight at a time.
    uint8_t FindPacked(uint32_t cell, int r, int g, int b) const;

    int m_nEntries = 0;
    uint32_t m_nCellBits = 3; // cell edge 2^bits
    PALETTEENTRY m_entries[256]{};
    std::vector<uint32_t> m_cellStart; // one offset per cell into m_candidates, plus the end
    std::vector<uint8_t> m_candidates;
    // Where the processor has AVX2: each cell's candidates as
    // red | green << 8 | blue << 16 | index << 24, padded to a multiple of
    // eight with copies of the first.
    bool m_bPacked = false;
    std::vector<uint32_t> m_packedStart;
    std::vector<uint32_t> m_packed;
};

} // namespace imgtk
