// The work behind the scan-request exports, on explicit objects: the
// default and safe requests from a capability record, the scan information
// of a request on a driver object, and the bytes-per-line table of the
// delivered image. The exports apply them to the scan port's record and
// driver.
#pragma once

#include "chipdrv/LM9831.h"
#include "chipdrv/ScannerCaps.h"
#include "scankit/sh.h"

#include <cstdint>

namespace hwapi {

// Bytes per line of `width` pixels at `bitCount`, unpadded or padded to a
// multiple of 4 bytes; 0 for a bit count outside 1, 4, 8, 14, 16, 24, 32,
// 42, for a negative width and for lines that would not fit 32 bits.
int32_t ScanBytesPerLine(uint16_t bitCount, int32_t width, bool padded);

// The default request of a capability record; 0 (request untouched) when
// the record has no resolution to measure its window with.
int32_t FillDefaultScanRequest(const chipdrv::ScannerCaps& caps, SH_ScanRequest& request);

// Clamps paper source, channel and area to the record's window; 0 when the
// record gives no default request.
int32_t ClampScanRequest(const chipdrv::ScannerCaps& caps, SH_ScanRequest& request);

// Computes the scan on the driver (calibration off): the 40-byte header
// when the image has a bitmap depth, and its padded bytes per line (0
// without a header).
int32_t ComputeScanInfo(chipdrv::CLM9831& driver, const SH_ScanRequest& request, uint8_t* header,
                        int32_t* bytesPerLine);

} // namespace hwapi
