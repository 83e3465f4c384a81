/*
 * Translates a run of bytes in place through a table of all 65536 byte pairs; Prepare builds that
 * table and must have returned true before Apply runs, since Apply reads it without a check.
 */
#include "imgtk/PairLut.h"

#include <cstring>
#include <new>

namespace imgtk {

bool CPairLut::Prepare(const uint8_t* lut) {
    if (m_pPairs && std::memcmp(m_Source, lut, sizeof m_Source) == 0)
        return true;
    if (!m_pPairs) {
        m_pPairs.reset(new (std::nothrow) uint16_t[65536]);
        if (!m_pPairs)
            return false;
    }
    // Copied only once the pair table exists; the compare above then recognises the same lut by
    // its content, even at another address.
    std::memcpy(m_Source, lut, sizeof m_Source);
    // Little-endian pair: the first byte is the low half.
    for (uint32_t hi = 0; hi < 256; ++hi)
        for (uint32_t lo = 0; lo < 256; ++lo)
            m_pPairs[hi << 8 | lo] = static_cast<uint16_t>(lut[lo] | lut[hi] << 8);
    return true;
}

void CPairLut::Apply(uint8_t* p, size_t n) const {
    const uint16_t* pr = m_pPairs.get();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint64_t v, w;
        std::memcpy(&v, p + i, 8);
        std::memcpy(&w, p + i + 8, 8);
        const uint64_t a = uint64_t(pr[v & 0xFFFF]) | uint64_t(pr[(v >> 16) & 0xFFFF]) << 16 |
                           uint64_t(pr[(v >> 32) & 0xFFFF]) << 32 | uint64_t(pr[v >> 48]) << 48;
        const uint64_t b = uint64_t(pr[w & 0xFFFF]) | uint64_t(pr[(w >> 16) & 0xFFFF]) << 16 |
                           uint64_t(pr[(w >> 32) & 0xFFFF]) << 32 | uint64_t(pr[w >> 48]) << 48;
        std::memcpy(p + i, &a, 8);
        std::memcpy(p + i + 8, &b, 8);
    }
    // Up to 15 bytes remain; each is looked up as a pair with high byte 0, so entry 0x0005 gives
    // lut[5] in its low half.
    for (; i < n; ++i)
        p[i] = static_cast<uint8_t>(pr[p[i]] & 0xFF);
}

} // namespace imgtk
