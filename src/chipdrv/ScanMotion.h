// How the carriage moves for one scan start: the speeds the motor is driven
// at, the stepper drive and the lamp-off wait of the offset step. A scan
// takes the model's; a preview takes its own ("FastPreview"), which holds
// for its start only, and is planned with them.
#pragma once

#include "chipdrv/ScannerInfo.h"
#include "chipdrv/Settings.h"

#include <cstdint>

namespace chipdrv {

struct ScanMotion {
    double dMaxMoveSpeed = 1.0; // inches per second
    double dMaxScanSpeed = 1.0; // inches per second
    uint8_t nPwmDuty = 15;      // stepper drive (registers 0x57, 0x56)
    uint8_t nPwmFreq = 15;
    int16_t nOffsetWait = 0; // ms after the lamp goes on; 0: the lamp's own time

    // The preview's motion: the "FastPreview" settings (speeds in
    // hundredths of an inch per second); a missing key keeps `model`'s
    // value, except the offset wait, which is 0 then.
    static ScanMotion Preview(const ScanMotion& model, const Settings& settings) {
        constexpr const char* kFastPreview = "FastPreview";
        ScanMotion m = model;
        m.dMaxScanSpeed = settings.Int(kFastPreview, "PreviewScanSpeed",
                                       static_cast<int32_t>(model.dMaxScanSpeed * 100)) *
                          0.01;
        m.dMaxMoveSpeed = settings.Int(kFastPreview, "PreviewMoveSpeed",
                                       static_cast<int32_t>(model.dMaxMoveSpeed * 100)) *
                          0.01;
        m.nPwmDuty =
            static_cast<uint8_t>(settings.Int(kFastPreview, "PWMDutyCycle", model.nPwmDuty));
        m.nPwmFreq = static_cast<uint8_t>(settings.Int(kFastPreview, "PWMFreq", model.nPwmFreq));
        m.nOffsetWait = static_cast<int16_t>(settings.Int(kFastPreview, "OffsetWait", 0));
        return m;
    }

    // The model's information with these speeds: what a plan of a scan
    // with this motion is computed from.
    ScannerInfo Apply(ScannerInfo info) const {
        info.dMaxMoveSpeed = dMaxMoveSpeed;
        info.dMaxScanSpeed = dMaxScanSpeed;
        return info;
    }
};

} // namespace chipdrv
