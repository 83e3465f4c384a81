// The scan request of the hardware interface: the first 51 bytes of every
// request a front end passes (packed, little-endian). The driver reads only
// these bytes; the fields marked as carried are passed along untouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chipdrv {

// Image types of a request.
constexpr int16_t kImageColor = 0;
constexpr int16_t kImageGray = 1;
constexpr int16_t kImageLineArt = 2;
constexpr int16_t kImageHalftone = 3;

// Image channels of a request.
constexpr int16_t kChannelTrueGray = 0;
constexpr int16_t kChannelRed = 1;
constexpr int16_t kChannelGreen = 2;
constexpr int16_t kChannelBlue = 3;

constexpr uint32_t kScanRequestSize = 51;

#pragma pack(push, 1)
struct ScanRequest {
    int32_t bPadLines;       // nonzero: output lines padded to a multiple of 4 bytes
    int32_t bLampOn;         //
    int32_t bMotorOn;        //
    float fReserved12;       // carried
    int16_t nImageType;      // kImageColor .. kImageHalftone
    int16_t nResolution;     // dpi
    uint16_t wReserved20[4]; // carried
    int16_t nPaperSource;    // 0..4: index into the capability record's windows
    int16_t nImageChannel;   // kChannelTrueGray .. kChannelBlue
    uint8_t byThreshold;     // black-and-white threshold
    uint16_t wReserved33;    // carried
    float fLeft;             // inches
    float fTop;              // inches; negative: the scanner's own start position
    float fRight;            // inches
    float fBottom;           // inches
};
#pragma pack(pop)

static_assert(sizeof(ScanRequest) == kScanRequestSize, "ScanRequest is 51 bytes");
static_assert(offsetof(ScanRequest, bPadLines) == 0);
static_assert(offsetof(ScanRequest, bLampOn) == 4);
static_assert(offsetof(ScanRequest, bMotorOn) == 8);
static_assert(offsetof(ScanRequest, fReserved12) == 12);
static_assert(offsetof(ScanRequest, nImageType) == 16);
static_assert(offsetof(ScanRequest, nResolution) == 18);
static_assert(offsetof(ScanRequest, wReserved20) == 20);
static_assert(offsetof(ScanRequest, nPaperSource) == 28);
static_assert(offsetof(ScanRequest, nImageChannel) == 30);
static_assert(offsetof(ScanRequest, byThreshold) == 32);
static_assert(offsetof(ScanRequest, wReserved33) == 33);
static_assert(offsetof(ScanRequest, fLeft) == 35);
static_assert(offsetof(ScanRequest, fTop) == 39);
static_assert(offsetof(ScanRequest, fRight) == 43);
static_assert(offsetof(ScanRequest, fBottom) == 47);

} // namespace chipdrv
