// ADC offset and gain calibration: the first three steps of every
// calibration run set the chip's per-colour offset (0x38-0x3A) and gain
// (0x3B-0x3D) registers from short scans, and the helpers every step uses
// to program and run a calibration pass.
#include "chipdrv/Arith.h"
#include "chipdrv/CalibLines.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"
#include "platform/Clock.h"
#include "scankit/sc.h"

#include <algorithm>
#include <cmath>
#include <vector>

using platform::Clock;

namespace chipdrv {

namespace {

constexpr const char* kCalib = kSectionCalibration;
constexpr int32_t kMaxPasses = 64;
constexpr uint32_t kPassSettleMs = 20;
constexpr int32_t kGainReadyMs = 500;
constexpr double kGainPerCode = 14.925373134328357; // 1 / 0.067

// Offset registers: sign and magnitude in 6 bits. 0..31 raise the black
// level by that many steps, 32..63 lower it by (value - 32); 0 and 32 both
// mean none.
constexpr uint8_t kOffsetLowest = 63;
constexpr uint8_t kOffsetHighest = 31;

uint8_t OffsetDown(uint8_t v) {
    if (v == 0)
        return 33;
    if (v >= 32)
        return v < kOffsetLowest ? static_cast<uint8_t>(v + 1) : kOffsetLowest;
    return static_cast<uint8_t>(v - 1);
}

uint8_t OffsetUp(uint8_t v) {
    if (v == 32)
        return 1;
    if (v > 32)
        return static_cast<uint8_t>(v - 1);
    return v < kOffsetHighest ? static_cast<uint8_t>(v + 1) : kOffsetHighest;
}

// Channel states of one offset search: a channel moves in one direction
// only, so noise near a threshold cannot make it oscillate. A channel that
// reaches the end of the register's range is finished there, and the
// search converges: the black level left over is what the per-pixel black
// level step removes, so the calibration goes on.
constexpr int kStart = 0;
constexpr int kMovedDown = -1;
constexpr int kMovedUp = 1;
constexpr int kFinished = 2;

// Thresholds of the search, in the units of the samples: the lowest black
// sample (mean minus three deviations) must lie between `up` and `down`.
struct OffsetRule {
    double down;
    double up;
};

class OffsetSearch {
public:
    explicit OffsetSearch(OffsetRule rule) : m_Rule(rule) {}

    // Applies the rules to the three measures; true when a register moved.
    bool Decide(uint8_t* regs, const double measure[3]) {
        bool changed = false;
        for (int c = 0; c < 3; ++c) {
            if (measure[c] > m_Rule.down && (m_State[c] == kStart || m_State[c] == kMovedDown)) {
                regs[c] = OffsetDown(regs[c]);
                m_State[c] = regs[c] == kOffsetLowest ? kFinished : kMovedDown;
                changed = true;
            }
        }
        for (int c = 0; c < 3; ++c) {
            if (measure[c] < m_Rule.up && (m_State[c] == kStart || m_State[c] == kMovedUp)) {
                regs[c] = OffsetUp(regs[c]);
                m_State[c] = regs[c] == kOffsetHighest ? kFinished : kMovedUp;
                changed = true;
            }
        }
        return changed;
    }

private:
    OffsetRule m_Rule;
    int m_State[3] = {kStart, kStart, kStart};
};

// Saves and restores the shadow registers a step changes for its own scans
// only.
class ShadowKeeper {
public:
    ShadowKeeper(uint8_t* shadow, std::initializer_list<uint8_t> regs) : m_pShadow(shadow) {
        for (uint8_t r : regs)
            m_Saved.push_back({r, shadow[r]});
    }
    void Restore() const {
        for (const auto& [r, v] : m_Saved)
            m_pShadow[r] = v;
    }

private:
    uint8_t* m_pShadow;
    std::vector<std::pair<uint8_t, uint8_t>> m_Saved;
};

} // namespace

// --- helpers of every step -------------------------------------------------

int32_t CLM9831::CalibInt(const char* key, int32_t def, int32_t lo, int32_t hi) const {
    return ReadSettingIntIn(kCalib, key, def, lo, hi, m_szIniFile);
}

CalibrationTargets CLM9831::ReadCalibrationTargets() const {
    CalibrationTargets t;
    t.dwRed = static_cast<uint32_t>(CalibInt("red_target", 16000, 1, 16383));
    t.dwGreen = static_cast<uint32_t>(CalibInt("green_target", 16000, 1, 16383));
    t.dwBlue = static_cast<uint32_t>(CalibInt("blue_target", 16000, 1, 16383));
    return t;
}

bool CLM9831::LineArtScan() const {
    return m_LastParam.nSampleType == kSampleLineArt;
}

CalibLines CLM9831::LinesOf(uint8_t* area, bool wide) const {
    CalibLines::Layout layout = CalibLines::Layout::Gray;
    if (m_LastParam.nSampleType == kSampleColor)
        layout = m_nSampleLayout == 3 ? CalibLines::Layout::Interleaved : CalibLines::Layout::Runs;
    const int gray = std::min<int>(2, reg::Extract(m_RegShadow[reg::kColorMode],
                                                   reg::kGrayChannelMask, reg::kGrayChannelShift));
    return CalibLines(area, m_nScanBPL, layout, wide, gray);
}

uint8_t CLM9831::CalibMemoryConfig(uint8_t small, uint8_t large) const {
    return m_ScannerInfo.wRamSize == reg::kLargeRamKb ? large : small;
}

uint8_t CLM9831::CalibPauseLimit(uint32_t lines, int32_t atMost) const {
    const uint64_t ram = std::max<uint16_t>(1, m_ScannerInfo.wRamSize);
    const uint64_t limit = (uint64_t(lines) + 1) * m_nScanBPL / (4 * ram) + 1;
    return static_cast<uint8_t>(atMost >= 0 ? std::min<uint64_t>(limit, uint64_t(atMost)) : limit);
}

int32_t CLM9831::SendCalibrationImage(double scale) {
    if (!ResetFifo(1) ||
        !SC_BulkOut(reg::kImageFirst, &m_RegShadow[reg::kImageFirst], reg::kScanImageCount, 1) ||
        !WriteRegister(reg::kCommand, reg::kCmdStop))
        return 0;
    return LoadGammaMap(0, 0, 1, 0.0, 0.0, 0.0, scale);
}

int32_t CLM9831::CalibrationScan(uint8_t* area, uint32_t lines, int32_t park, bool wait) {
    if (!StartScan(park)) {
        StopScan();
        return 0;
    }
    uint32_t bytes = lines * m_nScanBPL;
    if ((wait && !WaitForData()) || !ReadData(area, &bytes, nullptr) ||
        bytes != lines * m_nScanBPL) {
        StopScan();
        return 0;
    }
    return StopScan() ? 1 : 0;
}

void CLM9831::StoreAdcRegisters(bool gains) {
    static const char* const kOffsets[3] = {"ROffset", "GOffset", "BOffset"};
    static const char* const kGains[3] = {"RGain", "GGain", "BGain"};
    const uint8_t first = gains ? reg::kAdcGainRed : reg::kAdcOffsetRed;
    for (int c = 0; c < 3; ++c)
        WriteSettingInt(kCalib, (gains ? kGains : kOffsets)[c], m_RegShadow[first + c],
                        m_szIniFile);
}

// --- step 1: offset search with the lamp on ------------------------------------

int32_t CLM9831::CalibrateAdcOffset(uint8_t* area, int16_t lines, int32_t, int16_t step) {
    return AdcOffsetSearch(area, lines, step, false);
}

int32_t CLM9831::AdcOffsetSearch(uint8_t* area, int16_t nLines, int16_t step, bool wide) {
    LogMessage(0, wide ? "CLM9832::CalibrateAdcOffset14Bit()" : "CLM9831::CalibrateAdcOffset");
    if (CalibInt("Line_BlackCalibration_On", 1) == 0 || LineArtScan())
        return 1;
    if (!area || nLines <= 0 || m_nScanBPL == 0)
        return 0;
    const auto lines = static_cast<uint32_t>(nLines);
    uint8_t* r = m_RegShadow;

    // The first pixels of the sensor are masked: the search looks at them.
    CalibLines data = LinesOf(area, wide);
    const double hDiv = m_dHDiv > 0.0 ? m_dHDiv : 1.0;
    const double wanted = std::max(5.0, std::min(16.0 / hDiv, double(m_nScanPPL)));
    const uint32_t columns = data.Columns(static_cast<uint32_t>(wanted));
    if (columns == 0)
        return 0;

    const ShadowKeeper window(r, {reg::kXStart, reg::kXStart + 1, reg::kDps, reg::kDps + 1,
                                  reg::kDpe, reg::kDpe + 1, reg::kPauseLimit});
    const uint16_t dps = reg::Get16(r, reg::kDps);
    const uint16_t dpe = reg::Get16(r, reg::kDpe);
    reg::Put16(r, reg::kXStart, 0);
    reg::Put16(r, reg::kDps, 0);
    reg::Put16(r, reg::kDpe, static_cast<uint16_t>(dpe - dps));

    for (int c = 0; c < 3; ++c) {
        r[reg::kAdcOffsetRed + c] = reg::kAdcOffsetBase;
        if (step == 1)
            r[reg::kAdcGainRed + c] = 0;
    }
    r[reg::kMotorControl] &= static_cast<uint8_t>(~reg::kMotorEnable);
    r[reg::kMemoryConfig] =
        CalibMemoryConfig(reg::kMemoryConfigScanSmallRam, reg::kMemoryConfigScanLargeRam);
    reg::Put16(r, reg::kStartOfScan, 0);
    SetLamp(1, 0);
    r[reg::kReverseSteps] = 0;
    r[reg::kPauseLimit] = CalibPauseLimit(lines);
    if (!SendCalibrationImage(1.0))
        return 0;

    const OffsetRule rule = wide ? OffsetRule{32.0, 1.28} : OffsetRule{0.5, 0.02};
    OffsetSearch search(rule);
    std::vector<uint32_t> histogram(size_t(3) * data.Bins());
    bool converged = false;
    for (int32_t pass = 0; pass < kMaxPasses; ++pass) {
        Clock::Sleep(kPassSettleMs);
        if (!CalibrationScan(area, lines, 0, false))
            break;

        std::fill(histogram.begin(), histogram.end(), 0u);
        double sum[3] = {0, 0, 0};
        uint32_t lowest[3], highest[3] = {0, 0, 0};
        std::fill(lowest, lowest + 3, data.MaxValue());
        for (uint32_t x = 0; x < columns; ++x) {
            uint32_t mean[3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t off = data.ColumnOffset(c, x);
                uint64_t column = 0;
                for (uint32_t k = 0; k < lines; ++k) {
                    const uint32_t v = data.At(k, off);
                    ++histogram[size_t(c) * data.Bins() + v];
                    column += v;
                }
                sum[c] += double(column);
                mean[c] = static_cast<uint32_t>(column / lines);
                lowest[c] = std::min(lowest[c], mean[c]);
                highest[c] = std::max(highest[c], mean[c]);
            }
            // The column means go into line 0, for the snapshot; after all
            // three colours, since a gray line gives one sample to all.
            if (!wide) {
                for (int c = 0; c < 3; ++c)
                    data.Put(0, data.ColumnOffset(c, x), mean[c]);
            }
        }
        double low[3];
        const double n = double(lines) * columns;
        for (int c = 0; c < 3; ++c) {
            const double m = sum[c] / n;
            double variance = 0.0;
            for (uint32_t v = lowest[c]; v <= highest[c]; ++v)
                variance += histogram[size_t(c) * data.Bins() + v] * (m - v) * (m - v);
            variance /= n;
            low[c] = std::max(0.0, m - 3.0 * std::sqrt(variance));
        }
        if (!search.Decide(&r[reg::kAdcOffsetRed], low)) {
            converged = true;
            break;
        }
        if (!SC_BulkOut(reg::kAdcOffsetRed, &r[reg::kAdcOffsetRed], 3, 1))
            return 0;
    }
    window.Restore();
    StoreAdcRegisters(false);
    return converged ? 1 : 0;
}

// --- step 2: one-shot gain -----------------------------------------------------------

int32_t CLM9831::CalibrateAdcGain(uint8_t* area, int16_t lines, int32_t,
                                  const CalibrationTargets& targets, int16_t step) {
    return AdcGain(area, lines, targets, step, false);
}

int32_t CLM9831::AdcGain(uint8_t* area, int16_t nLines, const CalibrationTargets& targets,
                         int16_t step, bool wide) {
    LogMessage(0, wide ? "CLM9832::CalibrateAdcGain14Bit()" : "CLM9831::CalibrateAdcGain()");
    if (CalibInt("Line_WhiteCalibration_On", 1) == 0 || LineArtScan())
        return 1;
    if (!area || nLines <= 0 || m_nScanBPL == 0)
        return 0;
    const auto lines = static_cast<uint32_t>(nLines);
    uint8_t* r = m_RegShadow;

    const ShadowKeeper pause(r, {reg::kPauseLimit});
    SetLamp(1, 0);
    for (int c = 0; c < 3; ++c) {
        if (step == 1)
            r[reg::kAdcOffsetRed + c] = reg::kAdcOffsetBase;
        r[reg::kAdcGainRed + c] = 0; // gain 0.93: the measurement's reference
    }
    r[reg::kMemoryConfig] =
        CalibMemoryConfig(reg::kMemoryConfigScanSmallRam, reg::kMemoryConfigScanLargeRam);
    const auto pos = static_cast<uint16_t>(CalibInt("Line_WhiteCalibration_Pos", 0, 0, UINT16_MAX));
    reg::Put16(r, reg::kStartOfScan, pos);
    if (pos)
        r[reg::kMotorControl] |= reg::kMotorEnable;
    else
        r[reg::kMotorControl] &= static_cast<uint8_t>(~reg::kMotorEnable);
    r[reg::kReverseSteps] = 0;
    r[reg::kPauseLimit] = CalibPauseLimit(lines);
    if (!SendCalibrationImage(1.0))
        return 0;
    // With the motor on, the stop returns the carriage home.
    if (!CalibrationScan(area, lines, pos ? 1 : 0, true))
        return 0;

    const double factor =
        ReadSettingRealIn(kCalib, "adc_gain_target_factor", "0.98", 0.01, 2.0, m_szIniFile);
    CalibLines data = LinesOf(area, wide);
    const uint32_t columns = data.Columns(m_nScanPPL);
    std::vector<uint32_t> means[3];
    for (auto& m : means)
        m.resize(columns);
    for (uint32_t x = 0; x < columns; ++x) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t off = data.ColumnOffset(c, x);
            uint64_t column = 0;
            for (uint32_t k = 0; k < lines; ++k)
                column += data.At(k, off);
            means[c][x] = static_cast<uint32_t>(column / lines);
        }
        if (!wide) {
            for (int c = 0; c < 3; ++c)
                data.Put(0, data.ColumnOffset(c, x), means[c][x]);
        }
    }
    // The brightest column sets the gain, a hot pixel's included. Any
    // column brighter than the gain allows would clip in the converter, and
    // the shading cannot bring back what clipped: its gain would then be
    // made for a white it never saw, and the column would come out too
    // bright on every page darker than the strip. A hot pixel only costs
    // the line a little of the converter's range.
    uint32_t brightest[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
        for (uint32_t m : means[c])
            brightest[c] = std::max(brightest[c], m);
    for (int c = 0; c < 3; ++c) {
        // The target in the units of the samples; the gain needed, since
        // the line was measured at gain 0.93.
        const double t = targets.Of(c) * factor / (wide ? 1.0 : 64.0);
        const double m = brightest[c] ? brightest[c] : 1.0;
        const double k = std::clamp(t * 0.93 / m, 1.0, 9.0);
        uint8_t code;
        if (k <= 3.0)
            code = static_cast<uint8_t>(
                std::clamp(std::floor((k - 0.93) * kGainPerCode + 0.5), 0.0, 31.0));
        else
            code = static_cast<uint8_t>(
                       std::clamp(std::floor((k / 3.0 - 0.93) * kGainPerCode + 0.5), 0.0, 31.0)) |
                   0x20;
        r[reg::kAdcGainRed + c] = code;
    }
    pause.Restore();
    if (!SC_BulkOut(reg::kAdcGainRed, &r[reg::kAdcGainRed], 3, 1))
        return 0;
    StoreAdcRegisters(true);
    IsScannerReady(kGainReadyMs);
    return 1;
}

// --- step 3: optional second offset step -----------------------------------------------

int32_t CLM9831::CalibrateAdcOffset2(uint8_t* area, int16_t lines, int32_t, int16_t step) {
    return AdcOffsetSecond(area, lines, step, false);
}

int32_t CLM9831::AdcOffsetSecond(uint8_t* area, int16_t lines, int16_t step, bool wide) {
    LogMessage(0, wide ? "CLM9832::CalibrateAdcOffset14Bit()" : "CLM9831::CalibrateAdcOffset()");
    const auto d =
        static_cast<int16_t>(CalibInt("Line_BlackCalibration2_On", 0, INT16_MIN, INT16_MAX));
    if (d > 0)
        return AdcOffsetSearch(area, lines, step, wide);
    // The lamp-off search works on 8-bit samples only.
    if (d == 0 || wide || LineArtScan())
        return 1;
    return AdcOffsetLampOff(area, lines, step, static_cast<uint32_t>(-int32_t(d)));
}

int32_t CLM9831::AdcOffsetLampOff(uint8_t* area, int16_t nLines, int16_t step, uint32_t waitMs) {
    if (!area || nLines <= 0 || m_nScanBPL == 0)
        return 0;
    const auto lines = static_cast<uint32_t>(nLines);
    uint8_t* r = m_RegShadow;

    const ShadowKeeper pause(r, {reg::kPauseLimit});
    for (int c = 0; c < 3; ++c) {
        r[reg::kAdcOffsetRed + c] = reg::kAdcOffsetBase;
        if (step == 1)
            r[reg::kAdcGainRed + c] = 0;
    }
    SetLamp(0, 0);
    reg::Put16(r, reg::kStartOfScan, 0);
    r[reg::kMemoryConfig] =
        CalibMemoryConfig(reg::kMemoryConfigScanSmallRam, reg::kMemoryConfigScanLargeRam);
    r[reg::kMotorControl] &= static_cast<uint8_t>(~reg::kMotorEnable);
    r[reg::kReverseSteps] = 0;
    r[reg::kPauseLimit] = CalibPauseLimit(lines);
    if (!SC_BulkOut(reg::kImageFirst, &r[reg::kImageFirst], reg::kScanImageCount, 1))
        return 0;

    // The whole line is dark now; finer steps pay off at low resolutions,
    // where a sample averages several sensor pixels.
    const double threshold = m_dHDiv > 2.0 ? 1.0 : 0.5;
    // Only the interleaved colour and the gray layout are located here: a
    // line of three single-colour runs is read as if interleaved.
    CalibLines data(area, m_nScanBPL,
                    m_LastParam.nSampleType == kSampleColor ? CalibLines::Layout::Interleaved
                                                            : CalibLines::Layout::Gray,
                    false, 0);
    const uint32_t columns = data.Columns(m_nScanPPL);
    if (columns == 0)
        return 0;
    OffsetSearch search(OffsetRule{threshold, 0.02});
    bool converged = false;
    for (int32_t pass = 0; pass < kMaxPasses; ++pass) {
        if (!ResetFifo(1) || !CalibrationScan(area, lines, 0, true))
            break;
        double sum[3] = {0, 0, 0};
        for (uint32_t x = 0; x < columns; ++x) {
            uint32_t mean[3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t off = data.ColumnOffset(c, x);
                uint64_t column = 0;
                for (uint32_t k = 0; k < lines; ++k)
                    column += data.At(k, off);
                sum[c] += double(column);
                mean[c] = static_cast<uint32_t>(column / lines);
            }
            for (int c = 0; c < 3; ++c)
                data.Put(0, data.ColumnOffset(c, x), mean[c]);
        }
        double m[3];
        for (int c = 0; c < 3; ++c)
            m[c] = sum[c] / (double(lines) * columns);
        if (!search.Decide(&r[reg::kAdcOffsetRed], m)) {
            converged = true;
            break;
        }
        if (!SC_BulkOut(reg::kAdcOffsetRed, &r[reg::kAdcOffsetRed], 3, 1))
            return 0;
    }
    pause.Restore();
    SetLampNow(1, 1);
    Clock::Sleep(waitMs);
    StoreAdcRegisters(false);
    return converged ? 1 : 0;
}

} // namespace chipdrv
