// The lamp: lit when the illumination mode (0x29) is nonzero and lamp 1 or
// lamp 2 has its on position before its off position (0x2C-0x37). The lit
// share of a line is the part of [on, off) inside the line length. The
// lamp heats while lit and cools (ten times slower) while dark; it counts
// as warm once it has been lit for the warm-up time, and its light rises
// from 80 % when cold to 100 % when warm.
#pragma once

#include <cstdint>

namespace sim {

class Lamp {
public:
    explicit Lamp(uint32_t warmupMs) : warmupMs_(warmupMs) {}

    void Reset() {
        lit_ = false;
        warmth_ = 0.0;
    }
    // Brings the temperature up to `nowMs` under the current state, then
    // switches to `lit`.
    void Set(bool lit, double nowMs);
    void Update(double nowMs);
    bool Lit() const { return lit_; }
    bool Warm() const { return lit_ && warmth_ >= 1.0; }
    double Warmth() const { return warmth_; }
    // Light output relative to a warm lamp (0 when dark).
    double Level() const;
    // Fraction of a line of `lineLength` pixel periods that a lamp with
    // positions [on, off) lights.
    static double LitShare(uint16_t on, uint16_t off, uint32_t lineLength);

private:
    uint32_t warmupMs_;
    bool lit_ = false;
    double warmth_ = 0.0; // 0 cold .. 1 warm
    double lastMs_ = 0.0;
};

} // namespace sim
