// Scan geometry: the pixel window on the sensor, the bytes per line of the
// chip and of the caller, the carriage start, the motor step sizes, the
// colour row offsets of the three-row sensor, the data pipeline delay and
// the buffer pause limit.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace chipdrv {

namespace {

constexpr const char* kSensor = "Sensor Settings";
constexpr const char* kMotor = "Stepper Motor Settings";

// Pixels a window may grow by while its count is rounded up to the chip's
// data units (16 samples of one bit at most); more is never needed.
constexpr uint32_t kMaxWidening = 64;
// A gray scan made inside a scan start begins this many optical lines
// earlier.
constexpr int32_t kGrayStartLead = -10;

uint32_t CeilU32(double v) {
    return TruncClamp<uint32_t>(std::ceil(v));
}

// 14-bit samples take two whole bytes, as 16-bit ones do. Other depths go through the packed-bit
// arithmetic in CompScanRect.
bool Is16BitSamples(uint8_t bits) {
    return bits == 14 || bits == 16;
}

} // namespace

// Works out the line the caller receives. Null pointers select the current layout and packing,
// while given values apply to this calculation only. CompScanRect compares against the width
// stored here, so this has to run first.
int32_t CLM9831::ComputeDesiredInfo(ScanParam& param, uint8_t* layoutIn, uint8_t* packingIn) {
    const double layout = layoutIn ? *layoutIn : m_nSampleLayout;
    // The floor of 1 keeps a packing of zero from dividing the line size by zero.
    const double packing = std::max<uint8_t>(1, packingIn ? *packingIn : m_nPixelPacking);
    m_nDesiredPPL = param.dwWidth;
    m_nDesiredLines = param.dwLength;
    const double p = m_nDesiredPPL;
    // Samples are rounded up to whole bytes: 8 bits take one, 14 bits take two.
    const double bytesPerSample = std::ceil(param.byBitsPerSample / 8.0);
    switch (param.nSampleType) {
    case kSampleColor:
        // The shadow register decides here, not the requested depth, so the data mode must be set
        // before the call. For 100 pixels with packing 1, layout 3 gives 2 * 3 * 100 = 600 bytes;
        // layout 1 gives 200, tripled to the same 600.
        if (m_RegShadow[reg::kDataMode] & reg::kDataMode16Bit) {
            m_nDesiredBPL = CeilU32(2.0 * layout * p / packing);
            if (layout == 1)
                m_nDesiredBPL = CeilU32(3.0 * m_nDesiredBPL);
        } else if (layout == 3) {
            m_nDesiredBPL = CeilU32(bytesPerSample * p * layout);
        } else {
            m_nDesiredBPL = CeilU32(bytesPerSample * p * 3.0);
        }
        break;
    case kSampleGray:
        m_nDesiredBPL = CeilU32(bytesPerSample * layout * p);
        break;
    default:
        // One bit per pixel, with a partly filled last byte counted: 100 pixels need 13 bytes.
        m_nDesiredBPL = CeilU32(p / 8.0);
        break;
    }
    LogMessage(0, "CLM9831::ComputeDesiredInfo():actural YRes = %d", m_nYResActual);
    LogMessage(0, "CLM9831::ComputeDesiredInfo():desired YRes = %d", m_nYResDesired);
    LogMessage(0, "CLM9831::ComputeDesiredInfo():desired PPL  = %d", m_nDesiredPPL);
    LogMessage(0, "CLM9831::ComputeDesiredInfo():desired NOL  = %d", m_nDesiredLines);
    LogMessage(0, "CLM9831::ComputeDesiredInfo():desired BPL  = %d", m_nDesiredBPL);
    return 1;
}

// A lamp switched off takes precedence over the transparency flag, and SetLamp is never asked for
// both outputs at once.
void CLM9831::SelectLamp(ScanParam& param) {
    if (!param.bLampOn)
        SetLamp(0, 0);
    else if (param.bTransparency)
        SetLamp(0, 1);
    else
        SetLamp(1, 0);
}

// Sets the chip's line size and puts the window and carriage start into the register shadow;
// nothing is written to the chip here. The sample layout and horizontal divider must already be
// chosen, as both shape the result.
void CLM9831::CompScanRect(ScanParam& param) {
    const ScannerInfo& si = m_ScannerInfo;
    const int64_t optical = si.wOpticalRes;
    const int64_t total = si.nTotalPixels;
    const uint32_t layout = m_nSampleLayout;
    const uint32_t bits = param.byBitsPerSample;
    const double hDiv = m_dHDiv > 0.0 ? m_dHDiv : 1.0;
    const int64_t xRes = std::max<uint16_t>(1, param.wXRes);

    // Computed wide so that no request can wrap the 16-bit registers; the
    // window is placed on the sensor below.
    int64_t dps = std::max<int64_t>(0, UnitsAt(double(optical), param.dLeft)) + si.wXStart;
    int64_t dpe = dps;
    // Rounding down to 16-bit words can lose pixels, so the window grows one requested pixel at a
    // time until the line is wide enough. For 8-bit gray with layout 1, 101 pixels at 300 of 600
    // dpi and a divider of 2, the first pass gives n = 101 but only 100 pixels; the second gives n
    // = 102 and keeps all 102.
    for (uint32_t k = 0; k <= kMaxWidening; ++k) {
        dpe = dps + (int64_t(k) + param.dwWidth) * optical / xRes;
        const auto n = static_cast<uint32_t>(TruncClamp<uint32_t>((dpe - dps) / hDiv));
        m_nScanPPL = n;
        if (param.nSampleType == kSampleColor) {
            if (layout == 3 && Is16BitSamples(bits)) {
                m_nScanBPL = 6 * n;
            } else if (layout == 3) {
                // Whole pixels of an even byte count.
                m_nScanPPL = static_cast<uint32_t>((((3ull * bits * n) >> 4) * 2) / 3);
                m_nScanBPL = 3 * m_nScanPPL;
            } else if (Is16BitSamples(bits)) {
                m_nScanPPL = layout * n;
                m_nScanBPL = 2 * m_nScanPPL;
            } else {
                m_nScanPPL = m_nScanBPL = static_cast<uint32_t>(((bits * layout * n) >> 4) * 2);
            }
        } else if (param.nSampleType == kSampleGray) {
            if (Is16BitSamples(bits))
                m_nScanBPL = 2 * layout * n;
            else
                m_nScanPPL = m_nScanBPL = static_cast<uint32_t>(((layout * bits * n) >> 4) * 2);
        } else {
            // Line art is sized in bytes first, and the pixel count follows from them at eight per
            // byte.
            m_nScanBPL = static_cast<uint32_t>(((layout * bits * n) >> 4) * 2);
            m_nScanPPL = 8 * m_nScanBPL;
        }
        if (m_nScanPPL >= m_nDesiredPPL)
            break;
    }
    // Every chip line carries one 16-bit word more; line-rate colour sends
    // three such runs.
    m_nScanBPL += 2;
    // Tripling comes after the extra word is added, so each colour run carries its own: 102 data
    // bytes become 104, then 312 for the line.
    if (param.nSampleType == kSampleColor && layout == 1)
        m_nScanBPL *= 3;

    // A window beyond the sensor's end keeps its width and moves left.
    if (dpe > total - kSensorEndMargin) {
        // The start must move before the end is overwritten, since the shift is measured from the
        // old end.
        dps = dps + total - dpe - kSensorEndMargin;
        dpe = total - kSensorEndMargin;
    }
    dps = std::clamp<int64_t>(dps, 0, UINT16_MAX);
    dpe = std::clamp<int64_t>(dpe, 0, UINT16_MAX);
    reg::Put16(m_RegShadow, reg::kDps, static_cast<uint16_t>(dps));
    reg::Put16(m_RegShadow, reg::kDpe, static_cast<uint16_t>(dpe));

    int64_t sts = UnitsAt(si.wStepsPerInch, param.dTop);
    if (param.bFromWindow)
        sts += si.nYStart;
    // The lead is converted from optical lines to motor steps: at 1200 steps per inch and 600 dpi
    // it is 10 * 1200 / 600 = 20 steps back.
    if (param.nSampleType == kSampleGray && m_nScanState == 3 && optical > 0)
        sts += int64_t(kGrayStartLead) * si.wStepsPerInch / optical;
    // Near the top edge the lead can make the position negative. Clamping starts the scan at step
    // 0 instead of wrapping to a huge 16-bit value.
    sts = std::clamp<int64_t>(sts, 0, UINT16_MAX);
    reg::Put16(m_RegShadow, reg::kStartOfScan, static_cast<uint16_t>(sts));

    LogMessage(0, "CLM9831::CompScanRect(): scanned  PPL = %d", m_nScanPPL);
    LogMessage(0, "CLM9831::CompScanRect(): scanned  BPL = %d", m_nScanBPL);
    LogMessage(0, "CLM9831::CompScanRect(): R[22,23] DPS = %d", static_cast<int>(dps));
    LogMessage(0, "CLM9831::CompScanRect(): R[24,25] DPE = %d", static_cast<int>(dpe));
    LogMessage(0, "CLM9831::CompScanRect(): scanned  PPL = %d", m_nScanPPL);
    LogMessage(0, "CLM9831::CompScanRect(): R[4A,4B] STS = %d", static_cast<int>(sts));
}

// Needs the line length, channel count and integration-time adjust to be final. A line length of
// 2000 with 3 channels, 600 dpi and 1200 steps per inch gives 2000 * 3 * 600 / (1200 * 4) = 750;
// an adjust of 5 raises it by 6/5 to 900.
uint16_t CLM9831::ComputeStepSize(uint16_t yRes) {
    const uint64_t ll = m_nLineLength;
    const uint64_t n = m_nChannels;
    const uint64_t ita = m_nITA;
    const uint64_t spi = std::max<uint16_t>(1, m_ScannerInfo.wStepsPerInch);
    // Multiplying everything before the single division keeps the fraction until the end, and
    // 64-bit operands leave room for the product.
    uint64_t s = ita != 0 ? ll * n * (ita + 1) * yRes / (ita * spi * 4) : ll * n * yRes / (spi * 4);
    s = std::clamp<uint64_t>(s, 2, UINT16_MAX);
    m_nStepSize = static_cast<uint16_t>(s);
    reg::Put16(m_RegShadow, reg::kStepSize, m_nStepSize);
    LogMessage(0, "CLM9831::ComputeStepSize(): SetpSize = %d", m_nStepSize);
    return m_nStepSize;
}

// Applies the (ita + 1) / ita factor to a step size computed without it. ComputeStepSize already
// includes the factor when m_nITA is nonzero, so using both for the same adjust would count it
// twice. A null pointer or a zero adjust changes nothing.
void CLM9831::AdjustStepSize(uint16_t* stepSize, uint8_t ita) {
    if (stepSize && ita != 0) {
        uint64_t s = (uint64_t(ita) + 1) * *stepSize / ita;
        s = std::clamp<uint64_t>(s, 2, UINT16_MAX);
        *stepSize = static_cast<uint16_t>(s);
        reg::Put16(m_RegShadow, reg::kStepSize, *stepSize);
    }
    LogMessage(0, "CLM9831::AdjustStepSize(): step size = %d", stepSize ? *stepSize : 0);
}

namespace {

// The pipeline delay: the line's pixel periods less the remainder of the
// steps the motor spends in acceleration.
int32_t PipelineDelay(uint8_t* shadow, uint32_t lineLength, uint32_t channels, int64_t x) {
    const int64_t period = int64_t(lineLength) * channels;
    // The step size comes from the shadow, so it must be final before the delay is computed.
    const int64_t s = reg::Get16(shadow, reg::kStepSize);
    // With a period of 6000, a step size of 750 and x = 47, 141000 leaves a remainder of 3000 and
    // the delay is 3000. An exact multiple, such as x = 48, gives the whole period of 6000 and not
    // 0.
    const int64_t dpd = period == 0 ? 0 : period - (x * s * 4) % period;
    // The top bits of the delay share this register with the acceleration fields, so they are
    // merged in with OR. OR cannot clear bits, so the delay's own bits are expected to be zero
    // beforehand.
    shadow[reg::kAcceleration] |= static_cast<uint8_t>((dpd >> 16) & reg::kDpdHighMask);
    shadow[reg::kDpdMiddle] = static_cast<uint8_t>(dpd >> 8);
    shadow[reg::kDpdLow] = static_cast<uint8_t>(dpd);
    return static_cast<int32_t>(dpd);
}

} // namespace

int32_t CLM9831::ComputeDPD() {
    const uint8_t r50 = m_RegShadow[reg::kReverseSteps];
    const uint8_t r51 = m_RegShadow[reg::kAcceleration];
    // The two acceleration fields are weighted by 4 and 2: 40 reverse steps with both fields at 1
    // count as 40 + 4 + 2 = 46.
    const int64_t x = (r50 & reg::kReverseStepsMask) +
                      ((r51 >> reg::kAccel25Shift) & reg::kAccelFieldMask) * 4 +
                      ((r51 >> reg::kAccel50Shift) & reg::kAccelFieldMask) * 2;
    const int32_t dpd = PipelineDelay(m_RegShadow, m_nLineLength, m_nChannels, x);
    LogMessage(0, "CLM9831::ComputeDPD(): DPD = %d", dpd);
    return dpd;
}

// Differs from the LM9831 version only in how the registers are turned into a step count; the
// delay itself comes from the same PipelineDelay.
int32_t CLM9832::ComputeDPD() {
    const uint8_t r50 = m_RegShadow[reg::kReverseSteps];
    const uint8_t r51 = m_RegShadow[reg::kAcceleration];
    // The LM9832 counts the whole reverse register, and a field of all ones
    // means 8 steps.
    int64_t k = (r51 >> reg::kAccel25Shift) & reg::kAccelFieldMask;
    if (k == 3)
        k = 8;
    // From 192 upwards both top bits of the register are set, which is this field's all-ones case.
    const int64_t m = r51 < 192 ? (r51 >> reg::kAccel50Shift) : 8;
    const int64_t x = r50 + k * 4 + m * 2;
    const int32_t dpd = PipelineDelay(m_RegShadow, m_nLineLength, m_nChannels, x);
    LogMessage(0, "CLM9832::ComputeDPD(): R[52,53] DPD = %d", dpd);
    return dpd;
}

// Uses the speed, crystal and step values of the info passed in, while layout, divider and
// integration-time adjust come from the object. The result is the value before the 16-bit cap, so
// it can be larger than what the register shadow holds.
int32_t CLM9831::ComputeFastFeedStepSize(ScannerInfo info) {
    // The floors of 1 here and below keep unset values from making the divisor zero.
    const double spi = std::max<uint16_t>(1, info.wStepsPerInch);
    const double layout = std::max<uint8_t>(1, m_nSampleLayout);
    const double div = m_dMclkDiv > 0.0 ? m_dMclkDiv : 1.0;
    uint32_t f = TruncClamp<uint32_t>(
        info.dwCrystalFreq / (spi * layout * UsableSpeed(info.dMaxScanSpeed) * div * 32.0));
    if (m_nITA != 0)
        f = (f & 0xFFFF) / m_nITA;
    // The register holds 16 bits; a slower feed than it can express is
    // given as its slowest.
    const uint16_t v = static_cast<uint16_t>(std::min<uint32_t>(f, UINT16_MAX));
    reg::Put16(m_RegShadow, reg::kFastFeedStepSize, v);
    return static_cast<int32_t>(f);
}

// The general setting serves as the default for the gray one, so a missing gray key changes
// nothing. The return value is the count before the low-resolution increase; the register shadow
// holds the final one.
int32_t CLM9831::ComputeReverseSteps(int32_t sampleType, uint16_t yRes, const char* iniFile) {
    int32_t r = ReadSettingInt(kMotor, "Steps_To_Reverse", 40, iniFile);
    if (sampleType == kSampleGray)
        r = ReadSettingInt(kMotor, "Reverse_Step_Gray600", r, iniFile);
    const auto first = static_cast<uint8_t>(r);
    m_RegShadow[reg::kReverseSteps] = first;
    if (yRes < 300) {
        // Below 300 dpi the count grows by 12 and is at least 63: 40 becomes 63, 60 becomes 72,
        // and 255 is the upper limit of the byte.
        const int32_t more = r + 12;
        m_RegShadow[reg::kReverseSteps] =
            static_cast<uint8_t>(more > 63 ? std::min(more, 255) : 63);
    }
    return first;
}

// Computes how far each colour row is displaced, in lines at the scan resolution. Scans other than
// a colour scan in state 3 get zero offsets, but the separation and the Y scale are still set for
// them.
void CLM9831::ComputeLineOffset(int32_t sampleType, uint16_t yRes, uint16_t opticalRes,
                                int32_t scanState, int16_t* lineSeparation, double* offset,
                                const char* iniFile) {
    const auto sep = static_cast<int16_t>(ReadSettingInt(kSensor, "Line_Separation", -8, iniFile));
    if (lineSeparation)
        *lineSeparation = sep;
    if (offset)
        *offset = 0.0;
    m_dLineOffset[0] = m_dLineOffset[1] = m_dLineOffset[2] = 0.0;
    // The rows are only realigned in a running colour scan.
    if (sampleType == kSampleColor && scanState == 3 && opticalRes > 0) {
        // The separation counts optical lines and is scaled to the scan resolution: -8 at 300 of
        // 600 dpi gives h = -4, so red becomes 4, green 0 and blue -4.
        const double h = static_cast<double>(sep) * yRes / opticalRes;
        if (offset)
            *offset = h;
        double red = -h;
        double green = 0.0;
        double blue = h;
        if (m_nSampleLayout == 1) {
            char text[20];
            ReadSettingString(kSensor, "Line_Rate_1/3_Difference", "No", text, sizeof text,
                              iniFile);
            // Only the first two letters count, in either case, so "Yes" and "ye" both match.
            if (strncasecmp(text, "Ye", 2) == 0) {
                // The three colours of a line are sampled a third of a line
                // apart. Rows without separation need no correction.
                const double third = h != 0.0 ? std::fabs(h) / (3.0 * h) : 0.0;
                // The third has the sign of h, so it widens the distance between the rows: h = -4
                // gives red 4 1/3 and blue -4 1/3.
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
                    // The measured difference is added to the row offset and does not replace it;
                    // a setting of 25 moves that colour by 0.25 line.
                    std::snprintf(key, sizeof key, "%s%c", prefix, colours[c]);
                    *targets[c] += ReadSettingInt(kSensor, key, 0, iniFile) * 0.01;
                }
            }
        }
        m_dLineOffset[0] = red;
        m_dLineOffset[1] = green;
        m_dLineOffset[2] = blue;
    }
    // Number of raw lines per output line: 600 dpi scanned for 200 dpi requested gives 3.
    // ScanLineLayout uses this ratio unless MatchMotorPitch has found the motor's real pitch.
    m_dYScale = m_nYResDesired ? static_cast<double>(m_nYResActual) / m_nYResDesired : 1.0;
    LogMessage(0, "CLM9831::ComputeLineOffset():red offset = %f", m_dLineOffset[0]);
    LogMessage(0, "CLM9831::ComputeLineOffset():green offset = %f", m_dLineOffset[1]);
    LogMessage(0, "CLM9831::ComputeLineOffset():blue offset = %f", m_dLineOffset[2]);
}

// Moves the start of a single-channel scan to suit the sensor row that is read. It changes the
// start position already in the shadow, so it must follow CompScanRect, and each further call adds
// the shift again.
void CLM9831::AdjustStartSteps(int32_t sampleType, int32_t grayChannel, uint16_t yRes,
                               uint16_t stepsPerInch, double offset, int16_t lineSeparation) {
    if (sampleType == kSampleColor || yRes == 0)
        return;
    // The row distance becomes whole motor steps: 4 lines at 300 dpi and 1200 steps per inch are
    // 16 steps. With a negative separation red then moves by 32, green by 16 and blue stays.
    const int64_t d = static_cast<int64_t>(std::floor(stepsPerInch * std::fabs(offset) / yRes));
    int64_t sts = reg::Get16(m_RegShadow, reg::kStartOfScan);
    if (grayChannel == kGrayRed && lineSeparation < 0)
        sts += 2 * d;
    else if (grayChannel == kGrayGreen)
        sts += d;
    else if (grayChannel == kGrayBlue && lineSeparation > 0)
        sts += 2 * d;
    reg::Put16(m_RegShadow, reg::kStartOfScan,
               static_cast<uint16_t>(std::clamp<int64_t>(sts, 0, UINT16_MAX)));
}

// Needs the final line size, total byte count and reverse steps. The return value is in KB, while
// the shadow receives whatever PauseLimitRegister makes of it.
uint32_t CLM9831::CompPauseLimit() {
    const int64_t ram = m_ScannerInfo.wRamSize;
    const int64_t b = m_nScanBPL;
    int64_t l = PauseLevelKb(ram, b);
    // Without reverse steps, room for the extra lines is taken off, rounded up to whole KB: 3
    // lines of 5000 bytes take 15 KB. The signed type lets the result drop below zero, where the
    // minimum further down catches it.
    if (m_RegShadow[reg::kReverseSteps] == 0)
        l -= ((m_RegShadow[reg::kExtraLines] & reg::kExtraLinesMask) * b + 1023) >> 10;
    const int64_t t = m_dwTotalBytes >> 10;
    // The limit is not set above the size of the whole scan, and very small scans still get 2 KB.
    const int64_t m = std::min(l, t);
    l = m <= 2 ? 2 : m;
    m_RegShadow[reg::kPauseLimit] = PauseLimitRegister(l, ram);
    LogMessage(0, "CLM9831::CompPauseLimit(): Pause limit = %d KB", static_cast<int>(l));
    return static_cast<uint32_t>(l);
}

} // namespace chipdrv
