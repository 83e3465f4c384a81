// Shading calibration: the per-pixel, per-colour gains of the chip's white
// memory, from a scan of the white strip with the motor running (so that
// each gain averages a stretch of the strip) and the dark tables already
// subtracted by the chip.
#include "chipdrv/Arith.h"
#include "chipdrv/CalibLines.h"
#include "chipdrv/LM9831.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace chipdrv {

namespace {

constexpr uint32_t kTableEntries = kShadingTableSize / 2;
constexpr uint16_t kUnitGain = 0x4000; // gain 1.0 in units of 1/16384
constexpr uint32_t kMinLines = 12;
constexpr uint32_t kKeptAtLeast = 5;

void FillGain(uint8_t (&table)[kShadingTableSize], uint16_t gain) {
    for (uint32_t p = 0; p < kTableEntries; ++p) {
        table[2 * p] = static_cast<uint8_t>(gain >> 8);
        table[2 * p + 1] = static_cast<uint8_t>(gain);
    }
}

} // namespace

int32_t CLM9831::CalibratteShading(uint8_t* area, int16_t lines, int32_t,
                                   const CalibrationTargets& targets, int16_t) {
    return Shading(area, lines, targets, false);
}

int32_t CLM9831::Shading(uint8_t* area, int16_t height, const CalibrationTargets& targets,
                         bool wide) {
    LogMessage(0, wide ? "CLM9832::CalibratteShading14Bit()" : "CLM9831::CalibratteShading()");
    // Fewer lines at resolutions away from the optical one: each line then
    // already spans (or repeats) more of the strip.
    const uint32_t y = std::max<uint16_t>(1, m_LastParam.wYRes);
    const uint32_t q = std::max<uint32_t>(1, std::max(600 / y, y / 600));
    const uint32_t h = height > 0 ? static_cast<uint32_t>(height) : 0;
    const uint32_t g = h / q > kMinLines ? h / q : kMinLines;

    uint8_t* r = m_RegShadow;
    const uint8_t savedPause = r[reg::kPauseLimit];
    for (auto& table : m_WhiteTable)
        FillGain(table, kUnitGain);

    if (CalibInt("Pixel_WhiteCalibration_On", 1) != 0 && !LineArtScan()) {
        if (!area || m_nScanBPL == 0)
            return 0;
        SetLamp(1, 0);
        r[reg::kMotorControl] |= reg::kMotorEnable;
        r[reg::kMemoryConfig] =
            CalibMemoryConfig(reg::kMemoryConfigDarkSmallRam, reg::kMemoryConfigDarkLargeRam);
        reg::Put16(r, reg::kStartOfScan,
                   static_cast<uint16_t>(CalibInt("Pixel_WhiteCalibration_Pos", 0, 0, UINT16_MAX)));
        r[reg::kPauseLimit] = CalibPauseLimit(g, savedPause);
        r[reg::kReverseSteps] = 0;
        const auto darkBytes =
            static_cast<uint16_t>(std::min<uint32_t>(2 * m_nScanPPL, kShadingTableSize));
        if (!SendCalibrationImage(1.0))
            return 0;
        for (int c = 0; c < 3; ++c) {
            if (!WriteChipMemory(reg::kBankDark, c, m_DarkTable[c], darkBytes))
                return 0;
        }
        if (!CalibrationScan(area, g, 1, true))
            return 0;

        const double maxStep = CalibInt("Pixel_WhiteCalibration_MaxDiff", 5000, 0, 100000) * 0.001;
        // The brightest samples of a column count (dust on the strip only
        // darkens), less the very brightest (noise spikes).
        const uint32_t kept = std::min(g, std::max<uint32_t>(g > 10 ? g - 10 : 0, 10));
        const uint32_t topCut =
            static_cast<uint32_t>(std::clamp<int32_t>(int32_t(kept) - 8, 0, 10));
        const uint32_t darkStep = wide ? 192 : 3;

        CalibLines data = LinesOf(area, wide);
        // The last sample of a 14-bit line and the last two of an 8-bit
        // line belong to the chip's extra word and keep gain 1.0.
        const uint32_t samples = wide ? (m_nScanBPL > 2 ? (m_nScanBPL - 2) / 2 : 0)
                                      : (m_nScanBPL > 2 ? m_nScanBPL - 2 : 0);
        std::vector<uint32_t> column(g);
        double previousGain[3] = {1.0, 1.0, 1.0};
        uint32_t previousLow[3] = {0, 0, 0};
        for (uint32_t w = 0; w < samples; ++w) {
            const CalibLines::Sample s = data.SampleAt(w);
            if (s.offset + (wide ? 2u : 1u) > data.BytesPerLine())
                continue;
            for (uint32_t k = 0; k < g; ++k)
                column[k] = data.At(k, s.offset);
            // Descending: column[0] is the brightest.
            std::partial_sort(column.begin(), column.begin() + kept, column.end(),
                              std::greater<uint32_t>());
            const uint32_t first = topCut;
            uint32_t end = kept;
            uint64_t sum = 0;
            for (uint32_t i = first; i < end; ++i)
                sum += column[i];
            // Samples much darker than the previous pixel's darkest kept one
            // are dust: they go, as long as enough samples remain.
            if (s.pixel != 0) {
                const double floor = double(previousLow[s.channel]) - darkStep;
                while (end - first > kKeptAtLeast && column[end - 1] < floor)
                    sum -= column[--end];
            }
            const double mean = end > first ? double(sum) / (end - first) : 0.0;
            double gain = mean > 0.0 ? targets.Of(s.channel) / (mean * (wide ? 1.0 : 64.0)) : 4.0;
            if (w >= 3) {
                const double prev = previousGain[s.channel];
                gain = prev + std::clamp(gain - prev, -maxStep, maxStep);
            }
            const uint16_t entry = gain < 4.0 ? TruncClamp<uint16_t>(gain * 16384.0) : 0xFFFF;
            if (s.pixel < kTableEntries) {
                m_WhiteTable[s.channel][2 * s.pixel] = static_cast<uint8_t>(entry >> 8);
                m_WhiteTable[s.channel][2 * s.pixel + 1] = static_cast<uint8_t>(entry);
            }
            previousLow[s.channel] = end > first ? column[end - 1] : 0;
            previousGain[s.channel] = gain;
        }
    }

    // Diagnostic bands of zero gain, one per colour at a different place.
    if (CalibInt("TestShading_On", 0) != 0) {
        const uint32_t p = std::min<uint32_t>(m_nScanPPL, kShadingTableSize / 2);
        std::memset(m_WhiteTable[0] + p / 2, 0, p);
        std::memset(m_WhiteTable[1] + p / 3, 0, p);
        std::memset(m_WhiteTable[2] + p / 4, 0, p);
    }

    r[reg::kPauseLimit] = savedPause;
    r[reg::kMemoryConfig] =
        CalibMemoryConfig(reg::kMemoryConfigUserScanSmallRam, reg::kMemoryConfigUserScanLargeRam);
    WriteRegister(reg::kMemoryConfig, r[reg::kMemoryConfig]);
    return 1;
}

} // namespace chipdrv
