// The driver's operations of the sensor timing and clocks: each runs its
// step of the scan computation (ScanPlanner.cpp) on the driver's plan; and
// the measurement of the USB link that a scan's clock may need.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "scankit/sc.h"

#include <algorithm>
#include <memory>
#include <new>

namespace chipdrv {

namespace {

// The measurement scan reads for this long.
constexpr uint32_t kMeasureMs = 1000;
// The chip never delivers more than its data rate; the scratch buffer holds
// two seconds of it plus two read chunks, so a link faster than expected
// still cannot overrun it.
constexpr uint64_t kScratchChunks = 2 * 65535;

} // namespace

void CLM9831::SetPixelSamplePoint(uint16_t xRes, const char* iniFile) {
    Planner(iniFile).PixelSamplePoint(xRes);
}

uint16_t CLM9831::ComputeLineLength() {
    return Planner().LineLength();
}

uint32_t CLM9831::ComputeTransferRate(const ScanPlan& probe) {
    LogMessage(0, "CLM9831::ComputeXferRate()");
    // The measurement is a scan with the probe's set-up: the engine's reads
    // take their line size and clock from the applied plan. The driver's
    // own plan comes back afterwards whatever happens, so a failed
    // measurement cannot leave the carriage switched off for the scan.
    const ScanPlan own = m_Plan;
    ApplyPlan(probe);
    const uint8_t* r = m_RegShadow;

    const ScannerInfo& si = m_ScannerInfo;
    const uint32_t bpl = std::max<uint32_t>(1, m_nScanBPL);
    uint32_t count = TruncClamp<uint32_t>(double(m_nYResActual) * m_nScanBPL * si.dBedLength);
    const double rate = si.dwCrystalFreq * static_cast<double>(bpl) /
                        (std::max<uint32_t>(1, m_nLineLength) * m_dMclkDiv *
                         std::max<uint8_t>(1, m_nSampleLayout) * 8.0);
    const uint64_t scratch = (2 * TruncClamp<uint32_t>(rate) + kScratchChunks) / bpl * bpl;
    count = static_cast<uint32_t>(std::min<uint64_t>(count, scratch));

    const char* failure = nullptr;
    uint32_t bytes = count;
    uint32_t ms = kMeasureMs;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[std::max<uint32_t>(1, count)]);
    if (!buffer)
        failure = "CLM9831::ComputeTransferRate(), ReadData() fail!";
    else if (!IsScannerReady(-1))
        failure = "CLM9831::ComputeTransferRate(), scanner is not ready!";
    else if (!SC_BulkOut(reg::kImageFirst, &r[reg::kImageFirst], reg::kScanImageCount, 1))
        failure = "CLM9831::ComputeTransferRate(), BulkOut() fail!";
    else if (!StartScan(0, 0))
        failure = "CLM9831::ComputeTransferRate(), StartScan() fail!";
    else if (!WaitForData())
        failure = "CLM9831::ComputeTransferRate(), data is not available!";
    else if (!ReadData(buffer.get(), &bytes, &ms))
        failure = "CLM9831::ComputeTransferRate(), ReadData() fail!";
    else if (!StopScan())
        failure = "CLM9831::ComputeTransferRate(), StopScan() fail!";
    ApplyPlan(own);

    if (failure) {
        LogMessage(0, "%s", failure);
        return 0;
    }
    if (bytes == 0 || ms == 0) {
        // Nothing arrived: no rate can be told from it.
        LogMessage(0, "CLM9831::ComputeTransferRate(), ReadData() fail!");
        return 0;
    }
    const auto measured = static_cast<uint32_t>(uint64_t(bytes) * 1000 / ms);
    LogMessage(0, "Read %d bytes in %d ms, transfer rate = %d byte/sec", bytes, ms, measured);
    return measured;
}

int32_t CLM9831::ComputeMCLKDivider(double* upper, double* lower, double hDiv,
                                    const ScannerInfo& info, uint8_t layout, uint16_t stepSize,
                                    uint32_t lineLength, const char* iniFile) {
    Planner(iniFile).MclkBounds(upper, lower, hDiv, info, layout, stepSize, lineLength);
    return 1;
}

int32_t CLM9831::AdjustMdivAndITA(double* divider, uint8_t* ita, double hDiv, double upper,
                                  double lower) {
    if (!divider || !ita)
        return 0;
    Planner().AdjustMdivAndITA(divider, ita, hDiv, upper, lower);
    return 1;
}

void CLM9831::ComputeGreenPWM(double divider, const char* iniFile) {
    Planner(iniFile).GreenPwm(divider);
}

} // namespace chipdrv
