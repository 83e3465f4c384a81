// The platform's palette object: a fixed set of colours made from a
// logical palette, and the nearest-colour lookup of the colour reducers.
#pragma once

#include "platform/Export.h"
#include "scankit/BmpFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// COLORREF layout: 0x00BBGGRR.
constexpr uint32_t RgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}
// Result of a lookup in a palette without entries.
constexpr uint32_t kInvalidColorIndex = 0xFFFFFFFF;

// The nearest-colour measure of every palette lookup: among the `count`
// entries entries[indexOf(0)], entries[indexOf(1)], ... (in ascending index
// order), the one nearest to (r, g, b) by squared RGB distance; the first
// (lowest index) wins a tie. Returns its index.
template <typename IndexOf>
inline uint32_t NearestEntry(const imgtk::PALETTEENTRY* entries, uint32_t count, IndexOf indexOf,
                             int r, int g, int b) {
    uint32_t best = count > 0 ? indexOf(0) : 0;
    int bestDist = 1 << 30;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = indexOf(k);
        const int dr = entries[i].peRed - r;
        const int dg = entries[i].peGreen - g;
        const int db = entries[i].peBlue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return best;
}

class SCANPLATFORM_API Palette {
public:
    // A palette object holding the entries of `logPal`; null when logPal is
    // null, its version is not 0x300 or it has no entries.
    static std::unique_ptr<Palette> Create(const imgtk::LOGPALETTE* logPal);

    // Index of the entry nearest to the colour (squared distance in RGB; the
    // lowest index wins a tie).
    uint32_t GetNearestPaletteIndex(uint32_t colorRef) const;
    uint16_t GetEntryCount() const { return static_cast<uint16_t>(m_entries.size()); }
    const imgtk::PALETTEENTRY* GetEntries() const { return m_entries.data(); }

private:
    Palette() = default;
    std::vector<imgtk::PALETTEENTRY> m_entries;
};

} // namespace platform
