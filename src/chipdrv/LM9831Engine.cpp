// Scan engine control: buffer reset, start, stop, waiting for data and the
// chunked image-data reads.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"

#include "chipdrv/ConnectionSteps.h"
#include "platform/Clock.h"
#include "scankit/sc.h"
#include "scankit/sh.h"
#include "transport/USBInterface.h"

#include <algorithm>

using platform::Clock;

namespace chipdrv {

namespace {

constexpr uint32_t kStartSettleMs = 15;
constexpr uint32_t kParkDelayMs = 25;
constexpr uint32_t kDefaultReadLimitMs = 10000;

} // namespace

int32_t CLM9831::ResetFifo(int32_t mode) {
    if (mode == 0)
        return SendConnectionFifoReset(); // the connection's first access
    uint8_t saved = 0;
    if (!ReadRegister(reg::kFifoResetScratch, &saved) ||
        !WriteRegister(reg::kCommand, reg::kCmdStop) ||
        !WriteRegister(reg::kFifoResetScratch, reg::kFifoResetScratchValue) ||
        !WriteRegister(reg::kCommand, reg::kCmdFifoReset) ||
        !WriteRegister(reg::kFifoResetScratch, saved))
        return 0;
    return 1;
}

int32_t CLM9831::StartScan(int32_t park, int32_t) {
    m_dwReadbytes = 0;
    m_pPendingLine = m_LineBuf.Data();
    m_nPendingLines = 0;
    m_nDeliveredLines = 0;
    m_bParkAfterScan = park;
    if (!WriteRegister(reg::kPaperSensor, 0) || !IsScannerReady(-1) ||
        !WriteRegister(reg::kCommand, reg::kCmdScan))
        return 0;
    Clock::Sleep(kStartSettleMs);
    return 1;
}

int32_t CLM9831::StopScan() {
    if (!WriteRegister(reg::kCommand, reg::kCmdStop))
        return 0;
    if (!WriteRegister(reg::kPaperSensor, m_RegShadow[reg::kPaperSensor]))
        return 0;
    if (m_bParkAfterScan) {
        Clock::Sleep(kParkDelayMs);
        return MotorMoveHome(0, 0);
    }
    return 1;
}

int32_t CLM9831::WaitForData() {
    const uint32_t timeout = static_cast<uint32_t>(
        TravelTimeoutMs(m_ScannerInfo.dBedLength, MotionInfo().dMaxScanSpeed));
    const uint32_t start = Clock::TickCount();
    for (;;) {
        uint8_t ready = 0;
        if (!ReadRegister(reg::kDataReady, &ready)) {
            FailScan(SH_SCAN_FAILED); // the read's own failure
            return 0;
        }
        if (!ready && Clock::TickCount() - start >= timeout) {
            FailScan(SH_SCAN_NO_DATA);
            return 0;
        }
        if (ready)
            return 1;
    }
}

void CLM9831::FailImageRead(bool hadData) {
    // A read of image data that brings nothing means the chip made none;
    // one that times out after some came means they stopped. A read that
    // times out with nothing at all is the link's time-out.
    const transport::CUSBInterface& usb = transport::CUSBInterface::Instance();
    using Why = transport::CUSBInterface::TransferFailure;
    const bool some = hadData || usb.LastFailureCarried() > 0;
    if (usb.LastTransferFailure() == Why::Empty)
        FailScan(some ? SH_SCAN_DATA_STOPPED : SH_SCAN_NO_DATA);
    else if (usb.LastTransferFailure() == Why::TimedOut && some)
        FailScan(SH_SCAN_DATA_STOPPED);
    else
        FailScan(SH_SCAN_FAILED);
}

int32_t CLM9831::ReadData(uint8_t* buffer, uint32_t* bytes, uint32_t* limitMs) {
    if (!bytes)
        return 0;
    const uint32_t bpl = m_nScanBPL;
    // Without a line size no whole line can be read.
    if (bpl == 0 || !buffer) {
        *bytes = 0;
        return bpl == 0 ? 1 : 0;
    }
    const uint32_t start = Clock::TickCount();
    double rate = m_ScannerInfo.dwCrystalFreq * static_cast<double>(bpl) /
                  (m_nLineLength * m_dMclkDiv * m_nSampleLayout * 8.0);
    uint64_t r = TruncClamp<uint32_t>(rate);
    if (m_nSampleLayout == 1 && m_nChannels == 3)
        r /= 3;
    const uint64_t t = limitMs ? *limitMs : kDefaultReadLimitMs;
    const uint64_t chunk = std::min<uint64_t>(r * t / 1000, transport::kMaxReadChunk);
    // A line longer than one chunk (or a very short time limit) still has
    // to be read whole, one line at a time, or the loop would never end.
    const uint32_t linesPerChunk = std::max<uint32_t>(1, static_cast<uint32_t>(chunk / bpl));
    const uint32_t wanted = *bytes / bpl;

    uint32_t done = 0;
    while (done < wanted) {
        const uint32_t n = std::min(linesPerChunk, wanted - done);
        if (!SC_BulkIn(reg::kImageData, buffer + static_cast<size_t>(done) * bpl, n * bpl, 0)) {
            LogMessage(0, "CLM9831::ReadData, m_pUSBInterface->BulkIn fail!");
            FailImageRead(done > 0 || m_dwReadbytes > 0);
            return 0;
        }
        done += n;
        if (limitMs) {
            const uint32_t elapsed = Clock::TickCount() - start;
            if (elapsed >= *limitMs) {
                *limitMs = elapsed;
                break;
            }
        }
    }
    *bytes = done * bpl;
    return 1;
}

} // namespace chipdrv
