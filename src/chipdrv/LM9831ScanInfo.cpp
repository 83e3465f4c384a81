// Scan parameter set-up: a scan request becomes the driver's record, the
// record becomes geometry and timing in their fixed order (each step reads
// what the earlier ones set), and the image the scan will deliver is
// described as a bitmap header.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "scankit/Dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chipdrv {

namespace {

bool SameScan(const ScanParam& a, const ScanParam& b) {
    return a.nSampleType == b.nSampleType && a.wXRes == b.wXRes && a.wYRes == b.wYRes &&
           a.dwWidth == b.dwWidth && a.dwLength == b.dwLength;
}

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

int32_t CLM9831::CalcScanInfo(const ScanRequest& request, imgtk::CDib* bitmap,
                              int32_t calibration) {
    ScanParam param;
    InitPapaerSource(request.nPaperSource, param);
    const int16_t depth = InitPixelDepth(request.nImageType, param, calibration);
    AdjustDPI(request.nResolution, m_nYResOverride, param, m_szIniFile);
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
    const int32_t width = static_cast<int32_t>(std::min<uint32_t>(m_nDesiredPPL, INT32_MAX));
    const int32_t height = static_cast<int32_t>(std::min<uint32_t>(m_nDesiredLines, INT32_MAX));
    if (bitmap) {
        // The delivered image has the requested line count: line delivery
        // resamples what the motor achieved to the desired Y resolution.
        if (!bitmap->NewPixelBmp(nBit, height, width, param.wXRes, m_nYResDesired))
            return 0;
    }
    const int32_t bytes = imgtk::CDib::DataBytes(nBit, width);
    m_nUnpaddedBPL = static_cast<uint32_t>(bytes);
    m_nPaddedBPL = static_cast<uint32_t>(imgtk::CDib::StrideOf(bytes));
    return 1;
}

bool CLM9831::ScanComputable() const {
    const ScannerInfo& si = m_ScannerInfo;
    return si.wOpticalRes > 0 && si.wStepsPerInch > 0 && si.dwCrystalFreq > 0 && si.wRamSize > 0 &&
           si.nTotalPixels > kSensorEndMargin && si.nTotalPixels <= UINT16_MAX &&
           std::isfinite(si.dBedLength) && si.dBedLength > 0.0;
}

ScanPlan CLM9831::CurrentPlan() const {
    ScanPlan plan = m_Plan;
    std::memcpy(plan.RegShadow, m_RegShadow, sizeof plan.RegShadow);
    return plan;
}

void CLM9831::ApplyPlan(const ScanPlan& plan) {
    m_Plan = plan;
    std::memcpy(m_RegShadow, plan.RegShadow, sizeof m_RegShadow);
}

bool CLM9831::Plan(const ScanParam& param, ScanPlan& plan) {
    // The computation's steps work on the driver's plan and register
    // shadow; both come back as they were.
    const ScanPlan before = CurrentPlan();
    const bool ok = ComputeScan(param) != 0;
    if (ok)
        plan = CurrentPlan();
    ApplyPlan(before);
    return ok;
}

int32_t CLM9831::SetScanParam(const ScanParam& record) {
    ScanPlan plan;
    if (!Plan(record, plan))
        return 0;
    ApplyPlan(plan);
    return 1;
}

int32_t CLM9831::ComputeScan(const ScanParam& record) {
    LogMessage(0, "CLM9831::SetScanParam()");
    if (!ScanComputable()) {
        LogMessage(0, "CLM9831::SetScanParam(): scanner information cannot describe a scan");
        return 0;
    }
    ScanParam param = record;
    const ScannerInfo& si = m_ScannerInfo;
    uint8_t* r = m_RegShadow;

    ComputeHDPIDivider(param.wXRes);
    SetScanColorMode(param);

    m_nBitsPerSample = param.byBitsPerSample;
    r[reg::kColorMode] |= static_cast<uint8_t>((param.nGrayChannel << reg::kGrayChannelShift) &
                                               reg::kGrayChannelMask);
    const uint8_t mode = r[reg::kColorMode] & reg::kColorModeMask;
    m_nChannels = (mode == reg::kColorModeLineRate || mode == reg::kColorModeOther) ? 3 : 1;
    m_nYResDesired = m_nYResActual = std::max<uint16_t>(1, param.wYRes);

    ComputeDesiredInfo(param, &m_nSampleLayout, &m_nPixelPacking);
    SelectLamp(param);
    LoadSensorTiming();
    SetPixelSamplePoint(param.wXRes, m_szIniFile);
    CompScanRect(param);

    r[reg::kMemoryConfig] = si.wRamSize == reg::kLargeRamKb ? reg::kMemoryConfigScanLargeRam
                                                            : reg::kMemoryConfigScanSmallRam;
    // The register field has 7 bits.
    m_nITA = static_cast<uint8_t>(std::clamp<int32_t>(
        SettingInt("Sensor Settings", "Integration_Time_Adjust", 0), 0, reg::kItaMask));
    r[reg::kIta] = m_nITA;

    ComputeLineLength();
    ComputeStepSize(param.wYRes);
    ComputeDPD();
    if (!SameScan(param, m_LastParam))
        ComputeTransferRate();
    ComputeMCLKDivider();
    ComputeFastFeedStepSize(m_ScannerInfo);

    m_nScanLines =
        TruncClamp<uint32_t>(std::ceil(double(m_nDesiredLines) * m_nYResActual / m_nYResDesired));

    int16_t separation = 0;
    double offset = 0.0;
    ComputeLineOffset(param.nSampleType, m_nYResActual, si.wOpticalRes, m_nScanState, &separation,
                      &offset, m_szIniFile);
    // One-row scans take the gray channel's row, which trails (or leads)
    // the row the carriage position refers to; the start moves by that
    // row's distance. The colour offsets are 0 for them, so the distance is
    // the separation's own.
    const double rowOffset = param.nSampleType == kSampleColor
                                 ? offset
                                 : double(separation) * m_nYResActual / si.wOpticalRes;
    AdjustStartSteps(param.nSampleType, param.nGrayChannel, m_nYResActual, si.wStepsPerInch,
                     rowOffset, separation);

    // The rows of the three colours are apart; the lines between the first
    // and the last row's start are scanned as well.
    const double red = m_dLineOffset[0];
    const double blue = m_dLineOffset[2];
    const auto extra = static_cast<uint16_t>(
        TruncClamp<uint16_t>(std::ceil(std::max(red, blue) - std::min(red, blue))));
    const uint64_t lines = uint64_t(m_nScanLines) + extra;
    const uint64_t total = lines * m_nScanBPL;
    if (lines > UINT32_MAX || total > UINT32_MAX) {
        LogMessage(0, "CLM9831::SetScanParam(): the scan is too large");
        return 0;
    }
    m_nScanLines = static_cast<uint32_t>(lines);
    m_dwTotalBytes = static_cast<uint32_t>(total);
    LogMessage(0, "CLM9831::SetScanParam*():total bytes = %d", m_dwTotalBytes);

    CompPauseLimit();
    m_LastParam = param;
    return 1;
}

} // namespace chipdrv
