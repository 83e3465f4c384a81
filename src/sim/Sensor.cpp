#include "sim/Sensor.h"

#include "sim/Hash.h"

#include "sim/RegisterMap.h"

#include <cmath>

namespace sim {

namespace {

// Counts a perfect white gives at unit gain, per colour: the lamp and the
// filters make the three colours differ, which the gain calibration evens.
constexpr double kFullScale[3] = {7600.0, 8200.0, 6800.0};
constexpr double kDarkBase = 150.0;
constexpr double kDarkSpread = 40.0;
constexpr double kSensSpread = 0.03;
constexpr double kEndFallOff = 0.12;

} // namespace

Sensor::Sensor(const Scenario& s) : pixels_(s.sensorPixels), noise_(s.noise) {
    uint64_t state = 0x5EED0000ull ^ s.seed;
    const double mid = 0.5 * (pixels_ - 1);
    for (int c = 0; c < 3; ++c) {
        fullScale_[c] = kFullScale[c];
        sens_[c].resize(size_t(pixels_));
        dark_[c].resize(size_t(pixels_));
        for (int p = 0; p < pixels_; ++p) {
            const double u = (p - mid) / mid;
            const double sens =
                (1.0 + kSensSpread * NextUniform(state)) * (1.0 - kEndFallOff * u * u);
            sens_[c][size_t(p)] = p < s.maskedPixels ? 0.0f : float(sens);
            dark_[c][size_t(p)] = float(kDarkBase + kDarkSpread * 0.5 * (NextUniform(state) + 1.0));
        }
    }
    // Realism: more spread, defects and a steeper fall-off at the ends, from
    // a stream of their own so the exact model's values stay as they are.
    const Scenario::Realism& z = s.realism;
    uint64_t extra = 0xDEFEC700ull ^ (uint64_t(s.seed) << 24);
    for (int c = 0; c < 3; ++c) {
        for (int p = s.maskedPixels; p < pixels_; ++p) {
            const double u = (p - mid) / mid;
            const double spread = NextUniform(extra), darkDev = NextUniform(extra);
            if (z.prnu > 0)
                sens_[c][size_t(p)] *= float(1.0 + z.prnu * spread);
            if (z.lampFalloff > 0)
                sens_[c][size_t(p)] *= float(1.0 - z.lampFalloff * u * u * u * u);
            if (z.darkSpread > 0)
                dark_[c][size_t(p)] += float(z.darkSpread * darkDev);
        }
    }
    // Hot and dead pixels hit all three rows at one position: a column.
    auto hot = [&](int p, double amount) {
        for (int c = 0; c < 3; ++c)
            dark_[c][size_t(p)] += float(amount);
    };
    auto dead = [&](int p) {
        for (int c = 0; c < 3; ++c)
            sens_[c][size_t(p)] *= 0.03f;
    };
    const int live = pixels_ - s.maskedPixels;
    for (int i = 0; i < z.hotPixels && live > 0; ++i) {
        const int p = s.maskedPixels + int((NextUniform(extra) + 1.0) * 0.5 * live) % live;
        hot(p, 2000.0 + 1000.0 * (NextUniform(extra) + 1.0));
    }
    for (int i = 0; i < z.deadPixels && live > 0; ++i)
        dead(s.maskedPixels + int((NextUniform(extra) + 1.0) * 0.5 * live) % live);
    if (z.hotColumn >= 0)
        hot(z.hotColumn, 3000.0);
    if (z.deadColumn >= 0)
        dead(z.deadColumn);

    noiseTable_.resize(kNoiseTableSize);
    for (auto& v : noiseTable_) {
        // Sum of four uniforms: close enough to a normal distribution.
        double sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += NextUniform(state);
        v = float(sum * std::sqrt(3.0 / 4.0));
    }
}

double Sensor::OffsetCounts(uint8_t value) {
    const uint8_t v = value & reg::kOffsetMask;
    return v & reg::kOffsetNegative ? -double(v - reg::kOffsetNegative) * kOffsetStep
                                    : double(v) * kOffsetStep;
}

double Sensor::Gain(uint8_t value) {
    const double g = 0.93 + 0.067 * double(value & reg::kGainCodeMask);
    return value & reg::kGainTimes3Bit ? 3.0 * g : g;
}

} // namespace sim
