// What an image writer is told about the page before the first line.
//
// Lines reach every writer in one layout, whatever the file format wants:
// top line first; colour pixels red, green, blue; 16-bit samples as host
// order words using the full 0..65535 range; 1-bit lines packed most
// significant bit first with 1 = white (0 = black), the way a bilevel
// gray image reads. Samples are sRGB-encoded unless `linear` says
// otherwise. Each writer converts from this layout as its format
// asks (PBM's 1 = black, BMP's bottom-up blue-first rows, PNG's big-endian
// words), so the front end has one line layout to produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace imageio {

struct ImageLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 1;      // 1 gray or bilevel, 3 colour
    int bitsPerSample = 8; // 1 (gray only), 8 or 16
    // Bits of each 16-bit sample that carry information (14 for a 14-bit
    // sensor path); formats with a field for it record it. 0: all.
    int significantBits = 0;
    double xDpi = 0; // 0: unknown, nothing is recorded
    double yDpi = 0;
    // Gray and colour samples are sRGB-encoded unless they are linear in
    // light (raw sensor samples); the file says which (its ICC profile).
    bool linear = false;

    // Bytes of one line in the writers' input layout.
    size_t RowBytes() const { return (size_t(width) * channels * bitsPerSample + 7) / 8; }
};

// The host-order 16-bit words of a row (n bytes) as big-endian words, the
// order PNG and PNM store.
inline void WordsToBigEndian(const uint8_t* row, size_t n, uint8_t* out) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint16_t v;
        std::memcpy(&v, row + i, 2);
        out[i] = static_cast<uint8_t>(v >> 8);
        out[i + 1] = static_cast<uint8_t>(v);
    }
}

} // namespace imageio
