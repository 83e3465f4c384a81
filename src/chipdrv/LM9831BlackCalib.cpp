// Pixel black-level calibration: the per-pixel, per-colour dark tables the
// chip subtracts from every sample before its shading stage, measured on a
// lamp-off scan (or on the black reference strip, whose known reflectance
// is then taken off).
#include "chipdrv/Arith.h"
#include "chipdrv/CalibLines.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using platform::Clock;

namespace chipdrv {

namespace {

// Measures the dark level of each sample across a scan line and stores it as a 16-bit table entry.
// BlackLevel prepares the shadow registers, scans into the caller's buffer, averages each sample
// down the lines, limits the change between neighbours and adds a margin or takes off the strip's
// reference. ReadCutoffs supplies the margins and WindowedMean an optional mean without outliers.
// The scan geometry and the data mode in m_RegShadow must be set beforehand.
constexpr const char* kCalib = kSectionCalibration;
constexpr uint32_t kBlackSettleMs = 150;
constexpr int32_t kCarriageReturnMs = 1000;
constexpr uint32_t kTableEntries = kShadingTableSize / 2;
constexpr uint16_t kCutoffResolutions[] = {50, 75, 100, 150, 200, 300, 400, 600, 800, 1200};
// Margins in tenths of an 8-bit step: a tenth of the whole range either way
// is far beyond any sensible value.
constexpr int32_t kMarginLimit = 2550;

// Entries are stored high byte first: 1408 (0x0580) goes in as 05, 80. A pixel past the end of the
// table is dropped.
void PutEntry(uint8_t* table, uint32_t pixel, uint32_t value) {
    if (pixel >= kTableEntries)
        return;
    table[2 * pixel] = static_cast<uint8_t>(value >> 8);
    table[2 * pixel + 1] = static_cast<uint8_t>(value);
}

} // namespace

// Takes the mean again without outliers: the histogram gives the deviation s around m, and values
// within k times s are averaged. Samples 10, 10, 10 and 50 have m = 20 and s = 17.3; with k = 1
// the window runs from 2 to 37 and the result is 10. Bad arguments or an empty window give m back.
double CLM9831::WindowedMean(double m, int16_t lo, int16_t hi, int16_t n, double k,
                             uint16_t* histogram) {
    if (!histogram || n <= 0 || lo < 0 || hi < lo)
        return m;
    // Histogram bins are raw sample values, so their ceiling follows the data mode: 14 bits in
    // 16-bit mode, otherwise 8.
    const int32_t top = (m_RegShadow[reg::kDataMode] & reg::kDataMode16Bit) ? 16383 : 255;
    const int32_t last = std::min<int32_t>(hi, top);
    double variance = 0.0;
    for (int32_t v = lo; v <= last; ++v)
        variance += histogram[v] * (m - v) * (m - v);
    const double s = std::sqrt(variance / n);
    const auto a = static_cast<int32_t>(std::max(0.0, m - k * s));
    const auto b = static_cast<int32_t>(std::min(double(top), m + k * s));
    if (a >= b)
        return m;
    uint16_t count = 0;
    double weighted = 0.0;
    for (int32_t v = a; v < b; ++v) {
        count = static_cast<uint16_t>(count + histogram[v]);
        weighted += double(v) * histogram[v];
    }
    return count ? weighted / count : m;
}

void CLM9831::ReadCutoffs(double* red, double* green, double* blue, double hDiv,
                          uint16_t opticalRes, const char* iniFile) {
    const int32_t base = ReadSettingIntIn(kCalib, "Pixel_BlackCalibration_Offset", 15,
                                          -kMarginLimit, kMarginLimit, iniFile);
    int32_t v[3] = {
        ReadSettingIntIn(kCalib, "Pixel_BlackCalibration_ROffset", base, -kMarginLimit,
                         kMarginLimit, iniFile),
        ReadSettingIntIn(kCalib, "Pixel_BlackCalibration_GOffset", base, -kMarginLimit,
                         kMarginLimit, iniFile),
        ReadSettingIntIn(kCalib, "Pixel_BlackCalibration_BOffset", base, -kMarginLimit,
                         kMarginLimit, iniFile),
    };
    // 600 dpi with an hDiv of 2 gives 300 and so the section Cutoff_300. An hDiv that is not
    // positive gives 0, which has no section.
    const int32_t res = hDiv > 0.0 ? TruncClamp<int32_t>(opticalRes / hDiv) : 0;
    // Resolutions without a section of their own keep the general margins.
    if (std::find(std::begin(kCutoffResolutions), std::end(kCutoffResolutions), res) !=
        std::end(kCutoffResolutions)) {
        char section[16];
        std::snprintf(section, sizeof section, "Cutoff_%d", res);
        static const char* const kKeys[3] = {"RCutoff", "GCutoff", "BCutoff"};
        for (int c = 0; c < 3; ++c)
            v[c] = ReadSettingIntIn(section, kKeys[c], v[c], -kMarginLimit, kMarginLimit, iniFile);
    }
    double* out[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
        if (out[c])
            *out[c] = v[c] * 0.1;
    }
    LogMessage(0, "rcutoff = %f, gcutoff = %f, bcutoff = %f", v[0] * 0.1, v[1] * 0.1, v[2] * 0.1);
}

int32_t CLM9831::CalibratteOffset(uint8_t* area, int16_t lines, int32_t, int16_t) {
    return BlackLevel(area, lines, false);
}

// Returns 1 also when the measurement is switched off, and 0 when buffer, lines or geometry are
// missing or a scan step fails. The area must hold nLines lines of m_nScanBPL bytes. wide means
// two-byte samples in 14-bit units.
int32_t CLM9831::BlackLevel(uint8_t* area, int16_t nLines, bool wide) {
    LogMessage(0, wide ? "CLM9832::CalibratteOffset14Bit()" : "CLM9831::CalibratteOffset()");
    uint8_t* r = m_RegShadow;
    const uint8_t savedPause = r[reg::kPauseLimit];
    // Cleared first, so a skipped measurement or a pixel without a sample leaves 0, which
    // subtracts nothing.
    std::memset(m_DarkTable, 0, sizeof m_DarkTable);

    // Sign and size both count: 0 skips the measurement, a negative value adds the averaged mode,
    // and the magnitude can serve as the lamp wait.
    const auto on =
        static_cast<int16_t>(CalibInt("Pixel_BlackCalibration_On", 1, INT16_MIN, INT16_MAX));
    // Line art has no samples to measure a black level on.
    if (on != 0 && !LineArtScan()) {
        if (!area || nLines <= 0 || m_nScanBPL == 0)
            return 0;
        const auto lines = static_cast<uint32_t>(nLines);
        // The slope spreads the few dark levels over more of the 8-bit
        // output; a slope of 0 would divide by zero below.
        const int32_t slope = CalibInt("Pixel_BlackCalibration_Slop", 1, 1, 64);
        const int32_t motorOn = CalibInt("Pixel_BlackCalibration_MotorOn", 0);
        const auto pos =
            static_cast<uint16_t>(CalibInt("Pixel_BlackCalibration_Pos", 0, 0, UINT16_MAX));
        double reference[3] = {0, 0, 0};
        if (pos) {
            // The strip is read in the lamp's light and the motor must run to reach it; at
            // position 0 darkness comes from switching the lamp off instead.
            SetLamp(1, 0);
            r[reg::kMotorControl] |= reg::kMotorEnable;
            static const char* const kKeys[3] = {"red_black", "green_black", "blue_black"};
            static const char* const kDefaults[3] = {"3.89", "2.85", "3.01"};
            for (int c = 0; c < 3; ++c)
                reference[c] =
                    ReadSettingRealIn(kCalib, kKeys[c], kDefaults[c], 0.0, 255.0, m_szIniFile);
        } else {
            SetLamp(0, 0);
            if (motorOn)
                r[reg::kMotorControl] |= reg::kMotorEnable;
            else
                r[reg::kMotorControl] &= static_cast<uint8_t>(~reg::kMotorEnable);
        }
        reg::Put16(r, reg::kStartOfScan, pos);
        r[reg::kMemoryConfig] =
            CalibMemoryConfig(reg::kMemoryConfigScanSmallRam, reg::kMemoryConfigScanLargeRam);
        r[reg::kPauseLimit] = CalibPauseLimit(lines, savedPause);
        r[reg::kReverseSteps] = 0;
        if (!SendCalibrationImage(slope))
            return 0;
        Clock::Sleep(kBlackSettleMs);
        const bool moving = pos != 0 || motorOn != 0;
        if (!CalibrationScan(area, lines, moving ? 1 : 0, true))
            return 0;
        if (moving)
            IsScannerReady(kCarriageReturnMs);
        // The shading step measures in the lamp's light, so the lamp is lit again here. Without an
        // OffsetWait, the magnitude of the On setting is the wait in milliseconds: -200 waits 200
        // ms.
        SetLampNow(1, 1);
        Clock::Sleep(static_cast<uint32_t>(OffsetWait() ? OffsetWait() : std::abs(on)));

        double margin[3] = {0, 0, 0};
        if (pos == 0 && !wide)
            ReadCutoffs(&margin[0], &margin[1], &margin[2], m_dHDiv, m_ScannerInfo.wOpticalRes,
                        m_szIniFile);
        const int32_t maxDiff = CalibInt("Pixel_BlackCalibration_MaxDiff", 32, 0, 16383);
        // The limits are set in 14-bit steps, 64 to one 8-bit step: the default of 32 allows a
        // change of 0.5 in 8-bit data and of 32 in wide data.
        const double unit = wide ? 1.0 : 64.0;
        const double limit[3] = {
            CalibInt("Pixel_BlackCalibration_MaxDiffR", maxDiff, 0, 16383) / unit,
            CalibInt("Pixel_BlackCalibration_MaxDiffG", maxDiff, 0, 16383) / unit,
            CalibInt("Pixel_BlackCalibration_MaxDiffB", maxDiff, 0, 16383) / unit,
        };
        // In tenths of a standard deviation: 15 averages within 1.5 deviations of the mean, 0
        // keeps the plain mean.
        const int32_t k10 = CalibInt("Pixel_BlackCalibration_StdAvg", 0, 0, 1000);

        CalibLines data = LinesOf(area, wide);
        std::vector<uint16_t> histogram(data.Bins());
        double previous[3] = {0, 0, 0};
        double channelSum[3] = {0, 0, 0};
        const uint32_t samples = data.SampleCount();
        for (uint32_t w = 0; w < samples; ++w) {
            const CalibLines::Sample s = data.SampleAt(w);
            if (s.offset + (wide ? 2u : 1u) > data.BytesPerLine())
                continue;
            std::fill(histogram.begin(), histogram.end(), uint16_t(0));
            uint64_t sum = 0;
            uint32_t lo = data.MaxValue(), hi = 0;
            for (uint32_t k = 0; k < lines; ++k) {
                const uint32_t v = data.At(k, s.offset);
                // The line count is a positive 16-bit signed number, so a bin reaches 32767 at
                // most and cannot overflow.
                ++histogram[v];
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            double m = double(sum) / lines;
            if (k10 != 0)
                m = WindowedMean(m, static_cast<int16_t>(lo), static_cast<int16_t>(hi),
                                 static_cast<int16_t>(std::min<uint32_t>(lines, INT16_MAX)),
                                 k10 * 0.1, histogram.data());
            // The gamma map multiplied the dark levels by the slope.
            double f = wide ? m : m / slope;
            // A hot or dead pixel must not drag its neighbours' levels: the
            // level may change only so much from one pixel to the next.
            if (w >= 3) {
                const double d =
                    std::clamp(f - previous[s.channel], -limit[s.channel], limit[s.channel]);
                f = previous[s.channel] + d;
            }
            // The limited level is carried on, not the measured one. With a limit of 0.5 and a
            // previous level of 5.0, a pixel at 9.0 becomes 5.5, and a lasting rise is followed by
            // 0.5 a pixel.
            previous[s.channel] = f;
            channelSum[s.channel] += f;
            const double level = pos ? f - reference[s.channel] : f + margin[s.channel];
            // Scaled to 14 bits here and to 16 by the factor 4 below: a level of 5.5 becomes 352,
            // then 1408, whose high byte is the whole 8-bit step. Wide levels are in 14-bit units
            // already.
            const int32_t v = TruncClamp<int32_t>(wide ? level : level * 64.0);
            PutEntry(m_DarkTable[s.channel], s.pixel, static_cast<uint32_t>(v * 4) & 0xFFFF);
        }

        // Averaged mode: one level per colour for the whole line, into the
        // white tables, which the shading step rebuilds when it runs.
        if (on < 0 && samples > 0) {
            for (int c = 0; c < 3; ++c) {
                // Each colour is taken to own a third of the samples: a sum of 25500 over 15300
                // samples gives 5.0.
                const double avg = channelSum[c] * 3.0 / samples;
                const int32_t v = TruncClamp<int32_t>(wide ? avg : avg * 64.0);
                for (uint32_t p = 0; p < kTableEntries; ++p)
                    PutEntry(m_WhiteTable[c], p, static_cast<uint32_t>(v * 4) & 0xFFFF);
            }
        }
    }

    // Diagnostic staircase: the white tables hold the level p / t (in 8-bit
    // steps) at pixel p, so a scan shows the chip's arithmetic.
    const auto test = static_cast<int16_t>(CalibInt("TestOffset_On", 0, INT16_MIN, INT16_MAX));
    if (test != 0) {
        const int32_t t = std::abs(int32_t(test));
        const int32_t subWidth = std::max(1, CalibInt("TestOffset_SubWidth", 1, 0, 16383));
        const int32_t diff = std::max(1, CalibInt("TestOffset_Diff", 1, 0, 16383));
        // The staircase replaces any averaged levels written above.
        std::memset(m_WhiteTable, 0, sizeof m_WhiteTable);
        for (uint32_t p = 0; p < kTableEntries; ++p) {
            // The integer division comes first and makes the stairs: with t = 10, pixels 0 to 9
            // get 0 and pixels 10 to 19 get 64, one 8-bit step.
            int32_t v = int32_t(p) / t * 64;
            // A negative setting lowers the pixels between multiples of subWidth by diff; a
            // subWidth of 1 lowers none.
            if (test < 0 && p % uint32_t(subWidth) != 0)
                v -= diff;
            for (int c = 0; c < 3; ++c)
                PutEntry(m_WhiteTable[c], p, static_cast<uint32_t>(v * 4) & 0xFFFF);
        }
    }

    r[reg::kPauseLimit] = savedPause;
    r[reg::kMemoryConfig] =
        CalibMemoryConfig(reg::kMemoryConfigDarkSmallRam, reg::kMemoryConfigDarkLargeRam);
    WriteRegister(reg::kMemoryConfig, r[reg::kMemoryConfig]);
    return 1;
}

} // namespace chipdrv
