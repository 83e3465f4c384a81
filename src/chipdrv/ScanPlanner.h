// The steps of the scan computation, in their fixed order, on one plan:
// each reads what the earlier ones set in the plan and its register image,
// the model's information and its settings, and writes nothing else. Plan
// runs them on a plan of its own; the driver's operations of the same
// names run one step on the driver's plan.
#pragma once

#include "chipdrv/ScanParam.h"
#include "chipdrv/ScanPlan.h"
#include "chipdrv/ScannerInfo.h"
#include "chipdrv/Settings.h"

#include <cstdint>

namespace chipdrv {

class ScanPlanner {
public:
    ScanPlanner(ScanPlan& plan, const ScannerInfo& info, const Settings& settings,
                int32_t scanState, ChipFamily chip, PlanLog* log);

    // The computation up to the pipeline delay (the set-up a link
    // measurement scans with), and the rest after the transfer rate;
    // false when the scan cannot be described.
    bool Begin(ScanParam& param);
    void TransferRate(const ScanParam& param, uint32_t measured);
    bool Finish(ScanParam& param);

    // --- the steps ---------------------------------------------------------
    double HDivider(uint16_t xRes);
    void ColorMode(const ScanParam& param);
    // `layout` and `packing`: the plan's own when null.
    void DesiredInfo(const ScanParam& param, const uint8_t* layout, const uint8_t* packing);
    void SelectLamp(const ScanParam& param);
    void SensorTiming();
    void PixelSamplePoint(uint16_t xRes);
    void ScanRect(const ScanParam& param);
    uint16_t LineLength();
    uint16_t StepSize(uint16_t yRes);
    int32_t PipelineDelay();
    // The fastest clock the sensor allows, the motor off and a pause level
    // the line allows: the measurement scan's set-up.
    void ProbeSetup();
    // The divider within the sensor's, the motor's and the link's bounds;
    // may lower the actual Y resolution when the motor cannot go slow
    // enough.
    double MclkDivider();
    void MclkBounds(double* upper, double* lower, double hDiv, const ScannerInfo& info,
                    uint8_t layout, uint16_t stepSize, uint32_t lineLength);
    void AdjustMdivAndITA(double* divider, uint8_t* ita, double hDiv, double upper, double lower);
    void AdjustStepSize(uint16_t* stepSize, uint8_t ita);
    void GreenPwm(double divider);
    int32_t FastFeedStepSize(const ScannerInfo& info);
    void LineOffset(int32_t sampleType, uint16_t yRes, uint16_t opticalRes, int32_t scanState,
                    int16_t* lineSeparation, double* offset);
    void StartSteps(int32_t sampleType, int32_t grayChannel, uint16_t yRes, uint16_t stepsPerInch,
                    double offset, int16_t lineSeparation);
    uint32_t PauseLimit();

private:
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    ScanPlan& m_plan;
    uint8_t* const m_reg;
    const ScannerInfo m_info;
    const Settings m_settings;
    const int32_t m_scanState;
    const ChipFamily m_chip;
    PlanLog* const m_log;
};

} // namespace chipdrv
