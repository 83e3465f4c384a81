// A byte lookup table widened to pairs of bytes: one 16-bit lookup maps
// two bytes at once, which halves the table reads of a long run. Built from
// a 256-entry table (128 KiB, so only worth it for large blocks) and kept
// while that table stays the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imgtk {

class CPairLut {
public:
    // Runs shorter than this use the byte table directly: building the
    // pair table costs about as much as mapping this many bytes.
    static constexpr size_t kWorthBytes = 256 * 1024;

    // Makes the pair table match lut (rebuilt only when lut changed);
    // false when it cannot be allocated.
    bool Prepare(const uint8_t* lut);
    // p[i] = lut[p[i]] for n bytes, for the lut of the last Prepare.
    void Apply(uint8_t* p, size_t n) const;

private:
    std::unique_ptr<uint16_t[]> m_pPairs;
    uint8_t m_Source[256] = {};
};

} // namespace imgtk
