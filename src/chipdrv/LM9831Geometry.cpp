// The driver's operations of the scan geometry: each runs its step of the
// scan computation (ScanPlanner.cpp) on the driver's plan. The reverse
// steps are set at the scan start, after the computation.
#include "chipdrv/LM9831.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/Settings.h"

#include <algorithm>

namespace chipdrv {

int32_t CLM9831::ComputeDesiredInfo(ScanParam& param, uint8_t* layout, uint8_t* packing) {
    Planner().DesiredInfo(param, layout, packing);
    return 1;
}

void CLM9831::SelectLamp(ScanParam& param) {
    Planner().SelectLamp(param);
}

void CLM9831::CompScanRect(ScanParam& param) {
    Planner().ScanRect(param);
}

uint16_t CLM9831::ComputeStepSize(uint16_t yRes) {
    return Planner().StepSize(yRes);
}

void CLM9831::AdjustStepSize(uint16_t* stepSize, uint8_t ita) {
    Planner().AdjustStepSize(stepSize, ita);
}

int32_t CLM9831::ComputeDPD() {
    return Planner().PipelineDelay();
}

// Same call as the CLM9831 version, so any difference between the two chips has to come from what
// Planner() supplies.
int32_t CLM9832::ComputeDPD() {
    return Planner().PipelineDelay();
}

int32_t CLM9831::ComputeFastFeedStepSize(ScannerInfo info) {
    return Planner().FastFeedStepSize(info);
}

// Leaves two results that can differ: the return value is the configured count cut to 8 bits,
// while the register shadow may hold a larger one for low resolutions. Nothing is sent to the chip
// here.
int32_t CLM9831::ComputeReverseSteps(int32_t sampleType, uint16_t yRes, const char* iniFile) {
    int32_t r = ReadSettingInt(kSectionMotor, "Steps_To_Reverse", 40, iniFile);
    // The general setting is the default for the gray one, so a model without the gray key keeps
    // its common value.
    if (sampleType == kSampleGray)
        r = ReadSettingInt(kSectionMotor, "Reverse_Step_Gray600", r, iniFile);
    const auto first = static_cast<uint8_t>(r);
    m_RegShadow[reg::kReverseSteps] = first;
    // Below 300 the shadow gets 12 more steps, but at least 63 and at most 255: a setting of 40
    // gives 63, 60 gives 72 and 250 gives 255.
    if (yRes < 300) {
        const int32_t more = r + 12;
        m_RegShadow[reg::kReverseSteps] =
            static_cast<uint8_t>(more > 63 ? std::min(more, 255) : 63);
    }
    // The count before the low-resolution increase.
    return first;
}

void CLM9831::ComputeLineOffset(int32_t sampleType, uint16_t yRes, uint16_t opticalRes,
                                int32_t scanState, int16_t* lineSeparation, double* offset,
                                const char* iniFile) {
    Planner(iniFile).LineOffset(sampleType, yRes, opticalRes, scanState, lineSeparation, offset);
}

void CLM9831::AdjustStartSteps(int32_t sampleType, int32_t grayChannel, uint16_t yRes,
                               uint16_t stepsPerInch, double offset, int16_t lineSeparation) {
    Planner().StartSteps(sampleType, grayChannel, yRes, stepsPerInch, offset, lineSeparation);
}

} // namespace chipdrv
