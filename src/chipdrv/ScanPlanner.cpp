// The scan computation: a normalised record becomes the register image and
// counts of a scan, step by step in their fixed order (each step reads what
// the earlier ones set). Geometry: the pixel window on the sensor, the
// bytes per line of the chip and of the caller, the carriage start, the
// motor step sizes, the colour row offsets of the three-row sensor, the
// data pipeline delay and the buffer pause limit. Timing: the horizontal
// divider, the sensor's pulse timing, the line length, the MCLK divider
// within the integration-time, motor and link limits, the
// integration-time adjust and the green lamp's duty cycle.
#include "chipdrv/ScanPlanner.h"

#include "chipdrv/Arith.h"
#include "chipdrv/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace chipdrv {

namespace {

// Pixels a window may grow by while its count is rounded up to the chip's
// data units (16 samples of one bit at most); more is never needed.
constexpr uint32_t kMaxWidening = 64;
// A gray scan made inside a scan start begins this many optical lines
// earlier.
constexpr int32_t kGrayStartLead = -10;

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

// The widest MCLK divider the chip can be given.
constexpr double kMaxMclkDiv = 32.5;
// The pixel-period product (divider x horizontal divider x ITA factor) the
// sensor needs at least.
constexpr double kMinPixelProduct = 6.0;
constexpr uint32_t kMaxIta = reg::kItaMask;

uint32_t CeilU32(double v) {
    return TruncClamp<uint32_t>(std::ceil(v));
}

bool Is16BitSamples(uint8_t bits) {
    return bits == 14 || bits == 16;
}

bool SameScan(const ScanParam& a, const ScanParam& b) {
    return a.nSampleType == b.nSampleType && a.wXRes == b.wXRes && a.wYRes == b.wYRes &&
           a.dwWidth == b.dwWidth && a.dwLength == b.dwLength;
}

int32_t ConfiguredRate(const Settings& settings) {
    return settings.Int(kSectionCalibration, "USB_TransferRate", 1000000);
}

} // namespace

bool ScanComputable(const ScannerInfo& si) {
    return si.wOpticalRes > 0 && si.wStepsPerInch > 0 && si.dwCrystalFreq > 0 && si.wRamSize > 0 &&
           si.nTotalPixels > kSensorEndMargin && si.nTotalPixels <= UINT16_MAX &&
           std::isfinite(si.dBedLength) && si.dBedLength > 0.0;
}

ScanPlanner::ScanPlanner(ScanPlan& plan, const ScannerInfo& info, const Settings& settings,
                         int32_t scanState, ChipFamily chip, PlanLog* log)
    : m_plan(plan), m_reg(plan.RegShadow), m_info(info), m_settings(settings),
      m_scanState(scanState), m_chip(chip), m_log(log) {}

void ScanPlanner::Log(const char* format, ...) const {
    if (!m_log)
        return;
    va_list args;
    va_start(args, format);
    m_log->Line(format, args);
    va_end(args);
}

// --- the computation --------------------------------------------------------

bool ScanPlanner::Begin(ScanParam& param) {
    Log("CLM9831::SetScanParam()");
    if (!ScanComputable(m_info)) {
        Log("CLM9831::SetScanParam(): scanner information cannot describe a scan");
        return false;
    }
    ScanPlan& p = m_plan;
    uint8_t* r = m_reg;

    HDivider(param.wXRes);
    ColorMode(param);

    p.nBitsPerSample = param.byBitsPerSample;
    r[reg::kColorMode] |= static_cast<uint8_t>((param.nGrayChannel << reg::kGrayChannelShift) &
                                               reg::kGrayChannelMask);
    const uint8_t mode = r[reg::kColorMode] & reg::kColorModeMask;
    p.nChannels = (mode == reg::kColorModeLineRate || mode == reg::kColorModeOther) ? 3 : 1;
    p.nYResDesired = p.nYResActual = std::max<uint16_t>(1, param.wYRes);

    DesiredInfo(param, &p.nSampleLayout, &p.nPixelPacking);
    SelectLamp(param);
    SensorTiming();
    PixelSamplePoint(param.wXRes);
    ScanRect(param);

    r[reg::kMemoryConfig] = m_info.wRamSize == reg::kLargeRamKb ? reg::kMemoryConfigScanLargeRam
                                                                : reg::kMemoryConfigScanSmallRam;
    // The register field has 7 bits.
    p.nITA = static_cast<uint8_t>(std::clamp<int32_t>(
        m_settings.Int(kSectionSensor, "Integration_Time_Adjust", 0), 0, reg::kItaMask));
    r[reg::kIta] = p.nITA;

    LineLength();
    StepSize(param.wYRes);
    PipelineDelay();
    return true;
}

void ScanPlanner::TransferRate(const ScanParam& param, uint32_t measured) {
    if (SameScan(param, m_plan.LastParam))
        return;
    const int32_t v = ConfiguredRate(m_settings);
    if (v > 0)
        m_plan.nXferRate = static_cast<uint32_t>(v);
    else
        // A failed measurement leaves the rate the setting names.
        m_plan.nXferRate = measured ? measured : static_cast<uint32_t>(-static_cast<int64_t>(v));
}

bool ScanPlanner::Finish(ScanParam& param) {
    ScanPlan& p = m_plan;
    const ScannerInfo& si = m_info;
    MclkDivider();
    FastFeedStepSize(m_info);

    p.nScanLines =
        TruncClamp<uint32_t>(std::ceil(double(p.nDesiredLines) * p.nYResActual / p.nYResDesired));

    int16_t separation = 0;
    double offset = 0.0;
    LineOffset(param.nSampleType, p.nYResActual, si.wOpticalRes, m_scanState, &separation, &offset);
    // One-row scans take the gray channel's row, which trails (or leads)
    // the row the carriage position refers to; the start moves by that
    // row's distance. The colour offsets are 0 for them, so the distance is
    // the separation's own.
    const double rowOffset = param.nSampleType == kSampleColor
                                 ? offset
                                 : double(separation) * p.nYResActual / si.wOpticalRes;
    StartSteps(param.nSampleType, param.nGrayChannel, p.nYResActual, si.wStepsPerInch, rowOffset,
               separation);

    // The rows of the three colours are apart; the lines between the first
    // and the last row's start are scanned as well.
    const double red = p.dLineOffset[0];
    const double blue = p.dLineOffset[2];
    const auto extra = static_cast<uint16_t>(
        TruncClamp<uint16_t>(std::ceil(std::max(red, blue) - std::min(red, blue))));
    const uint64_t lines = uint64_t(p.nScanLines) + extra;
    const uint64_t total = lines * p.nScanBPL;
    if (lines > UINT32_MAX || total > UINT32_MAX) {
        Log("CLM9831::SetScanParam(): the scan is too large");
        return false;
    }
    p.nScanLines = static_cast<uint32_t>(lines);
    p.dwTotalBytes = static_cast<uint32_t>(total);
    Log("CLM9831::SetScanParam*():total bytes = %d", p.dwTotalBytes);

    PauseLimit();
    p.LastParam = param;
    return true;
}

std::optional<ScanPlan> Plan(const ScanParam& record, const ScannerInfo& info,
                             const Settings& settings, const PlanStart& start, PlanLog* log) {
    std::optional<ScanPlan> plan = start.from;
    ScanPlanner steps(*plan, info, settings, start.scanState, start.chip, log);
    ScanParam param = record;
    if (!steps.Begin(param))
        return std::nullopt;
    steps.TransferRate(param, start.measuredRate);
    if (!steps.Finish(param))
        return std::nullopt;
    return plan;
}

bool NeedsRateMeasurement(const ScanParam& record, const Settings& settings, const ScanPlan& from) {
    return !SameScan(record, from.LastParam) && ConfiguredRate(settings) <= 0;
}

std::optional<ScanPlan> RateProbe(const ScanParam& record, const ScannerInfo& info,
                                  const Settings& settings, const PlanStart& start) {
    std::optional<ScanPlan> plan = start.from;
    ScanPlanner steps(*plan, info, settings, start.scanState, start.chip, nullptr);
    ScanParam param = record;
    if (!steps.Begin(param))
        return std::nullopt;
    steps.TransferRate(param, 0);
    steps.ProbeSetup();
    return plan;
}

// --- the steps ----------------------------------------------------------------

double ScanPlanner::HDivider(uint16_t xRes) {
    double& hDiv = m_plan.dHDiv;
    hDiv = xRes ? static_cast<double>(m_info.wOpticalRes) / xRes : 1.0;
    for (const auto& c : kHDivCodes) {
        if (c.div == hDiv)
            m_reg[reg::kDataMode] = c.code;
    }
    Log("CLM9831::ComputeHDPIDivider(): HDiv = %f", hDiv);
    return hDiv;
}

void ScanPlanner::ColorMode(const ScanParam& param) {
    ScanPlan& p = m_plan;
    uint8_t* r = m_reg;
    if (param.nSampleType == kSampleColor) {
        const int32_t lineRateDpi = m_settings.Int(kSectionMiscTiming, "LineRateDpi", 0);
        const int32_t mode = (lineRateDpi != 0 && param.wXRes >= lineRateDpi)
                                 ? 1
                                 : m_settings.Int(kSectionMiscTiming, "Color_Mode", 0);
        r[reg::kDataMode] |= reg::kDataModePack8Bit;
        if (mode == 0) {
            p.nPixelPacking = 1;
            r[reg::kColorMode] = reg::kColorModePixelRate;
            p.nSampleLayout = 3;
        } else if (mode == 1) {
            p.nPixelPacking = 1;
            uint8_t v = reg::kColorModeLineRate;
            if (m_settings.Int(kSectionLineRate, "TR_Red", 0))
                v |= reg::kLineRateRed;
            if (m_settings.Int(kSectionLineRate, "TR_Green", 0))
                v |= reg::kLineRateGreen;
            if (m_settings.Int(kSectionLineRate, "TR_Blue", 0))
                v |= reg::kLineRateBlue;
            r[reg::kColorMode] = v;
            p.nSampleLayout = 1;
        } else if (mode == 3) {
            r[reg::kColorMode] = reg::kColorModeAltLineRate;
        }
    } else if (param.nSampleType == kSampleGray) {
        p.nPixelPacking = 1;
        r[reg::kDataMode] |= reg::kDataModePack8Bit;
        r[reg::kColorMode] = reg::kColorModeOneChannel;
        p.nSampleLayout = 1;
    } else if (param.nSampleType == kSampleLineArt) {
        // 1-bit samples: register 0x09 keeps bits 4..3 clear.
        p.nPixelPacking = 8;
        r[reg::kColorMode] = reg::kColorModeOneChannel;
        p.nSampleLayout = 1;
    }
    if (param.byBitsPerSample > 8)
        r[reg::kDataMode] |= reg::kDataMode16Bit;
    Log("CLM9831::SetScanColorMode(): pixel packing = %d, image type = %d, color mode = %d",
        p.nPixelPacking, param.nSampleType, p.nSampleLayout);
}

void ScanPlanner::DesiredInfo(const ScanParam& param, const uint8_t* layoutIn,
                              const uint8_t* packingIn) {
    ScanPlan& p = m_plan;
    const double layout = layoutIn ? *layoutIn : p.nSampleLayout;
    const double packing = std::max<uint8_t>(1, packingIn ? *packingIn : p.nPixelPacking);
    p.nDesiredPPL = param.dwWidth;
    p.nDesiredLines = param.dwLength;
    const double ppl = p.nDesiredPPL;
    const double bytesPerSample = std::ceil(param.byBitsPerSample / 8.0);
    switch (param.nSampleType) {
    case kSampleColor:
        if (m_reg[reg::kDataMode] & reg::kDataMode16Bit) {
            p.nDesiredBPL = CeilU32(2.0 * layout * ppl / packing);
            if (layout == 1)
                p.nDesiredBPL = CeilU32(3.0 * p.nDesiredBPL);
        } else if (layout == 3) {
            p.nDesiredBPL = CeilU32(bytesPerSample * ppl * layout);
        } else {
            p.nDesiredBPL = CeilU32(bytesPerSample * ppl * 3.0);
        }
        break;
    case kSampleGray:
        p.nDesiredBPL = CeilU32(bytesPerSample * layout * ppl);
        break;
    default:
        p.nDesiredBPL = CeilU32(ppl / 8.0);
        break;
    }
    Log("CLM9831::ComputeDesiredInfo():actural YRes = %d", p.nYResActual);
    Log("CLM9831::ComputeDesiredInfo():desired YRes = %d", p.nYResDesired);
    Log("CLM9831::ComputeDesiredInfo():desired PPL  = %d", p.nDesiredPPL);
    Log("CLM9831::ComputeDesiredInfo():desired NOL  = %d", p.nDesiredLines);
    Log("CLM9831::ComputeDesiredInfo():desired BPL  = %d", p.nDesiredBPL);
}

void ScanPlanner::SelectLamp(const ScanParam& param) {
    // Lamp 1 lights the document, lamp 2 a transparency.
    reg::PutLamps(m_reg, param.bLampOn && !param.bTransparency,
                  param.bLampOn && param.bTransparency);
}

void ScanPlanner::SensorTiming() {
    const bool lineRate = m_plan.nSampleLayout == 1;
    if (!lineRate && m_plan.nSampleLayout != 3)
        return;
    const char* section = lineRate ? "Line Rate Timing" : "Pixel Rate Timing";
    uint8_t r = reg::kSampleTimingFirst;
    for (const auto& k : kTimingKeys) {
        m_reg[r++] =
            static_cast<uint8_t>(lineRate ? m_settings.Int(section, k.lineKey, k.lineDef)
                                          : m_settings.Int(section, k.pixelKey, k.pixelDef));
    }
}

void ScanPlanner::PixelSamplePoint(uint16_t xRes) {
    if (xRes >= 200) {
        uint8_t& r = m_reg[reg::kSampleTimingLast];
        r = static_cast<uint8_t>(m_settings.Int("Pixel Rate Timing", "Pixl_Signal_Sample200", r));
    }
}

void ScanPlanner::ScanRect(const ScanParam& param) {
    ScanPlan& p = m_plan;
    const ScannerInfo& si = m_info;
    const int64_t optical = si.wOpticalRes;
    const int64_t total = si.nTotalPixels;
    const uint32_t layout = p.nSampleLayout;
    const uint32_t bits = param.byBitsPerSample;
    const double hDiv = p.dHDiv > 0.0 ? p.dHDiv : 1.0;
    const int64_t xRes = std::max<uint16_t>(1, param.wXRes);

    // Computed wide so that no request can wrap the 16-bit registers; the
    // window is placed on the sensor below.
    int64_t dps = std::max<int64_t>(0, UnitsAt(double(optical), param.dLeft)) + si.wXStart;
    int64_t dpe = dps;
    for (uint32_t k = 0; k <= kMaxWidening; ++k) {
        dpe = dps + (int64_t(k) + param.dwWidth) * optical / xRes;
        const auto n = static_cast<uint32_t>(TruncClamp<uint32_t>((dpe - dps) / hDiv));
        p.nScanPPL = n;
        if (param.nSampleType == kSampleColor) {
            if (layout == 3 && Is16BitSamples(bits)) {
                p.nScanBPL = 6 * n;
            } else if (layout == 3) {
                // Whole pixels of an even byte count.
                p.nScanPPL = static_cast<uint32_t>((((3ull * bits * n) >> 4) * 2) / 3);
                p.nScanBPL = 3 * p.nScanPPL;
            } else if (Is16BitSamples(bits)) {
                p.nScanPPL = layout * n;
                p.nScanBPL = 2 * p.nScanPPL;
            } else {
                p.nScanPPL = p.nScanBPL = static_cast<uint32_t>(((bits * layout * n) >> 4) * 2);
            }
        } else if (param.nSampleType == kSampleGray) {
            if (Is16BitSamples(bits))
                p.nScanBPL = 2 * layout * n;
            else
                p.nScanPPL = p.nScanBPL = static_cast<uint32_t>(((layout * bits * n) >> 4) * 2);
        } else {
            p.nScanBPL = static_cast<uint32_t>(((layout * bits * n) >> 4) * 2);
            p.nScanPPL = 8 * p.nScanBPL;
        }
        if (p.nScanPPL >= p.nDesiredPPL)
            break;
    }
    // Every chip line carries one 16-bit word more; line-rate colour sends
    // three such runs.
    p.nScanBPL += 2;
    if (param.nSampleType == kSampleColor && layout == 1)
        p.nScanBPL *= 3;

    // A window beyond the sensor's end keeps its width and moves left.
    if (dpe > total - kSensorEndMargin) {
        dps = dps + total - dpe - kSensorEndMargin;
        dpe = total - kSensorEndMargin;
    }
    dps = std::clamp<int64_t>(dps, 0, UINT16_MAX);
    dpe = std::clamp<int64_t>(dpe, 0, UINT16_MAX);
    reg::Put16(m_reg, reg::kDps, static_cast<uint16_t>(dps));
    reg::Put16(m_reg, reg::kDpe, static_cast<uint16_t>(dpe));

    int64_t sts = UnitsAt(si.wStepsPerInch, param.dTop);
    if (param.bFromWindow)
        sts += si.nYStart;
    if (param.nSampleType == kSampleGray && m_scanState == 3 && optical > 0)
        sts += int64_t(kGrayStartLead) * si.wStepsPerInch / optical;
    sts = std::clamp<int64_t>(sts, 0, UINT16_MAX);
    reg::Put16(m_reg, reg::kStartOfScan, static_cast<uint16_t>(sts));

    Log("CLM9831::CompScanRect(): scanned  PPL = %d", p.nScanPPL);
    Log("CLM9831::CompScanRect(): scanned  BPL = %d", p.nScanBPL);
    Log("CLM9831::CompScanRect(): R[22,23] DPS = %d", static_cast<int>(dps));
    Log("CLM9831::CompScanRect(): R[24,25] DPE = %d", static_cast<int>(dpe));
    Log("CLM9831::CompScanRect(): scanned  PPL = %d", p.nScanPPL);
    Log("CLM9831::CompScanRect(): R[4A,4B] STS = %d", static_cast<int>(sts));
}

uint16_t ScanPlanner::LineLength() {
    const uint8_t* r = m_reg;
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
    const int64_t tp = m_info.nTotalPixels;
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
    m_plan.nLineLength = static_cast<uint16_t>(std::clamp<int64_t>(ll, 0, UINT16_MAX));
    Log("CLM9831::ComputeLineLength(): LineLength = %d", m_plan.nLineLength);
    return static_cast<uint16_t>(m_plan.nLineLength);
}

uint16_t ScanPlanner::StepSize(uint16_t yRes) {
    ScanPlan& p = m_plan;
    const uint64_t ll = p.nLineLength;
    const uint64_t n = p.nChannels;
    const uint64_t ita = p.nITA;
    const uint64_t spi = std::max<uint16_t>(1, m_info.wStepsPerInch);
    uint64_t s = ita != 0 ? ll * n * (ita + 1) * yRes / (ita * spi * 4) : ll * n * yRes / (spi * 4);
    s = std::clamp<uint64_t>(s, 2, UINT16_MAX);
    p.nStepSize = static_cast<uint16_t>(s);
    reg::Put16(m_reg, reg::kStepSize, p.nStepSize);
    Log("CLM9831::ComputeStepSize(): SetpSize = %d", p.nStepSize);
    return p.nStepSize;
}

void ScanPlanner::AdjustStepSize(uint16_t* stepSize, uint8_t ita) {
    if (stepSize && ita != 0) {
        uint64_t s = (uint64_t(ita) + 1) * *stepSize / ita;
        s = std::clamp<uint64_t>(s, 2, UINT16_MAX);
        *stepSize = static_cast<uint16_t>(s);
        reg::Put16(m_reg, reg::kStepSize, *stepSize);
    }
    Log("CLM9831::AdjustStepSize(): step size = %d", stepSize ? *stepSize : 0);
}

int32_t ScanPlanner::PipelineDelay() {
    const uint8_t r50 = m_reg[reg::kReverseSteps];
    const uint8_t r51 = m_reg[reg::kAcceleration];
    int64_t x = 0;
    if (m_chip == ChipFamily::LM9832) {
        // The LM9832 counts the whole reverse register, and a field of all
        // ones means 8 steps.
        int64_t k = (r51 >> reg::kAccel25Shift) & reg::kAccelFieldMask;
        if (k == 3)
            k = 8;
        const int64_t m = r51 < 192 ? (r51 >> reg::kAccel50Shift) : 8;
        x = r50 + k * 4 + m * 2;
    } else {
        x = (r50 & reg::kReverseStepsMask) +
            ((r51 >> reg::kAccel25Shift) & reg::kAccelFieldMask) * 4 +
            ((r51 >> reg::kAccel50Shift) & reg::kAccelFieldMask) * 2;
    }
    // The line's pixel periods less the remainder of the steps the motor
    // spends in acceleration.
    const int64_t period = int64_t(m_plan.nLineLength) * m_plan.nChannels;
    const int64_t s = reg::Get16(m_reg, reg::kStepSize);
    const int64_t dpd = period == 0 ? 0 : period - (x * s * 4) % period;
    m_reg[reg::kAcceleration] |= static_cast<uint8_t>((dpd >> 16) & reg::kDpdHighMask);
    m_reg[reg::kDpdMiddle] = static_cast<uint8_t>(dpd >> 8);
    m_reg[reg::kDpdLow] = static_cast<uint8_t>(dpd);
    if (m_chip == ChipFamily::LM9832)
        Log("CLM9832::ComputeDPD(): R[52,53] DPD = %d", static_cast<int32_t>(dpd));
    else
        Log("CLM9831::ComputeDPD(): DPD = %d", static_cast<int32_t>(dpd));
    return static_cast<int32_t>(dpd);
}

void ScanPlanner::ProbeSetup() {
    ScanPlan& p = m_plan;
    uint8_t* r = m_reg;
    p.dMclkDiv = std::ceil(kMinPixelProduct / (p.dHDiv > 0.0 ? p.dHDiv : 1.0));
    r[reg::kMclkDivider] = TruncClamp<uint8_t>((p.dMclkDiv - 1.0) * 2.0);
    r[reg::kMotorControl] = static_cast<uint8_t>(r[reg::kMotorControl] & ~reg::kMotorEnable);
    // Deliberately not the previous scan's pause limit (1 after a reset):
    // with it the chip pauses as soon as its buffer holds about 2 KB, less
    // than one line. Each line then waits for the host to fetch the one
    // before, so the rate measured is the chip's stall-and-resume cycle,
    // not the link's (on the simulator 540,000 instead of 941,000 bytes a
    // second), and every later scan would run with a needlessly slow
    // clock. The measurement uses the level this line size allows; the
    // scan's own limit is computed afterwards.
    const int64_t ram = std::max<uint16_t>(1, m_info.wRamSize);
    const int64_t kb = std::max<int64_t>(2, PauseLevelKb(ram, p.nScanBPL));
    r[reg::kPauseLimit] = std::max<uint8_t>(1, PauseLimitRegister(kb, ram));
}

void ScanPlanner::MclkBounds(double* upper, double* lower, double hDiv, const ScannerInfo& info,
                             uint8_t layout, uint16_t stepSize, uint32_t lineLength) {
    const double f = info.dwCrystalFreq;
    const double l = std::max<uint8_t>(1, layout);
    const double g = l * std::max<uint32_t>(1, lineLength) * 8000.0;
    const double minIt = m_settings.Int(
        kSectionSensor,
        hDiv > 2 ? "Minimum_Integration_Time_Lowres" : "Minimum_Integration_Time_Highres", 4);
    double lb1 = std::floor(2.0 * f * minIt / g) / 2.0;
    Log("CLM9831::ComputeMCLKDivider: Min MCLK divider (LB1) = %f", lb1);
    if (lb1 < 1.0)
        lb1 = 1.0;
    const double spi = std::max<uint16_t>(1, info.wStepsPerInch);
    const double s = std::max<uint16_t>(1, stepSize);
    const double lb2 =
        std::ceil(2.0 * f / (spi * UsableSpeed(info.dMaxScanSpeed) * l * s * 32.0)) / 2.0;
    Log("CLM9831::ComputeMCLKDivider: Motor MCLK divider (LB2) = %f", lb2);
    const double maxIt = m_settings.Int(kSectionSensor, "Maximum_Integration_Time_Lowlamp", 8);
    const double ub1 = std::min(std::floor(2.0 * f * maxIt / g) / 2.0, kMaxMclkDiv);
    Log("CLM9831::ComputeMCLKDivider: Max MCLK divider (UB1) = %f", ub1);
    if (lower)
        *lower = std::max(lb2, lb1);
    if (upper)
        *upper = ub1;
}

double ScanPlanner::MclkDivider() {
    ScanPlan& p = m_plan;
    const ScannerInfo& si = m_info;
    double ub = 0.0;
    double lb = 0.0;
    MclkBounds(&ub, &lb, p.dHDiv, si, p.nSampleLayout, p.nStepSize, p.nLineLength);
    // A divider must be a positive multiple of 0.5 whatever the settings
    // say.
    ub = std::clamp(ub, 1.0, kMaxMclkDiv);
    if (lb > ub) {
        // The motor cannot go slow enough: the slowest clock, and the step
        // size (and with it the Y resolution) the motor can keep up with.
        Log("CLM9831::ComputeMCLKDivider: LB2 > Max => using max MCLK divider (UB1) = %f", ub);
        lb = ub;
        p.dMclkDiv = ub;
        const double s = si.dwCrystalFreq /
                         (std::max<uint8_t>(1, p.nSampleLayout) * UsableSpeed(si.dMaxScanSpeed) *
                          std::max<uint16_t>(1, si.wStepsPerInch) * ub * 32.0);
        p.nStepSize = std::max<uint16_t>(2, TruncClamp<uint16_t>(s));
        reg::Put16(m_reg, reg::kStepSize, p.nStepSize);
        const uint64_t y = uint64_t(si.wStepsPerInch) * p.nStepSize * 4 /
                           std::max<uint64_t>(1, uint64_t(p.nChannels) * p.nLineLength);
        p.nYResActual = static_cast<uint16_t>(std::clamp<uint64_t>(y, 1, UINT16_MAX));
        PipelineDelay();
    } else {
        // The smallest divider whose data rate the USB link can carry; an
        // unknown rate leaves only the slowest clock.
        double x = ub;
        if (p.nXferRate > 0) {
            x = std::ceil(2.0 * p.nScanPPL * si.dwCrystalFreq /
                          (double(p.nXferRate) * std::max<uint8_t>(1, p.nPixelPacking) *
                           std::max<uint32_t>(1, p.nLineLength) * 8.0)) /
                2.0;
        }
        Log("ComputeMCLKDivider: Xfer MCLK divider (UB1) = %f", x);
        p.dMclkDiv = std::max(x, lb) >= ub ? ub : std::max(x, lb);
    }
    Log("CLM9831::ComputeMCLKDivider(): MCLK = %f, ITA= %d, SS = %d, actual Yres= %d", p.dMclkDiv,
        p.nITA, p.nStepSize, p.nYResActual);
    AdjustMdivAndITA(&p.dMclkDiv, &p.nITA, p.dHDiv, ub, lb);
    AdjustStepSize(&p.nStepSize, p.nITA);
    GreenPwm(p.dMclkDiv);
    return p.dMclkDiv;
}

void ScanPlanner::AdjustMdivAndITA(double* divider, uint8_t* ita, double hDiv, double upper,
                                   double lower) {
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
    m_reg[reg::kMclkDivider] = TruncClamp<uint8_t>((div - 1.0) * 2.0);
    m_reg[reg::kIta] = static_cast<uint8_t>(a);
    Log("CLM9831::AdjustMdivAndITA(): optimized MCLK divider =%f , ITA = %d", div, a);
}

void ScanPlanner::GreenPwm(double divider) {
    const double t = m_info.dwCrystalFreq *
                     m_settings.Int(kSectionSensor, "Maximum_Integration_Time_Highlamp", 8) /
                     (std::max<uint32_t>(1, m_plan.nLineLength) *
                      std::max<uint8_t>(1, m_plan.nSampleLayout) * 8000.0);
    const int32_t duty =
        t >= divider ? m_settings.Int(kSectionIllumination, "Green_PWM_Duty_Cycle_High", 4095)
                     : m_settings.Int(kSectionIllumination, "Green_PWM_Duty_Cycle_Low", 4095);
    reg::Put16(m_reg, reg::kGreenPwm, static_cast<uint16_t>(duty));
    Log("CLM9831::ComputeGreenPWM(): duty cycle = %d", duty);
}

int32_t ScanPlanner::FastFeedStepSize(const ScannerInfo& info) {
    const ScanPlan& p = m_plan;
    const double spi = std::max<uint16_t>(1, info.wStepsPerInch);
    const double layout = std::max<uint8_t>(1, p.nSampleLayout);
    const double div = p.dMclkDiv > 0.0 ? p.dMclkDiv : 1.0;
    uint32_t f = TruncClamp<uint32_t>(
        info.dwCrystalFreq / (spi * layout * UsableSpeed(info.dMaxScanSpeed) * div * 32.0));
    if (p.nITA != 0)
        f = (f & 0xFFFF) / p.nITA;
    // The register holds 16 bits; a slower feed than it can express is
    // given as its slowest.
    const uint16_t v = static_cast<uint16_t>(std::min<uint32_t>(f, UINT16_MAX));
    reg::Put16(m_reg, reg::kFastFeedStepSize, v);
    return static_cast<int32_t>(f);
}

void ScanPlanner::LineOffset(int32_t sampleType, uint16_t yRes, uint16_t opticalRes,
                             int32_t scanState, int16_t* lineSeparation, double* offset) {
    ScanPlan& p = m_plan;
    const auto sep = static_cast<int16_t>(m_settings.Int(kSectionSensor, "Line_Separation", -8));
    if (lineSeparation)
        *lineSeparation = sep;
    if (offset)
        *offset = 0.0;
    p.dLineOffset[0] = p.dLineOffset[1] = p.dLineOffset[2] = 0.0;
    // The rows are only realigned in a running colour scan.
    if (sampleType == kSampleColor && scanState == 3 && opticalRes > 0) {
        const double h = static_cast<double>(sep) * yRes / opticalRes;
        if (offset)
            *offset = h;
        double red = -h;
        double green = 0.0;
        double blue = h;
        if (p.nSampleLayout == 1) {
            char text[20];
            m_settings.Text(kSectionSensor, "Line_Rate_1/3_Difference", "No", text, sizeof text);
            if (strncasecmp(text, "Ye", 2) == 0) {
                // The three colours of a line are sampled a third of a line
                // apart. Rows without separation need no correction.
                const double third = h != 0.0 ? std::fabs(h) / (3.0 * h) : 0.0;
                red = -h - third;
                blue = h + third;
            } else if (yRes >= 600) {
                // Hundredths of a line measured per resolution band.
                const char* prefix = yRes >= 2400   ? "2400LineDiff_"
                                     : yRes >= 1200 ? "1200LineDiff_"
                                                    : "600LineDiff_";
                char key[24];
                const char colours[3] = {'R', 'G', 'B'};
                double* targets[3] = {&red, &green, &blue};
                for (int c = 0; c < 3; ++c) {
                    std::snprintf(key, sizeof key, "%s%c", prefix, colours[c]);
                    *targets[c] += m_settings.Int(kSectionSensor, key, 0) * 0.01;
                }
            }
        }
        p.dLineOffset[0] = red;
        p.dLineOffset[1] = green;
        p.dLineOffset[2] = blue;
    }
    p.dYScale = p.nYResDesired ? static_cast<double>(p.nYResActual) / p.nYResDesired : 1.0;
    Log("CLM9831::ComputeLineOffset():red offset = %f", p.dLineOffset[0]);
    Log("CLM9831::ComputeLineOffset():green offset = %f", p.dLineOffset[1]);
    Log("CLM9831::ComputeLineOffset():blue offset = %f", p.dLineOffset[2]);
}

void ScanPlanner::StartSteps(int32_t sampleType, int32_t grayChannel, uint16_t yRes,
                             uint16_t stepsPerInch, double offset, int16_t lineSeparation) {
    if (sampleType == kSampleColor || yRes == 0)
        return;
    const int64_t d = static_cast<int64_t>(std::floor(stepsPerInch * std::fabs(offset) / yRes));
    int64_t sts = reg::Get16(m_reg, reg::kStartOfScan);
    if (grayChannel == kGrayRed && lineSeparation < 0)
        sts += 2 * d;
    else if (grayChannel == kGrayGreen)
        sts += d;
    else if (grayChannel == kGrayBlue && lineSeparation > 0)
        sts += 2 * d;
    reg::Put16(m_reg, reg::kStartOfScan,
               static_cast<uint16_t>(std::clamp<int64_t>(sts, 0, UINT16_MAX)));
}

uint32_t ScanPlanner::PauseLimit() {
    const int64_t ram = m_info.wRamSize;
    const int64_t b = m_plan.nScanBPL;
    int64_t l = PauseLevelKb(ram, b);
    if (m_reg[reg::kReverseSteps] == 0)
        l -= ((m_reg[reg::kExtraLines] & reg::kExtraLinesMask) * b + 1023) >> 10;
    const int64_t t = m_plan.dwTotalBytes >> 10;
    const int64_t m = std::min(l, t);
    l = m <= 2 ? 2 : m;
    m_reg[reg::kPauseLimit] = PauseLimitRegister(l, ram);
    Log("CLM9831::CompPauseLimit(): Pause limit = %d KB", static_cast<int>(l));
    return static_cast<uint32_t>(l);
}

} // namespace chipdrv
