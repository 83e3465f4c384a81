// A scan's set-up as a value: the register image the scan computation
// programs and the counts it derives (line sizes, resolutions, offsets,
// timing), under the names the driver has always given them. The driver
// computes a plan from a scan record (CLM9831::Plan) without changing its
// own state, and applies one (CLM9831::ApplyPlan); its scan computation
// is the two in a row.
#pragma once

#include "chipdrv/Registers.h"
#include "chipdrv/ScanParam.h"

#include <cstdint>

namespace chipdrv {

struct ScanPlan {
    // The whole register shadow as the computed scan leaves it.
    uint8_t RegShadow[reg::kShadowSize] = {};

    uint32_t nScanBPL = 0;    // bytes of one chip line
    uint32_t nScanPPL = 0;    // pixels of one chip line
    uint32_t nChannels = 3;   // colour channels of the scan
    uint32_t nLineLength = 0; // sensor line length in pixel clocks
    uint16_t nStepSize = 0;

    ScanParam LastParam;        // the record the plan was computed from
    uint8_t nBitsPerSample = 8; // 1, 8 or 14
    uint8_t nPixelPacking = 1;  // pixels per byte of the chip's data
    uint32_t nDesiredPPL = 0;   // pixels per line the caller gets
    uint32_t nDesiredLines = 0; // lines the caller gets
    uint32_t nDesiredBPL = 0;   // bytes per line of the caller's lines
    uint32_t nScanLines = 0;    // lines the chip scans, with the colour alignment lines
    uint32_t dwTotalBytes = 0;  // nScanLines x nScanBPL
    uint16_t nYResDesired = 0;  // requested hardware Y resolution
    uint16_t nYResActual = 0;   // Y resolution the motor achieves
    double dLineOffset[3] = {}; // red, green, blue row offsets in scanned lines
    double dYScale = 1.0;       // nYResActual / nYResDesired
    uint8_t nITA = 0;           // integration-time adjust (register 0x19)
    uint32_t nXferRate = 0;     // USB transfer rate, bytes per second
    double dHDiv = 6.0;         // horizontal resolution divider
    uint8_t nSampleLayout = 3;
    double dMclkDiv = 1.0;
};

} // namespace chipdrv
