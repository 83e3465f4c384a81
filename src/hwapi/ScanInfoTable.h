// Bytes per line of the image a scan delivers, from the bit count and
// width of its bitmap header: unpadded, or padded to a multiple of 4 bytes.
// Scan start and scan computation hand these to the caller.
#pragma once

#include <cstdint>

namespace hwapi {

// 0 for a bit count outside 1, 4, 8, 14, 16, 24, 32, 42 and for widths
// whose line would not fit 32 bits.
int32_t ScanBytesPerLine(uint16_t bitCount, int32_t width, bool padded);

} // namespace hwapi
