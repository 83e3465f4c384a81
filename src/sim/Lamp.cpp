/*
 * Integrates a warmth between 0 and 1 from the time between calls and derives the light output
 * from it. Reading the level does not advance the clock, so Update must come first.
 */
#include "sim/Lamp.h"

#include <algorithm>

namespace sim {

namespace {
constexpr double kColdLevel = 0.8;
constexpr double kCoolingSlowdown = 10.0;
} // namespace

void Lamp::Update(double nowMs) {
    const double dt = std::max(0.0, nowMs - lastMs_);
    lastMs_ = nowMs;
    if (warmupMs_ == 0) {
        warmth_ = lit_ ? 1.0 : warmth_;
        return;
    }
    const double rate = dt / double(warmupMs_);
    // With a 1000 ms warm-up, 500 ms lit adds 0.5 and 500 ms dark removes 0.05.
    warmth_ = std::clamp(lit_ ? warmth_ + rate : warmth_ - rate / kCoolingSlowdown, 0.0, 1.0);
}

void Lamp::Set(bool lit, double nowMs) {
    Update(nowMs);
    lit_ = lit;
}

double Lamp::Level() const {
    if (!lit_)
        return 0.0;
    const double cold = 1.0 - warmth_;
    return 1.0 - (1.0 - kColdLevel) * cold * cold;
}

double Lamp::LitShare(uint16_t on, uint16_t off, uint32_t lineLength) {
    if (on >= off || lineLength == 0)
        return 0.0;
    // On 100, off 300 and length 200 give (200 - 100) / 200 = 0.5.
    const double a = std::min<double>(on, lineLength), b = std::min<double>(off, lineLength);
    return std::clamp((b - a) / double(lineLength), 0.0, 1.0);
}

} // namespace sim
