// Exact nearest-colour search over a small palette, fast enough for whole
// images.
//
// The measure is the platform palette's: squared distance in RGB, the
// lowest index winning a tie, so every answer equals
// platform::Palette::GetNearestPaletteIndex for the same entries. The RGB
// cube is cut into 32 x 32 x 32 cells; each cell keeps the entries that can
// be nearest anywhere in it, so a lookup compares only those (one to three
// for most cells of 256 entries). Two rules drop an entry from a box of
// colours, and neither can drop the winner of any colour in it:
// - its smallest possible distance to the box exceeds the largest
//   distance of another entry;
// - another entry is nearer at every colour of the box, or as near with
//   the lower index: the difference of two squared distances is affine in
//   the colour, so its smallest value over the box is at a corner.
// The cube is halved down to the cells, each box starting from the entries
// its parent kept; building the cells of 256 entries takes about 10 ms.
#pragma once

#include "scankit/BmpFormat.h"

#include <cstddef>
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
        const uint32_t cell =
            (r >> kCellBits) << (2 * kAxisBits) | (g >> kCellBits) << kAxisBits | (b >> kCellBits);
        return FindAmong(m_cellInfo[cell], int(r), int(g), int(b));
    }

    // The entries nearest to width pixels of bpp (3 or 4) bytes each, blue,
    // green and red first, into out[0 .. width). out may be the pixels' own
    // memory when it does not start after them: each pixel is read before
    // its index is stored. With AVX2 eight pixels are searched at once.
    void FindRow(const uint8_t* pixels, size_t bpp, size_t width, uint8_t* out) const;

    // Find remembering the last colour: scanned images have long runs of
    // one colour.
    struct Memo {
        const CNearestColor& nearest;
        uint32_t lastKey = 0xFFFFFFFF;
        uint8_t lastIndex = 0;
        uint8_t operator()(uint32_t r, uint32_t g, uint32_t b) {
            const uint32_t key = r << 16 | g << 8 | b;
            if (key != lastKey) {
                lastKey = key;
                lastIndex = nearest.Find(r, g, b);
            }
            return lastIndex;
        }
    };

private:
    static constexpr uint32_t kCellBits = 3;             // cell edge 8
    static constexpr uint32_t kAxisBits = 8 - kCellBits; // 32 cells per axis

    // Nearest among a cell's candidates (info as in m_cellInfo).
    uint8_t FindAmong(uint32_t info, int r, int g, int b) const;

    int m_nEntries = 0;
    PALETTEENTRY m_entries[256]{};
    bool m_bVector = false;
    // Per cell: offset of its first candidate in m_packed | (count - 1) << 24.
    std::vector<uint32_t> m_cellInfo;
    // Each cell's candidates in ascending index order, as
    // blue | green << 8 | red << 16 | index << 24 (the pixel's byte order).
    std::vector<uint32_t> m_packed;
};

} // namespace imgtk
