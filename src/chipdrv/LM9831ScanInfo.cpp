// Scan parameter set-up: a scan request becomes the driver's record, the
// record becomes the scan's plan (ScanPlanner.cpp), which the driver
// applies, and the image the scan will deliver is described as a bitmap
// header.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "scankit/Dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chipdrv {

namespace {

// The InitPixelDepth versions return 1, 8, 14, 24 or 42 (three 14-bit samples), and each of these
// passes.
bool IsBitmapDepth(int16_t depth) {
    switch (depth) {
    case 1:
    case 4:
    case 8:
    case 14:
    case 16:
    case 24:
    case 32:
    case 42:
        return true;
    default:
        return false;
    }
}

} // namespace

// Order matters: InitScanArea multiplies the area by the resolutions that AdjustDPI stores in
// param. With calibration nonzero, line art is set up as gray. A null bitmap is allowed and skips
// only the image description.
int32_t CLM9831::CalcScanInfo(const ScanRequest& request, imgtk::CDib* bitmap,
                              int32_t calibration) {
    ScanParam param;
    InitPapaerSource(request.nPaperSource, param);
    const int16_t depth = InitPixelDepth(request.nImageType, param, calibration);
    AdjustDPI(request.nResolution, m_nYResOverride, param, m_szIniFile);
    // Takes the requested resolution, not the rounded one: a colour request of 180 scans at 200
    // but does not pick up PWM_200.
    AdjustPWM(request.nImageType, request.nResolution, m_szIniFile);
    InitScanArea(request, param);
    InitGrayChannel(request.nImageChannel, param);
    InitOther(request, param);
    if (!SetScanParam(param))
        return 0;

    m_nUnpaddedBPL = 0;
    m_nPaddedBPL = 0;
    if (!IsBitmapDepth(depth))
        return 1;
    const auto nBit = static_cast<uint16_t>(depth);
    // Clamped before the cast, since a count above INT32_MAX would turn negative.
    const int32_t width = static_cast<int32_t>(std::min<uint32_t>(m_nDesiredPPL, INT32_MAX));
    const int32_t height = static_cast<int32_t>(std::min<uint32_t>(m_nDesiredLines, INT32_MAX));
    if (bitmap) {
        // The delivered image has the requested line count: line delivery
        // resamples what the motor achieved to the desired Y resolution.
        if (!bitmap->NewPixelBmp(nBit, height, width, param.wXRes, m_nYResDesired))
            return 0;
    }
    // ScanBlock later hands these two to WordAlign as line length and stride, so they must
    // describe the same image as the bitmap.
    const int32_t bytes = imgtk::CDib::DataBytes(nBit, width);
    m_nUnpaddedBPL = static_cast<uint32_t>(bytes);
    m_nPaddedBPL = static_cast<uint32_t>(imgtk::CDib::StrideOf(bytes));
    return 1;
}

PlanStart CLM9831::StartOfPlan() const {
    PlanStart start;
    start.from = m_Plan;
    start.scanState = m_nScanState;
    start.chip = m_Chip;
    return start;
}

// Returns a plan without applying it. Without a probe plan, planning goes on with no measured
// rate.
std::optional<ScanPlan> CLM9831::PlanScan(const ScanParam& record) {
    const Settings settings = ModelSettings();
    const ScannerInfo info = MotionInfo();
    PlanStart start = StartOfPlan();
    if (NeedsRateMeasurement(record, settings, m_Plan)) {
        if (const std::optional<ScanPlan> probe = RateProbe(record, info, settings, start))
            start.measuredRate = ComputeTransferRate(*probe);
    }
    return Plan(record, info, settings, start, PlanLogOrNone());
}

// A record that yields no plan is refused with 0 and ApplyPlan is not reached.
int32_t CLM9831::SetScanParam(const ScanParam& record) {
    const std::optional<ScanPlan> plan = PlanScan(record);
    if (!plan)
        return 0;
    ApplyPlan(*plan);
    return 1;
}

// Drive values come from the shadow registers, so PreviewInit must call this before writing the
// preview's values there; it restores them from this copy afterwards.
ScanMotion CLM9831::ModelMotion() const {
    ScanMotion m;
    m.dMaxMoveSpeed = m_ScannerInfo.dMaxMoveSpeed;
    m.dMaxScanSpeed = m_ScannerInfo.dMaxScanSpeed;
    m.nPwmDuty = m_RegShadow[reg::kStepperPwmDuty];
    m.nPwmFreq = m_RegShadow[reg::kStepperPwmFrequency];
    m.nOffsetWait = m_nOffsetWait;
    return m;
}

// The preview's limits apply only while PreviewInit holds m_PreviewMotion; m_ScannerInfo keeps the
// model's own.
ScannerInfo CLM9831::MotionInfo() const {
    return m_PreviewMotion ? m_PreviewMotion->Apply(m_ScannerInfo) : m_ScannerInfo;
}

int16_t CLM9831::OffsetWait() const {
    return m_PreviewMotion ? m_PreviewMotion->nOffsetWait : m_nOffsetWait;
}

// A null iniFile selects the driver's own settings file.
ScanPlanner CLM9831::Planner(const char* iniFile) {
    return ScanPlanner(m_Plan, MotionInfo(), Settings(iniFile ? iniFile : m_szIniFile),
                       m_nScanState, m_Chip, PlanLogOrNone());
}

} // namespace chipdrv
