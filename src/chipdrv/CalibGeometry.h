// The line geometry record the scan set-up hands to the calibration
// snapshot: the pixels and bytes of one line, once for the lines the chip
// scans and once for the image the caller gets. Packed: a leading byte, then
// three 32-bit values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipdrv {

#pragma pack(push, 1)
struct CalibGeometry {
    uint8_t byKind = 0;      // not used by the snapshot
    uint32_t dwPixels = 0;   // pixels per line
    uint32_t dwBytes = 0;    // bytes per line
    uint32_t dwReserved = 0; // not used by the snapshot
};
#pragma pack(pop)

static_assert(sizeof(CalibGeometry) == 13, "CalibGeometry is 13 bytes");
static_assert(offsetof(CalibGeometry, dwPixels) == 1);
static_assert(offsetof(CalibGeometry, dwBytes) == 5);
static_assert(offsetof(CalibGeometry, dwReserved) == 9);

} // namespace chipdrv
