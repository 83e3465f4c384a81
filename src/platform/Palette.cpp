#include "platform/Palette.h"

#include <new>

namespace platform {

std::unique_ptr<Palette> Palette::Create(const imgtk::LOGPALETTE* logPal) {
    if (logPal == nullptr || logPal->palVersion != imgtk::kLogPaletteVersion ||
        logPal->palNumEntries == 0)
        return nullptr;
    std::unique_ptr<Palette> pal(new (std::nothrow) Palette);
    if (!pal)
        return nullptr;
    const imgtk::PALETTEENTRY* e = imgtk::PaletteEntries(logPal);
    pal->m_entries.assign(e, e + logPal->palNumEntries);
    return pal;
}

uint32_t Palette::GetNearestPaletteIndex(uint32_t colorRef) const {
    if (m_entries.empty())
        return kInvalidColorIndex;
    const int r = colorRef & 0xFF;
    const int g = (colorRef >> 8) & 0xFF;
    const int b = (colorRef >> 16) & 0xFF;
    uint32_t best = 0;
    int bestDist = 1 << 30;
    for (uint32_t i = 0; i < m_entries.size(); ++i) {
        const int dr = m_entries[i].peRed - r;
        const int dg = m_entries[i].peGreen - g;
        const int db = m_entries[i].peBlue - b;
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

} // namespace platform
