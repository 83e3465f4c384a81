// The driver object of the LM9832: the LM9831's driver with 14-bit samples.
// It adds no data; it replaces six operations and adds ScanInit14Bit after
// the last one of CLM9831.
#pragma once

#include "chipdrv/LM9831.h"

namespace chipdrv {

class CLM9832 : public CLM9831 {
public:
    explicit CLM9832(const char* iniFile);
    ~CLM9832() override;

    int32_t ComputeDPD() override;
    int32_t RunCalibration(int32_t unused) override;
    int16_t InitPixelDepth(int16_t imageType, ScanParam& param, int32_t calibration) override;
    int32_t Scan(uint8_t* buffer, int16_t lines) override;
    int32_t UsesGammaMap() override;

    // --- 14-bit calibration steps (output depth 1 or 2) ---------------------
    int32_t CalibrateAdcOffset14Bit(uint8_t* area, int16_t lines, int32_t unused, int16_t step);
    int32_t CalibrateAdcGain14Bit(uint8_t* area, int16_t lines, int32_t unused,
                                  const CalibrationTargets& targets, int16_t step);
    int32_t CalibrateAdcOffset14Bit2(uint8_t* area, int16_t lines, int32_t unused, int16_t step);
    int32_t CalibratteOffset14Bit(uint8_t* area, int16_t lines, int32_t unused, int16_t step);
    int32_t CalibratteShading14Bit(uint8_t* area, int16_t lines, int32_t unused,
                                   const CalibrationTargets& targets, int16_t step);

    virtual int32_t ScanInit14Bit(const ScanRequest& request, imgtk::CDib* bitmap,
                                  int32_t* lineOrder, int32_t park);
};

} // namespace chipdrv
