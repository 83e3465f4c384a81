// The three-row colour CCD and the analog front end in front of the ADC.
//
// Per sensor pixel p and colour c the sensor gives, in 14-bit ADC counts at
// unit gain,  S = reflectance / 255 x fullScale[c] x sensitivity[c][p]
// x light + dark[c][p] + noise.  Sensitivity varies a few percent from pixel
// to pixel and falls off slowly toward both ends of the line; the first
// `maskedPixels` pixels are masked (sensitivity 0) and see only their dark
// level. The analog front end then adds the ADC offset and applies the
// programmable gain:  ADC = clamp((S + offset) x gain, 0, 16383)  with
//   offset = +k x kOffsetStep for register values k = 0..31 and
//            -(k - 32) x kOffsetStep for 32..63 (sign and magnitude),
//   gain   = 0.93 + 0.067 x (value & 0x1F), times 3 when bit 5 is set.
// Noise comes from a seeded table, so the same seed gives the same bytes.
#pragma once

#include "sim/Scenario.h"

#include <cstdint>
#include <vector>

namespace sim {

class Sensor {
public:
    static constexpr double kOffsetStep = 32.0; // counts per offset step
    static constexpr int kNoiseTableSize = 4096;

    explicit Sensor(const Scenario& s);

    int Pixels() const { return pixels_; }
    double FullScale(int c) const { return fullScale_[c]; }
    double Sensitivity(int c, int p) const { return sens_[size_t(c)][size_t(p)]; }
    double Dark(int c, int p) const { return dark_[size_t(c)][size_t(p)]; }
    double NoiseSigma() const { return noise_; }
    // Unit-variance noise values (seeded).
    const std::vector<float>& NoiseTable() const { return noiseTable_; }

    static double OffsetCounts(uint8_t reg);
    static double Gain(uint8_t reg);

private:
    int pixels_;
    double fullScale_[3];
    double noise_;
    std::vector<float> sens_[3];
    std::vector<float> dark_[3];
    std::vector<float> noiseTable_;
};

} // namespace sim
