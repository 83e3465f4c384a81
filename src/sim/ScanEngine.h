// The scan engine: turns the register image latched at the scan command
// into chip lines, at the pace the line timing allows, into a buffer RAM
// that pauses the carriage at the pause limit.
//
// Interpretations chosen (what the register map leaves open):
// - Pixel window: output pixel j averages sensor pixels DPS + floor(j x H)
//   .. DPS + floor((j + 1) x H) - 1 with H from 0x09 bits 2..0 (1, 1.5, 2,
//   3, 4, 6, 8, 12); n = trunc((DPE - DPS) / H) pixels. X start 0x1E/0x1F
//   does not move the window.
// - Line layout: a run is a stream of samples from the window's first
//   pixel: pixel-rate colour (0x26 mode 0) interleaves red, green, blue per
//   pixel; line-rate colour (modes 1 and 5) sends a red, a green and a blue
//   run; every other mode sends one run of the gray channel (0x26 bits
//   4..3; 3 counts as green). A run has the payload the pixel count gives
//   (16-bit: 2 bytes a sample; pixel-rate 8-bit: whole pixels of an even
//   byte count; otherwise samples x bits rounded down to whole 16-bit
//   words) plus one 16-bit word more, which continues the sample stream.
// - Samples: 16-bit when 0x09 bit 5 is set (the 14-bit value in bits
//   15..2, high byte first); else 0x09 bits 4..3 give 8 (both set), 4, 2
//   or 1 bits, the top bits of the gamma map's output, first pixel in the
//   most significant bits.
// - Digital chain: dark subtraction (bank 0, 14-bit value in bits 15..2 of
//   each big-endian entry) when 0x42 bit 2 is set, then shading gain (bank
//   1, 0x4000 = 1.0) when 0x42 bit 1 is set, clamped to 14 bits; 8-bit and
//   narrower output maps the top 12 bits through the colour's gamma bank.
// - Timing: pixel period = 8 x (3 for pixel-rate colour, else 1) x MCLK
//   divider / crystal; line period = line length (computed from 0x0A,
//   0x0B, 0x0D, 0x0E, 0x19, 0x20/0x21 and 0x26 as the chip does) x pixel
//   period, x 3 for line-rate colour; a motor step takes 4 x step size
//   pixel periods (0x46/0x47 during lines, 0x48/0x49 for the start steps
//   0x4A/0x4B). The carriage advances only when 0x45 bit 4 is set.
// - Buffer: 512 KB, or 2048 KB with 0x42 bit 6. A new line starts only
//   while fewer than 0x4E x RAM/256 KB are buffered (at least one line
//   fits); after a pause the carriage backs up 0x50 steps and returns, so
//   lines continue seamlessly after 2 x 0x50 step periods.
// - The CCD integrates while the carriage moves: a line averages the bed
//   rows it passes (a third of a line per colour in line-rate colour, where
//   red, green and blue follow each other). The exact model rounds each
//   row's window to whole rows of the 1/1200-inch bed grid; with
//   subline_timing the window is exact over the bed taken as linear
//   between row centres, so line-rate rows lag by 8.33 and 16.67 lines at
//   600 dpi.
//
// Realism (scenario keys; the exact path runs when all are off):
// - optics (Optics.h) between bed and sensor;
// - exposure: the light signal scales with the integration time, the line
//   period over 4 ms; in line-rate colour a colour whose transfer-gate bit
//   of 0x26 (bit 5 red, 6 green, 7 blue) is set integrates a third of it;
// - in the LED illumination modes (0x29 = 2 or 3) the green light scales
//   with the green PWM duty cycle 0x2A/0x2B (of 4095); the lamp mode 1
//   ignores it;
// - noise: per sample a normal value from a counter-based hash of (seed,
//   scan number, line, sample) with variance read^2 + shot^2 x S / white,
//   S the light signal (so the noise at white is sqrt(read^2 + shot^2));
// - carriage: every resume after a pause lands backlash + N(0, resume
//   error) scan lines off (seeded per pause), which holds until the next
//   pause; the rows of each colour may be misplaced by a fixed offset.
#pragma once

#include "sim/Bed.h"
#include "sim/Optics.h"
#include "sim/Scenario.h"
#include "sim/Sensor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace sim {

using ChipMemories = std::array<std::vector<uint8_t>, 9>; // [bank * 3 + channel]

class ScanEngine {
public:
    ScanEngine(const Scenario& s, const Sensor& sensor, const Bed& bed);

    struct LampSnapshot {
        double level0 = 0; // light level at the start (0 = dark)
        double warmth0 = 0;
        bool lit = false;
        uint32_t warmupMs = 0;
    };

    // Line length in pixel periods of a register image.
    static uint32_t LineLength(const uint8_t* regs);

    // `scanNumber` (scans since reset) keys the noise; `truncateAfter` >= 0
    // stops the data after that many lines (the engine keeps "running").
    void Start(const uint8_t* regs, const ChipMemories& mem, double carriagePos,
               const LampSnapshot& lamp, double nowMs, bool noData, uint64_t scanNumber = 0,
               int64_t truncateAfter = -1);
    // Stops the engine; returns the carriage position it reached.
    double Stop(double nowMs);
    bool Running() const { return running_; }
    void Update(double nowMs);
    void ResetBuffer();
    uint64_t BufferedBytes() const { return produced_ * lineBytes_ - consumed_; }
    // True while more lines can still come (running, not at the far end).
    bool CanProduce() const;
    // Milliseconds until the next line is complete (>= 0), given `nowMs`.
    double MsUntilNextLine(double nowMs) const;
    double CarriagePosition(double nowMs) const;
    uint32_t LineBytes() const { return lineBytes_; }
    const Optics& GetOptics() const { return optics_; }
    // Copies up to `len` buffered bytes, generating lines as needed.
    uint32_t Take(uint8_t* out, uint32_t len);

private:
    const uint8_t* CachedRow(int row);
    void MakeLine(uint64_t k, uint8_t* out);
    void ReflectanceRow(int c, int r0, int r1, double light, int32_t* dst);
    void OpticalReflectance(int c, uint64_t k, double light, float* dst);
    double ResumeOffset(uint64_t k) const;      // scan lines
    void Samples(uint64_t k, uint8_t* out);     // the exact model's fixed-point chain
    void RealSamples(uint64_t k, uint8_t* out); // the realistic chain, in float

    const Scenario& s_;
    const Sensor& sensor_;
    const Bed& bed_;
    Optics optics_;
    std::unique_ptr<Optics::View> view_;
    bool real_ = false;      // any image effect: the optical path
    bool realNoise_ = false; // counter-based noise on
    uint64_t scanNumber_ = 0;
    uint64_t truncateAt_ = UINT64_MAX;
    std::vector<std::pair<uint64_t, double>> resumes_; // first line, offset
    uint64_t pauses_ = 0;
    std::vector<float> optAcc_, reflF_;
    std::vector<double> windowW_;
    // Realistic per-sample tables: counts per reflectance unit, offset
    // counts, noise variance terms, gamma bank start; samples out.
    std::vector<float> fA_, fB_, fR2_, fK_;
    std::vector<uint32_t> gammaAt_, xs_;
    std::vector<uint8_t> gammaAll_;
    bool unitSpans_ = false; // every stream pixel is one sensor pixel

    bool running_ = false;
    bool noData_ = false;
    bool paused_ = false;
    bool atEnd_ = false;
    // Layout.
    bool interleaved_ = true;
    int runs_ = 1;
    int runChannel_[3] = {0, 1, 2};
    int bits_ = 8;
    uint32_t runBytes_ = 0, runSamples_ = 0, lineBytes_ = 0;
    int streamPixels_ = 0;
    bool darkOn_ = false, whiteOn_ = false;
    // Timing and motion.
    double linePeriodMs_ = 1, stepPeriodMs_ = 1, preMoveMs_ = 0, resumeDelayMs_ = 0;
    double stepsPerLine_ = 0, startPos_ = 0, preSteps_ = 0;
    bool motorOn_ = false;
    double startMs_ = 0, nextLineEndMs_ = 0;
    uint64_t pauseBytes_ = 0, capacityBytes_ = 0, lineLimit_ = 0;
    LampSnapshot lamp_;
    double litShare_ = 0;
    // Counters.
    uint64_t produced_ = 0, consumed_ = 0;
    // Per-sample tables (one run after the other).
    std::vector<int32_t> reflIndex_;
    std::vector<int64_t> mulA_, addB_;
    std::vector<int32_t> darkSub_, whiteMul_;
    std::vector<uint8_t> sampleChannel_;
    std::vector<int16_t> noise_[3];
    std::vector<uint8_t> gamma_[3];
    // Per stream pixel span.
    std::vector<int32_t> spanP0_, spanP1_;
    std::vector<uint32_t> spanMul_;
    int spanMin_ = 0, spanMax_ = 0;
    // Work buffers.
    std::vector<int32_t> refl_; // [channel * streamPixels + j], 4 fraction bits
    std::vector<uint32_t> acc_;
    std::vector<uint8_t> line_;
    uint64_t lineIndex_ = UINT64_MAX;
    // Bed row cache.
    static constexpr int kCacheSlots = 128;
    std::vector<uint8_t> cache_;
    std::vector<int> cacheTag_;
};

} // namespace sim
