// The model's scanner information ("Scanner Info" settings) that the
// driver's own computations use; reached as one record through
// GetScannerInfo.
#pragma once

#include <cstdint>

namespace chipdrv {

// Optical pixels at the end of the sensor (of nTotalPixels) that a pixel
// window is kept clear of.
constexpr int32_t kSensorEndMargin = 20;

struct ScannerInfo {
    uint32_t dwCrystalFreq = 48000000; // Hz
    uint16_t wOpticalRes = 600;        // dpi
    double dBedWidth = 8.5;            // inches: Image_Pixel_Width / optical resolution
    double dBedLength = 11.7;          // inches
    uint16_t wStepsPerInch = 600;      // motor steps
    double dMaxMoveSpeed = 1.0;        // inches per second
    double dMaxScanSpeed = 1.0;        // inches per second
    uint16_t wXStart = 0;              // optical pixels
    int16_t nYStart = 0;               // motor steps
    int32_t nTotalPixels = 5410;       // sensor pixels per line
    uint16_t wRamSize = 512;           // KB of scanner buffer memory
};

} // namespace chipdrv
