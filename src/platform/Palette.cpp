/*
 * Copies a logical palette's colours into an object of its own, then answers nearest-colour
 * queries by scanning that copy.
 */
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
    // The entries are copied, so the caller may free logPal afterwards.
    pal->m_entries.assign(e, e + logPal->palNumEntries);
    return pal;
}

uint32_t Palette::GetNearestPaletteIndex(uint32_t colorRef) const {
    // NearestEntry would give 0 here, which looks like a real index.
    if (m_entries.empty())
        return kInvalidColorIndex;
    // Red is the low byte: 0x00FF8000 splits into r 0, g 128, b 255.
    return NearestEntry(
        m_entries.data(), static_cast<uint32_t>(m_entries.size()), [](uint32_t k) { return k; },
        int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

} // namespace platform
