// The LM9832's calibration run: 8-bit samples run the LM9831 steps in
// consecutive blocks of the work area; 14-bit samples (output depth 1 or 2)
// run the 14-bit twins, which read two-byte samples, aim at 14-bit levels
// and load no gamma map (the chip bypasses it).
#include "chipdrv/LM9832.h"
#include "scankit/Dib.h"

namespace chipdrv {

int32_t CLM9832::RunCalibration(int32_t) {
    const bool colour = m_LastParam.nSampleType == kSampleColor;
    const bool gray = m_LastParam.nSampleType == kSampleGray;
    const auto pixels = static_cast<int32_t>(m_nScanPPL);
    if (m_nImageOutDepth == 0) {
        const uint16_t code = colour ? 24 : 8;
        return RunCalibrationSteps(static_cast<uint32_t>(imgtk::CDib::DataBytes(code, pixels)),
                                   true, false, false);
    }
    if (m_nImageOutDepth == 1 || m_nImageOutDepth == 2) {
        const uint16_t code = colour ? 42 : gray ? 14 : 8;
        return RunCalibrationSteps(static_cast<uint32_t>(imgtk::CDib::DataBytes(code, pixels)),
                                   false, true, false);
    }
    return 0;
}

int32_t CLM9832::CalibrateAdcOffset14Bit(uint8_t* area, int16_t lines, int32_t, int16_t step) {
    return AdcOffsetSearch(area, lines, step, true);
}

int32_t CLM9832::CalibrateAdcGain14Bit(uint8_t* area, int16_t lines, int32_t,
                                       const CalibrationTargets& targets, int16_t step) {
    return AdcGain(area, lines, targets, step, true);
}

int32_t CLM9832::CalibrateAdcOffset14Bit2(uint8_t* area, int16_t lines, int32_t, int16_t step) {
    return AdcOffsetSecond(area, lines, step, true);
}

int32_t CLM9832::CalibratteOffset14Bit(uint8_t* area, int16_t lines, int32_t, int16_t) {
    return BlackLevel(area, lines, true);
}

int32_t CLM9832::CalibratteShading14Bit(uint8_t* area, int16_t lines, int32_t,
                                        const CalibrationTargets& targets, int16_t) {
    return Shading(area, lines, targets, true);
}

} // namespace chipdrv
