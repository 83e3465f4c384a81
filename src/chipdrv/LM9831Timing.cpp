// Sensor timing and clocks: the horizontal divider, the sensor's pulse
// timing, the line length, the USB transfer rate (configured or measured),
// the MCLK divider within the integration-time, motor and link limits, the
// integration-time adjust and the green lamp's duty cycle.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"
#include "platform/Clock.h"
#include "scankit/sc.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

using platform::Clock;

namespace chipdrv {

namespace {

constexpr const char* kSensor = "Sensor Settings";
constexpr const char* kIllum = "Illumination Settings";

struct HDivCode {
    double div;
    uint8_t code;
};
constexpr HDivCode kHDivCodes[] = {{1.0, 0}, {1.5, 1}, {2.0, 2}, {3.0, 3},
                                   {4.0, 4}, {6.0, 5}, {8.0, 6}, {12.0, 7}};

struct TimingKey {
    const char* lineKey;
    int32_t lineDef;
    const char* pixelKey;
    int32_t pixelDef;
};
// Registers 0x0F..0x18 in order.
constexpr TimingKey kTimingKeys[] = {
    {"Line_Optical_Black_Clamp_Start", 2, "Pixl_Optical_Black_Clamp_Start", 6},
    {"Line_Optical_Black_Clamp_End", 7, "Pixl_Optical_Black_Clamp_End", 23},
    {"Line_Reset_Pulse_Start", 0, "Pixl_Reset_Pulse_Start", 1},
    {"Line_Reset_Pulse_End", 1, "Pixl_Reset_Pulse_End", 2},
    {"Line_CP1_Pulse_Start", 0, "Pixl_CP1_Pulse_Start", 0},
    {"Line_CP1_Pulse_End", 0, "Pixl_CP1_Pulse_End", 0},
    {"Line_CP2_Pulse_Start", 0, "Pixl_CP2_Pulse_Start", 0},
    {"Line_CP2_Pulse_End", 0, "Pixl_CP2_Pulse_End", 0},
    {"Line_Reference_Sample", 4, "Pixl_Reference_Sample", 11},
    {"Line_Signal_Sample", 0, "Pixl_Signal_Sample", 1},
};
static_assert(sizeof kTimingKeys / sizeof kTimingKeys[0] ==
              reg::kSampleTimingLast - reg::kSampleTimingFirst + 1);

// The measurement scan reads for this long.
constexpr uint32_t kMeasureMs = 1000;
// The chip never delivers more than its data rate; the scratch buffer holds
// two seconds of it plus two read chunks, so a link faster than expected
// still cannot overrun it.
constexpr uint64_t kScratchChunks = 2 * 65535;

// The widest MCLK divider the chip can be given.
constexpr double kMaxMclkDiv = 32.5;
// The pixel-period product (divider x horizontal divider x ITA factor) the
// sensor needs at least.
constexpr double kMinPixelProduct = 6.0;
constexpr uint32_t kMaxIta = reg::kItaMask;

} // namespace

double CLM9831::ComputeHDPIDivider(uint16_t xRes) {
    m_dHDiv = xRes ? static_cast<double>(m_ScannerInfo.wOpticalRes) / xRes : 1.0;
    for (const auto& c : kHDivCodes) {
        if (c.div == m_dHDiv)
            m_RegShadow[reg::kDataMode] = c.code;
    }
    LogMessage(0, "CLM9831::ComputeHDPIDivider(): HDiv = %f", m_dHDiv);
    return m_dHDiv;
}

void CLM9831::LoadSensorTiming() {
    const bool lineRate = m_nSampleLayout == 1;
    if (!lineRate && m_nSampleLayout != 3)
        return;
    const char* section = lineRate ? "Line Rate Timing" : "Pixel Rate Timing";
    uint8_t r = reg::kSampleTimingFirst;
    for (const auto& k : kTimingKeys) {
        m_RegShadow[r++] =
            static_cast<uint8_t>(lineRate ? SettingInt(section, k.lineKey, k.lineDef)
                                          : SettingInt(section, k.pixelKey, k.pixelDef));
    }
}

void CLM9831::SetPixelSamplePoint(uint16_t xRes, const char* iniFile) {
    if (xRes >= 200) {
        uint8_t& r = m_RegShadow[reg::kSampleTimingLast];
        r = static_cast<uint8_t>(
            ReadSettingInt("Pixel Rate Timing", "Pixl_Signal_Sample200", r, iniFile));
    }
}

uint16_t CLM9831::ComputeLineLength() {
    const uint8_t* r = m_RegShadow;
    const uint8_t r0a = r[reg::kLineTiming];
    int64_t b = 1;
    if (r0a & reg::kLineTimingEnable) {
        b = ((r0a >> reg::kLineTimingFactorShift) & reg::kLineTimingFactorMask) + 2;
        if (b == 5)
            b = 6;
    }
    const int64_t q = (r[reg::kSensorConfig] >> reg::kSensorTrModeShift) & reg::kSensorTrModeMask;
    const int64_t d = (r[reg::kSensorEnable] & reg::kEnableDoubleTr) ? 1 : 0;
    const int64_t e = r[reg::kIta] & reg::kItaMask;
    const int64_t tp = m_ScannerInfo.nTotalPixels;
    int64_t f;
    if (q == 2)
        f = 3;
    else if (q == 1 || q == 3)
        f = 1;
    else
        f = ((r[reg::kTrPulse] & 0x0F) + ((r[reg::kTrPulse] >> reg::kTrGuardShift) & 0x0F) * 2 +
             1) *
                (d + 1) +
            (e != 0 ? 1 - d : 0);
    int64_t ll;
    if (e == 0) {
        ll = (f - d + 3) * b + tp + (q == 0 ? 1 : 0);
    } else {
        const int64_t m = (e + 1) / 2;
        int64_t o;
        int64_t rem;
        if (r[reg::kColorMode] & reg::kColorModeMask) {
            o = (m + 8 * (f + tp) + 11) / (8 * e) + 1;
            rem = (8 * e * o - m - 7) % 8;
        } else {
            o = (m + 24 * (f + tp) + 35) / (24 * e) + 1;
            rem = (24 * e * o - m - 23) % 24;
        }
        ll = f + tp + o + 4 + (rem == 0 ? 1 : 0);
    }
    m_nLineLength = static_cast<uint16_t>(std::clamp<int64_t>(ll, 0, UINT16_MAX));
    LogMessage(0, "CLM9831::ComputeLineLength(): LineLength = %d", m_nLineLength);
    return static_cast<uint16_t>(m_nLineLength);
}

uint32_t CLM9831::ComputeTransferRate() {
    const int32_t v = SettingInt(kSectionCalibration, "USB_TransferRate", 1000000);
    if (v > 0) {
        m_nXferRate = static_cast<uint32_t>(v);
        return m_nXferRate;
    }
    LogMessage(0, "CLM9831::ComputeXferRate()");
    // Kept when the measurement fails.
    m_nXferRate = static_cast<uint32_t>(-static_cast<int64_t>(v));

    uint8_t* r = m_RegShadow;
    const uint8_t savedMotor = r[reg::kMotorControl];
    m_dMclkDiv = std::ceil(kMinPixelProduct / (m_dHDiv > 0.0 ? m_dHDiv : 1.0));
    r[reg::kMclkDivider] = TruncClamp<uint8_t>((m_dMclkDiv - 1.0) * 2.0);
    // The carriage stays where it is while the chip streams.
    r[reg::kMotorControl] = static_cast<uint8_t>(savedMotor & ~reg::kMotorEnable);
    // Deliberately not the shadow's pause limit: it is the previous scan's,
    // and 1 after a reset, which makes the chip pause as soon as its buffer
    // holds about 2 KB, less than one line. Each line then waits for the
    // host to fetch the one before, so the rate measured is the chip's
    // stall-and-resume cycle, not the link's (on the simulator 540,000
    // instead of 941,000 bytes a second), and every later scan would run
    // with a needlessly slow clock. The measurement uses the level this
    // line size allows; the scan's own limit is computed afterwards.
    const uint8_t savedPause = r[reg::kPauseLimit];
    {
        const int64_t ram = std::max<uint16_t>(1, m_ScannerInfo.wRamSize);
        const int64_t kb = std::max<int64_t>(2, PauseLevelKb(ram, m_nScanBPL));
        r[reg::kPauseLimit] = std::max<uint8_t>(1, PauseLimitRegister(kb, ram));
    }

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

    // The scan's own motor setting comes back in every case: a failed
    // measurement must not leave the carriage switched off for the scan.
    r[reg::kMotorControl] = savedMotor;
    r[reg::kPauseLimit] = savedPause;
    if (failure) {
        LogMessage(0, "%s", failure);
        return m_nXferRate;
    }
    if (bytes == 0 || ms == 0) {
        // Nothing arrived: no rate can be told from it.
        LogMessage(0, "CLM9831::ComputeTransferRate(), ReadData() fail!");
        return m_nXferRate;
    }
    m_nXferRate = static_cast<uint32_t>(uint64_t(bytes) * 1000 / ms);
    LogMessage(0, "Read %d bytes in %d ms, transfer rate = %d byte/sec", bytes, ms, m_nXferRate);
    return m_nXferRate;
}

int32_t CLM9831::ComputeMCLKDivider(double* upper, double* lower, double hDiv,
                                    const ScannerInfo& info, uint8_t layout, uint16_t stepSize,
                                    uint32_t lineLength, const char* iniFile) {
    const double f = info.dwCrystalFreq;
    const double l = std::max<uint8_t>(1, layout);
    const double g = l * std::max<uint32_t>(1, lineLength) * 8000.0;
    const double minIt = ReadSettingInt(
        kSensor, hDiv > 2 ? "Minimum_Integration_Time_Lowres" : "Minimum_Integration_Time_Highres",
        4, iniFile);
    double lb1 = std::floor(2.0 * f * minIt / g) / 2.0;
    LogMessage(0, "CLM9831::ComputeMCLKDivider: Min MCLK divider (LB1) = %f", lb1);
    if (lb1 < 1.0)
        lb1 = 1.0;
    const double spi = std::max<uint16_t>(1, info.wStepsPerInch);
    const double s = std::max<uint16_t>(1, stepSize);
    const double lb2 =
        std::ceil(2.0 * f / (spi * UsableSpeed(info.dMaxScanSpeed) * l * s * 32.0)) / 2.0;
    LogMessage(0, "CLM9831::ComputeMCLKDivider: Motor MCLK divider (LB2) = %f", lb2);
    const double maxIt = ReadSettingInt(kSensor, "Maximum_Integration_Time_Lowlamp", 8, iniFile);
    const double ub1 = std::min(std::floor(2.0 * f * maxIt / g) / 2.0, kMaxMclkDiv);
    LogMessage(0, "CLM9831::ComputeMCLKDivider: Max MCLK divider (UB1) = %f", ub1);
    if (lower)
        *lower = std::max(lb2, lb1);
    if (upper)
        *upper = ub1;
    return 1;
}

double CLM9831::ComputeMCLKDivider() {
    const ScannerInfo& si = m_ScannerInfo;
    double ub = 0.0;
    double lb = 0.0;
    ComputeMCLKDivider(&ub, &lb, m_dHDiv, si, m_nSampleLayout, m_nStepSize, m_nLineLength,
                       m_szIniFile);
    // A divider must be a positive multiple of 0.5 whatever the settings
    // say.
    ub = std::clamp(ub, 1.0, kMaxMclkDiv);
    if (lb > ub) {
        // The motor cannot go slow enough: the slowest clock, and the step
        // size (and with it the Y resolution) the motor can keep up with.
        LogMessage(0, "CLM9831::ComputeMCLKDivider: LB2 > Max => using max MCLK divider (UB1) = %f",
                   ub);
        lb = ub;
        m_dMclkDiv = ub;
        const double s = si.dwCrystalFreq /
                         (std::max<uint8_t>(1, m_nSampleLayout) * UsableSpeed(si.dMaxScanSpeed) *
                          std::max<uint16_t>(1, si.wStepsPerInch) * ub * 32.0);
        m_nStepSize = std::max<uint16_t>(2, TruncClamp<uint16_t>(s));
        reg::Put16(m_RegShadow, reg::kStepSize, m_nStepSize);
        const uint64_t y = uint64_t(si.wStepsPerInch) * m_nStepSize * 4 /
                           std::max<uint64_t>(1, uint64_t(m_nChannels) * m_nLineLength);
        m_nYResActual = static_cast<uint16_t>(std::clamp<uint64_t>(y, 1, UINT16_MAX));
        ComputeDPD();
    } else {
        // The smallest divider whose data rate the USB link can carry; an
        // unknown rate leaves only the slowest clock.
        double x = ub;
        if (m_nXferRate > 0) {
            x = std::ceil(2.0 * m_nScanPPL * si.dwCrystalFreq /
                          (double(m_nXferRate) * std::max<uint8_t>(1, m_nPixelPacking) *
                           std::max<uint32_t>(1, m_nLineLength) * 8.0)) /
                2.0;
        }
        LogMessage(0, "ComputeMCLKDivider: Xfer MCLK divider (UB1) = %f", x);
        m_dMclkDiv = std::max(x, lb) >= ub ? ub : std::max(x, lb);
    }
    LogMessage(0, "CLM9831::ComputeMCLKDivider(): MCLK = %f, ITA= %d, SS = %d, actual Yres= %d",
               m_dMclkDiv, m_nITA, m_nStepSize, m_nYResActual);
    AdjustMdivAndITA(&m_dMclkDiv, &m_nITA, m_dHDiv, ub, lb);
    AdjustStepSize(&m_nStepSize, m_nITA);
    ComputeGreenPWM(m_dMclkDiv, m_szIniFile);
    return m_dMclkDiv;
}

int32_t CLM9831::AdjustMdivAndITA(double* divider, uint8_t* ita, double hDiv, double upper,
                                  double lower) {
    if (!divider || !ita)
        return 0;
    double div = *divider;
    uint32_t a = *ita;
    const double d0 = div;
    const uint32_t a0 = a;
    uint32_t k = std::max<uint32_t>(a0, 1);
    // The ITA register has 7 bits: a configuration that needs more stops
    // at the largest factor rather than looping on.
    while (!(k * div * hDiv >= kMinPixelProduct && (a + 1) * div >= (a0 + 1) * d0)) {
        if (a == 0 && div < upper) {
            div = std::min(div + 0.5, upper);
        } else {
            if (k >= kMaxIta)
                break;
            div = lower;
            ++k;
            a = k;
        }
    }
    *divider = div;
    *ita = static_cast<uint8_t>(a);
    m_RegShadow[reg::kMclkDivider] = TruncClamp<uint8_t>((div - 1.0) * 2.0);
    m_RegShadow[reg::kIta] = static_cast<uint8_t>(a);
    LogMessage(0, "CLM9831::AdjustMdivAndITA(): optimized MCLK divider =%f , ITA = %d", div, a);
    return 1;
}

void CLM9831::ComputeGreenPWM(double divider, const char* iniFile) {
    const double t =
        m_ScannerInfo.dwCrystalFreq *
        ReadSettingInt(kSensor, "Maximum_Integration_Time_Highlamp", 8, iniFile) /
        (std::max<uint32_t>(1, m_nLineLength) * std::max<uint8_t>(1, m_nSampleLayout) * 8000.0);
    const int32_t duty = t >= divider
                             ? ReadSettingInt(kIllum, "Green_PWM_Duty_Cycle_High", 4095, iniFile)
                             : ReadSettingInt(kIllum, "Green_PWM_Duty_Cycle_Low", 4095, iniFile);
    reg::Put16(m_RegShadow, reg::kGreenPwm, static_cast<uint16_t>(duty));
    LogMessage(0, "CLM9831::ComputeGreenPWM(): duty cycle = %d", duty);
}

} // namespace chipdrv
