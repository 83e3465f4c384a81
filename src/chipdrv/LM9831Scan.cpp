// A user scan: scan start (calibration, the scan's registers, gamma and
// shading tables, the carriage to the area, the chip started), block reads
// of the caller and scan end.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"

#include "chipdrv/LM9832.h"
#include "scankit/Dib.h"
#include "scankit/ImgFunc.h"
#include "scankit/sc.h"
#include "scankit/sh.h"
#include "transport/USBInterface.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace chipdrv {

namespace {

constexpr const char* kScannerInfo = "Scanner Info";
constexpr const char* kCalibration = kSectionCalibration;
// The carriage stops this many steps before the area and the chip steps
// the rest at the scan speed, so the area starts with the motor running.
constexpr uint16_t kStartRunUp = 50;
constexpr int32_t kDefaultTestPauseLimit = 128;
// Line buffer: lines of the first request plus headroom, per colour row.
constexpr uint32_t kBufferSpareLines = 15;
// A raw area must hold the lines a batch carries over and some new ones,
// or a scan could never move on.
constexpr uint32_t kMinNewLines = 32;

} // namespace

int32_t CLM9831::CalcDeliveredScanInfo(const ScanRequest& request, imgtk::CDib* bitmap) {
    if (m_nChipType != 2 || m_nImageOutDepth != 2)
        return CalcScanInfo(request, bitmap, 0);
    // The image of 8-bit samples first, then the 14-bit scan itself (its
    // bitmap is not handed out).
    m_nImageOutDepth = 0;
    const int32_t described = CalcScanInfo(request, bitmap, 0);
    m_nImageOutDepth = 2;
    imgtk::CDib scratch;
    return described && CalcScanInfo(request, &scratch, 0) ? 1 : 0;
}

void CLM9831::FreeLineBuffer() {
    m_LineBuf.Free();
    m_pPendingLine = nullptr;
    m_nPendingLines = 0;
}

int32_t CLM9831::ScanInit(const ScanRequest& request, imgtk::CDib* bitmap, int32_t* lineOrder,
                          int32_t park) {
    return StartUserScan(request, bitmap, lineOrder, park);
}

int32_t CLM9831::PreviewInit(const ScanRequest& request, imgtk::CDib* bitmap, int32_t* lineOrder,
                             int32_t park) {
    const ScanMotion own = ModelMotion();
    const ScanMotion preview = ScanMotion::Preview(own, ModelSettings());
    m_PreviewMotion = preview;
    // Every register image of the start carries the stepper drive: the
    // calibration's scans, the moves and the scan itself.
    m_RegShadow[reg::kStepperPwmDuty] = preview.nPwmDuty;
    m_RegShadow[reg::kStepperPwmFrequency] = preview.nPwmFreq;
    const int32_t result = ScanInit(request, bitmap, lineOrder, park);
    // The chip keeps the preview's drive for its scan; the next start has
    // the model's.
    m_PreviewMotion.reset();
    m_RegShadow[reg::kStepperPwmDuty] = own.nPwmDuty;
    m_RegShadow[reg::kStepperPwmFrequency] = own.nPwmFreq;
    return result;
}

int32_t CLM9831::StartUserScan(const ScanRequest& request, imgtk::CDib* bitmap, int32_t* lineOrder,
                               int32_t park) {
    LogMessage(0, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> ScanInit");
    // A scan the caller never ended is over, and ends as a cancel does: the
    // chip stops and the fast feed comes back. Only forgotten, the chip
    // would go on scanning, refuse this start as busy, and no later scan
    // end would stop it.
    if (m_bScanStarted)
        ScanEnd();
    // A cancel meant for an earlier scan does not end this one.
    transport::CUSBInterface::Instance().ClearCancel();
    BeginScanCall();
    m_bParkFailed = 0;
    FreeLineBuffer();
    // A request the computation refuses never reaches the chip: check it
    // before the first access.
    if (!CalcScanInfo(request, nullptr, 1)) {
        FailScan(SH_SCAN_BAD_REQUEST);
        return 0;
    }
    // An empty area (zero, inverted or wholly off the glass) has nothing to
    // scan: refused here, before the calibration's transfers.
    if (m_nDesiredPPL == 0 || m_nDesiredLines == 0) {
        LogMessage(0, "CLM9831::ScanInit: empty scan area");
        FailScan(SH_SCAN_BAD_REQUEST);
        return 0;
    }
    m_nScanState = 3;
    // The last scan's carriage may still be parking, at the fast feed of
    // that scan, which is no faster than the scan speed.
    if (!IsScannerReady(TravelTimeoutMs(m_ScannerInfo.dBedLength, MotionInfo().dMaxScanSpeed)))
        return 0;
    if (!IsScannerHot() && !MotorMoveHome(0, 1))
        return 0;
    if (!CalcScanInfo(request, bitmap, 1))
        return 0;
    if (!ResetFifo(1))
        return 0;

    // The stored results of the last calibration are its starting values.
    static constexpr const char* kAdcKeys[6] = {"ROffset", "GOffset", "BOffset",
                                                "RGain",   "GGain",   "BGain"};
    for (int i = 0; i < 6; ++i)
        m_RegShadow[reg::kAdcOffsetRed + i] =
            static_cast<uint8_t>(SettingInt(kCalibration, kAdcKeys[i], 0));
    if (!RunCalibration(0))
        return 0;
    // The calibration's last scan parks without waiting. The carriage must
    // be home before the move to the area counts from there: a carriage
    // that never arrives would start the scan anywhere on the bed.
    if (!MotorMoveHome(0, 1) ||
        !IsScannerReady(TravelTimeoutMs(m_ScannerInfo.dBedLength, MotionInfo().dMaxScanSpeed))) {
        LogMessage(0, "CLM9831::ScanInit: the carriage did not return home");
        return 0;
    }
    m_nScanState = 3;

    // The calibration's own scans left their record as m_LastParam; the
    // motor switch and the reverse steps are those of the user's scan.
    if (!CalcScanInfo(request, nullptr, 0))
        return 0;
    m_RegShadow[reg::kMotorControl] =
        reg::Deposit(m_RegShadow[reg::kMotorControl], reg::kMotorEnable,
                     m_LastParam.bMotorOn ? reg::kMotorEnable : 0);
    m_RegShadow[reg::kReverseSteps] = static_cast<uint8_t>(
        ComputeReverseSteps(m_LastParam.nSampleType, m_LastParam.wYRes, m_szIniFile));
    m_bPadLines = request.bPadLines;
    if (!CalcDeliveredScanInfo(request, bitmap)) {
        LogMessage(0, "CLM9831::calcInfo fail");
        return 0;
    }
    MatchMotorPitch();
    m_RegShadow[reg::kMemoryConfig] = m_ScannerInfo.wRamSize == reg::kLargeRamKb
                                          ? reg::kMemoryConfigUserScanLargeRam
                                          : reg::kMemoryConfigUserScanSmallRam;

    // To just before the area; the chip steps the last stretch itself.
    const uint16_t runUp = request.fTop >= 0 ? kStartRunUp : 0;
    const int32_t sts = reg::Get16(m_RegShadow, reg::kStartOfScan);
    const int32_t t = std::max(0, sts - runUp);
    // No move at all without a distance: an uncounted forward move would
    // run to the far end.
    if (t > 0)
        MoveChasis(0, double(t) / std::max<uint16_t>(1, m_ScannerInfo.wStepsPerInch), -1);

    m_nSavedFastFeed[0] = m_RegShadow[reg::kFastFeedStepSize];
    m_nSavedFastFeed[1] = m_RegShadow[reg::kFastFeedStepSize + 1];
    m_bFastFeedSaved = 1;
    m_RegShadow[reg::kFastFeedStepSize] = m_RegShadow[reg::kStepSize];
    m_RegShadow[reg::kFastFeedStepSize + 1] = m_RegShadow[reg::kStepSize + 1];
    reg::Put16(m_RegShadow, reg::kStartOfScan, runUp);

    if (m_nTestStartStop) {
        const int32_t limit = SettingInt(kScannerInfo, "SS_PauseLimit", kDefaultTestPauseLimit);
        if (limit < m_RegShadow[reg::kPauseLimit])
            m_RegShadow[reg::kPauseLimit] = static_cast<uint8_t>(std::max(0, limit));
    }

    if (!ResetFifo(1) ||
        !SC_BulkOut(reg::kImageFirst, &m_RegShadow[reg::kImageFirst], reg::kScanImageCount, 1) ||
        !WriteRegister(reg::kCommand, reg::kCmdStop) ||
        !LoadGammaMap(m_LastParam.nSampleType, m_LastParam.byThreshold, 3, 0, 0, 0, 1.0))
        return 0;

    // Two bytes a pixel; never more than the tables hold.
    const auto length =
        static_cast<uint16_t>(std::min<uint64_t>(2ull * m_nScanPPL, kShadingTableSize));
    for (int ch = 0; ch < 3; ++ch) {
        if (!WriteChipMemory(reg::kBankWhite, ch, m_WhiteTable[ch], length))
            return 0;
    }
    for (int ch = 0; ch < 3; ++ch) {
        if (!WriteChipMemory(reg::kBankDark, ch, m_DarkTable[ch], length))
            return 0;
    }

    m_bScanStarted = 1;
    if (!StartScan(park)) {
        ScanEnd();
        return 0;
    }
    if (lineOrder)
        *lineOrder = 1;
    return 1;
}

uint32_t CLM9831::LinesToDeliver(int16_t lines) {
    if (!m_bScanStarted || lines <= 0 || m_nScanBPL == 0 || m_nDesiredBPL == 0)
        return 0;
    if (m_LineBuf.Empty()) {
        // Sized by the first request (no more than the scan has lines).
        const uint64_t n =
            std::min<uint64_t>(uint64_t(lines), std::max<uint32_t>(1, m_nDesiredLines));
        const bool colour = m_LastParam.nSampleType == kSampleColor;
        const bool wide = m_nImageOutDepth == 1 || m_nImageOutDepth == 2;
        const uint64_t f = (colour ? 3 : 1) * (wide ? 2 : 1);
        const uint64_t e = m_nTestStartStop ? 0 : kBufferSpareLines;
        uint64_t size = uint64_t(m_nScanBPL) * f * (n + kBufferSpareLines + e);
        const uint64_t least =
            uint64_t(m_nScanBPL) * (CarriedLines(ScanLineLayout(false)) + kMinNewLines);
        size = std::max(size, least);
        // Output lines are written over consumed raw lines; when the scan
        // makes more output lines than it reads raw lines, they would catch
        // up with the raw lines still to convert within one batch. The
        // headroom keeps them apart.
        const double s = ScanLineLayout(false).yScale;
        const double gain = s > 0.0 ? double(m_nDesiredBPL) - s * m_nScanBPL : 0.0;
        uint64_t headroom = uint64_t(m_nDesiredBPL) + m_nScanBPL;
        if (gain > 0.0)
            headroom += static_cast<uint64_t>(std::ceil(double(size) / m_nScanBPL / s * gain));
        size += headroom;
        if (!m_LineBuf.Allocate(size)) {
            FailScan(SH_SCAN_NO_MEMORY);
            return 0;
        }
        m_nHeadroom = static_cast<uint32_t>(headroom);
        m_pPendingLine = m_LineBuf.Data();
    }
    const uint32_t fit = m_LineBuf.Size() / m_nScanBPL;
    const uint32_t left =
        m_nDesiredLines > m_nDeliveredLines ? m_nDesiredLines - m_nDeliveredLines : 0;
    return std::min({static_cast<uint32_t>(lines), fit, left});
}

int32_t CLM9831::ScanBlock(uint8_t* buffer, int16_t lines, bool wide, bool reduce) {
    if (!buffer)
        return 0;
    const uint32_t n = LinesToDeliver(lines);
    if (n == 0)
        return 0;
    transport::CUSBInterface& usb = transport::CUSBInterface::Instance();
    if (usb.CancelPending()) {
        FailScan(SH_SCAN_CANCELLED);
        return 0;
    }
    uint32_t bytes = n * m_nDesiredBPL;
    // Only the block read is cancellable: the register traffic of scan
    // start and end must run whole, or the carriage would be left moving.
    usb.SetCancelWindow(true);
    const bool read =
        wide ? GetImageBlock14To8Bit(buffer, &bytes, reduce ? 1 : 0) : GetLines(buffer, &bytes);
    usb.SetCancelWindow(false);
    if (!read)
        return 0;
    const uint32_t got = bytes / m_nDesiredBPL;
    int32_t stride = static_cast<int32_t>(m_nPaddedBPL);
    int32_t lineBytes = static_cast<int32_t>(m_nUnpaddedBPL);
    if (reduce) {
        // The reduced lines are what the caller's bitmap describes.
        lineBytes =
            static_cast<int32_t>((m_LastParam.nSampleType == kSampleColor ? 3 : 1) * m_nDesiredPPL);
        stride = imgtk::CDib::StrideOf(lineBytes);
    } else if (wide) {
        LogMessage(0, "retruned line to user = %d\n", static_cast<int>(got));
    }
    if (m_bPadLines &&
        !imgtk::CImgFunc::WordAlign(buffer, static_cast<int32_t>(got), stride, lineBytes))
        return 0;
    return static_cast<int32_t>(got);
}

int32_t CLM9831::Scan(uint8_t* buffer, int16_t lines) {
    return ScanBlock(buffer, lines, false, false);
}

void CLM9831::RestoreFastFeed() {
    if (!m_bFastFeedSaved)
        return;
    m_RegShadow[reg::kFastFeedStepSize] = m_nSavedFastFeed[0];
    m_RegShadow[reg::kFastFeedStepSize + 1] = m_nSavedFastFeed[1];
    m_bFastFeedSaved = 0;
    // One-colour layouts set up their fast move before every move anyway.
    if (m_nSampleLayout == 3)
        SC_BulkOut(reg::kFastFeedStepSize, &m_RegShadow[reg::kFastFeedStepSize], 2, 1);
}

int32_t CLM9831::ScanEnd() {
    RestoreFastFeed();
    // Only a chip this scan started is stopped; a calibration pass leaves
    // the state at 3 without a running chip.
    int32_t result = m_bScanStarted && m_nScanState != 0 ? StopScan() : 1;
    // The chip was stopped at the last line, where the park failed: the
    // scan did not end cleanly although its image is whole.
    if (m_bScanStarted && m_bParkFailed) {
        result = 0;
        if (m_nScanFailure == SH_SCAN_OK) {
            m_nScanFailure = SH_SCAN_PARK_FAILED;
            m_nScanFailureTransfer = m_nParkFailureTransfer;
        }
    }
    m_bParkFailed = 0;
    m_bScanStarted = 0;
    m_nTestStartStop = 0;
    m_bLinearScan = 0;
    FreeLineBuffer();
    transport::CUSBInterface::Instance().ClearCancel();
    LogMessage(1, "CLM9831::ScanEnd");
    return result;
}

void CLM9831::CancelScan() {
    transport::CUSBInterface::Instance().Cancel();
}

// --- LM9832 ------------------------------------------------------------------------

int32_t CLM9832::ScanInit14Bit(const ScanRequest& request, imgtk::CDib* bitmap, int32_t* lineOrder,
                               int32_t park) {
    // The scan start of both chips already describes the reduced image at
    // output depth 2.
    return StartUserScan(request, bitmap, lineOrder, park);
}

int32_t CLM9831::GetImageBlock14To8Bit(uint8_t* buffer, uint32_t* bytes, int32_t reduce) {
    LogMessage(0, "CLM9832::GetImageBlock14To8Bit()");
    return DeliverLines(buffer, bytes, true, reduce != 0);
}

int32_t CLM9832::Scan(uint8_t* buffer, int16_t lines) {
    // 8-bit samples and line art take the LM9831's delivery.
    if ((m_nImageOutDepth != 1 && m_nImageOutDepth != 2) ||
        m_LastParam.nSampleType == kSampleLineArt)
        return CLM9831::Scan(buffer, lines);
    return ScanBlock(buffer, lines, true, m_nImageOutDepth == 2);
}

} // namespace chipdrv
