// The driver's normalised scan parameter record: built afresh from a scan
// request for every scan computation, and kept by the driver as the record
// of the last computed scan.
#pragma once

#include <cstdint>

namespace chipdrv {

// Sample types of the record.
constexpr int32_t kSampleColor = 0;
constexpr int32_t kSampleGray = 1; // 8 or 14 bits
constexpr int32_t kSampleLineArt = 2;

// Gray channels of the record (the chip's channel numbers).
constexpr int32_t kGrayRed = 0;
constexpr int32_t kGrayGreen = 1;
constexpr int32_t kGrayBlue = 2;

struct ScanParam {
    int32_t bTransparency = 0; // paper source 2, 3 or 4
    int32_t nSampleType = kSampleColor;
    uint16_t wXRes = 0;          // hardware X resolution, dpi
    uint16_t wYRes = 0;          // hardware Y resolution, dpi
    double dLeft = 0.0;          // inches
    double dTop = 0.0;           // inches; 0 when the request started at the scanner's own position
    int32_t bFromWindow = 0;     // the request gave a top edge
    uint32_t dwWidth = 0;        // hardware pixels
    uint32_t dwLength = 0;       // hardware lines
    uint8_t byBitsPerSample = 0; // 1, 8 or 14
    int32_t nGrayChannel = kGrayGreen;
    uint8_t byThreshold = 0;
    int32_t bLampOn = 0;
    int32_t bMotorOn = 0;
};

} // namespace chipdrv
