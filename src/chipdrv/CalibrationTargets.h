// The white level wanted per colour, in 14-bit units (0..16383): the ADC
// gain step aims the brightest pixel just below it, the shading step scales
// every pixel to it.
#pragma once

#include <cstdint>

namespace chipdrv {

struct CalibrationTargets {
    uint32_t dwRed = 16000;
    uint32_t dwGreen = 16000;
    uint32_t dwBlue = 16000;

    uint32_t Of(int channel) const {
        return channel == 0 ? dwRed : channel == 1 ? dwGreen : dwBlue;
    }
};

} // namespace chipdrv
