#include "sim/Sensor.h"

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

// SplitMix64: small, fast, good enough for seeded per-pixel variation.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
double Uniform(uint64_t& state) { // [-1, 1)
    state = Mix(state);
    return double(state >> 11) / double(1ull << 52) - 1.0;
}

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
            const double sens = (1.0 + kSensSpread * Uniform(state)) * (1.0 - kEndFallOff * u * u);
            sens_[c][size_t(p)] = p < s.maskedPixels ? 0.0f : float(sens);
            dark_[c][size_t(p)] = float(kDarkBase + kDarkSpread * 0.5 * (Uniform(state) + 1.0));
        }
    }
    noiseTable_.resize(kNoiseTableSize);
    for (auto& v : noiseTable_) {
        // Sum of four uniforms: close enough to a normal distribution.
        double sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += Uniform(state);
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
