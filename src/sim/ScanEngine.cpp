/*
 * Simulates a scan from a register snapshot. Start decodes the registers into a fixed plan: stream
 * layout, constants for each sample, timing, motion and lamp. Update advances a count of finished
 * lines by the clock, limited by buffer space, carriage travel and an optional truncation. The
 * buffer holds no pixels, just the produced and consumed counts; Take computes lines through
 * MakeLine when they are read, by an integer path or, with realism effects on, a floating-point
 * one. A line depends on its index and the plan, so it can be computed again with the same result.
 * Callers run Update before relying on the counts.
 */
#include "sim/ScanEngine.h"

#include "sim/Hash.h"

#include "sim/Kernels.h"
#include "sim/Lamp.h"
#include "sim/RegisterMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr double kHDiv[8] = {1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0};
constexpr uint32_t kRamSmallKB = 512, kRamLargeKB = 2048;
constexpr int32_t kMax14 = 16383;
constexpr double kColdLevel = 0.8;
constexpr double kReferenceIntegrationMs = 4.0; // exposure 1
constexpr double kPwmFull = 4095.0;
constexpr uint8_t kTrRedBit = 0x20; // 0x26 transfer-gate bits, line-rate colour
constexpr uint16_t kPwmMask = 0x0FFF;
constexpr uint8_t kGreenPwmHi = 0x2A;
constexpr uint8_t kIllumLamp = 1; // 0x29 mode 1: the lamp (2, 3: LEDs)

// Brightness rises quadratically from 0.8 cold to 1 warm: warmth 0 gives 0.8, 0.5 gives 0.95 and 1
// gives 1. A warm-up time of 0 means full brightness at once.
double LampLevelAt(const ScanEngine::LampSnapshot& l, double elapsedMs) {
    if (!l.lit)
        return 0.0;
    const double w = l.warmupMs ? std::min(1.0, l.warmth0 + elapsedMs / double(l.warmupMs)) : 1.0;
    const double cold = 1.0 - w;
    return 1.0 - (1.0 - kColdLevel) * cold * cold;
}

} // namespace

ScanEngine::ScanEngine(const Scenario& s, const Sensor& sensor, const Bed& bed)
    : s_(s), sensor_(sensor), bed_(bed), optics_(s, bed) {
    real_ = s.realism.ImageEffects();
    realNoise_ = s.realism.readNoise > 0 || s.realism.shotNoise > 0;
    cache_.resize(size_t(kCacheSlots) * size_t(bed.Width()) * 3);
    // INT32_MIN marks a slot that holds no row yet.
    cacheTag_.assign(kCacheSlots, INT32_MIN);
}

// Works out the line length in pixel periods from the timing registers. Start builds its light,
// motion and lamp figures on it, and the floor of 1 at the end keeps the line period above zero,
// since Update divides by it.
uint32_t ScanEngine::LineLength(const uint8_t* regs) {
    const int r0a = regs[reg::kLineTiming], r0b = regs[reg::kSensorCfg];
    const int r0d = regs[reg::kPulseEnable], r0e = regs[reg::kTrPulse];
    // The two-bit code gives 2, 3, 4 or 6: the value 5 is skipped. With the low bits of the
    // register clear, B is 1.
    int B = (r0a & 3) == 0 ? 1 : ((r0a >> 2) & 3) + 2;
    if (B == 5)
        B = 6;
    const int Q = (r0b >> 3) & 3;
    const int D = (r0d & reg::kDoubleTrBit) ? 1 : 0;
    const int E = regs[reg::kIta] & 0x7F;
    const int TP = reg::Word(regs, reg::kTotalPixelsHi);
    int F;
    if (Q == 2)
        F = 3;
    else if (Q == 1 || Q == 3)
        F = 1;
    else
        F = ((r0e & 0x0F) + ((r0e >> 4) & 0x0F) * 2 + 1) * (D + 1) + (E != 0 ? 1 - D : 0);
    int LL;
    if (E == 0) {
        LL = (F - D + 3) * B + TP + (Q == 0 ? 1 : 0);
    } else {
        // This branch divides by E, which is nonzero here. Pixel-rate colour counts in units of 24
        // instead of 8, for its three samples per pixel, and a zero remainder R costs one extra
        // period.
        const int M = (E + 1) / 2;
        int O, R;
        if (regs[reg::kColorMode] & reg::kColorModeMask) {
            O = (M + 8 * (F + TP) + 11) / (8 * E) + 1;
            R = (8 * E * O - M - 7) % 8;
        } else {
            O = (M + 24 * (F + TP) + 35) / (24 * E) + 1;
            R = (24 * E * O - M - 23) % 24;
        }
        LL = F + TP + O + 4 + (R == 0 ? 1 : 0);
    }
    return static_cast<uint32_t>(std::max(LL, 1));
}

// Builds the whole plan for a scan. The order matters: the layout sets the sizes of the arrays for
// each sample, and the timing needs the line length and number of runs. Calibration and gamma
// memory are copied, so later writes to chip memory do not change a scan under way.
void ScanEngine::Start(const uint8_t* regs, const ChipMemories& mem, double carriagePos,
                       const LampSnapshot& lamp, double nowMs, bool noData, uint64_t scanNumber,
                       int64_t truncateAfter) {
    scanNumber_ = scanNumber;
    truncateAt_ = truncateAfter >= 0 ? uint64_t(truncateAfter) : UINT64_MAX;
    resumes_.clear();
    pauses_ = 0;
    // The view with its caches is made at the first realistic scan and kept for the following
    // ones.
    if (real_ && !view_)
        view_ = std::make_unique<Optics::View>(optics_);
    const int W = bed_.Width();
    const uint8_t mode = regs[reg::kColorMode] & reg::kColorModeMask;
    int gray =
        int(reg::Extract(regs[reg::kColorMode], reg::kGrayChannelMask << reg::kGrayChannelShift,
                         reg::kGrayChannelShift));
    if (gray == 3)
        gray = 1;
    // Pixel-rate mode puts red, green and blue side by side in one run. The line-rate modes send
    // three runs per line, one for each colour, and the remaining modes send one run of the gray
    // channel.
    interleaved_ = mode == reg::kModePixelRate;
    const bool lineRate = mode == reg::kModeLineRate || mode == reg::kModeLineRateAlt;
    runs_ = lineRate ? 3 : 1;
    for (int r = 0; r < 3; ++r)
        runChannel_[r] = lineRate ? r : gray;
    if (regs[reg::kFormat] & reg::k16BitBit) {
        bits_ = 16;
    } else {
        static constexpr int kBits[4] = {1, 2, 4, 8};
        bits_ = kBits[reg::Extract(regs[reg::kFormat], reg::kPackingMask, reg::kPackingShift)];
    }
    const double H = kHDiv[regs[reg::kFormat] & reg::kHDivMask];
    const int dps = reg::Word(regs, reg::kDpsHi);
    const int dpe = std::min<int>(reg::Word(regs, reg::kDpeHi), W);
    const int64_t n = dpe > dps ? static_cast<int64_t>((dpe - dps) / H) : 0;
    const int64_t spp = interleaved_ ? 3 : 1;
    // Payloads are cut to whole 16-bit words, and 8-bit interleaved colour then to whole pixels:
    // 101 pixels make 303 bytes, cut to 302 and then to 300. Start positions at or past the end
    // give n = 0 and an empty payload.
    int64_t payload;
    if (bits_ == 16)
        payload = 2 * spp * n;
    else if (interleaved_ && bits_ == 8)
        payload = 3 * ((((3 * 8 * n) >> 4) * 2) / 3);
    else
        payload = ((spp * bits_ * n) >> 4) * 2;
    // Two bytes follow the payload and are filled with further samples like the rest. For 100 gray
    // pixels at 8 bits the run holds 102 samples, so the arrays below must cover 102 stream
    // pixels.
    runBytes_ = static_cast<uint32_t>(payload + 2);
    runSamples_ = bits_ == 16 ? runBytes_ / 2 : runBytes_ * 8 / uint32_t(bits_);
    lineBytes_ = runBytes_ * uint32_t(runs_);
    // Rounded up for interleaved colour: 302 samples need 101 pixels, the last of them incomplete.
    streamPixels_ = interleaved_ ? int((runSamples_ + 2) / 3) : int(runSamples_);

    // Sensor pixels behind every stream pixel.
    spanP0_.resize(size_t(streamPixels_));
    spanP1_.resize(size_t(streamPixels_));
    spanMul_.resize(size_t(streamPixels_));
    spanMin_ = W;
    spanMax_ = 0;
    for (int j = 0; j < streamPixels_; ++j) {
        // Fractional dividers give spans of uneven width: at 1.5 they start at 0, 1, 3, 4, so
        // widths go 1, 2, 1, 2. The clamps keep every span inside the sensor and at least one
        // pixel wide, so the divisions by its width hold; positions past the end repeat the last
        // pixel.
        int p0 = dps + int(std::floor(j * H)), p1 = dps + int(std::floor((j + 1) * H));
        p0 = std::min(p0, W - 1);
        p1 = std::clamp(p1, p0 + 1, W);
        spanP0_[size_t(j)] = p0;
        spanP1_[size_t(j)] = p1;
        // Reciprocal of the width in 16.16 fixed point, rounded down: 21845 for three pixels.
        // ReflectanceRow multiplies by it instead of dividing.
        spanMul_[size_t(j)] = 65536u / uint32_t(p1 - p0);
        spanMin_ = std::min(spanMin_, p0);
        spanMax_ = std::max(spanMax_, p1);
    }
    // True if stream pixels match consecutive sensor pixels one to one, which lets
    // OpticalReflectance copy instead of average. Repeated pixels at the sensor's end make it
    // false.
    unitSpans_ = true;
    for (int j = 0; j < streamPixels_; ++j)
        unitSpans_ = unitSpans_ && spanP0_[size_t(j)] == spanMin_ + j &&
                     spanP1_[size_t(j)] == spanMin_ + j + 1;

    // Light per colour: exposure by integration time, LED green PWM.
    const double mclkDiv = regs[reg::kMclkDiv] / 2.0 + 1.0;
    // The same period as linePeriodMs_ further down, needed earlier for the exposure.
    const double linePeriodMs = LineLength(regs) * (lineRate ? 3.0 : 1.0) * 8.0 *
                                (interleaved_ ? 3.0 : 1.0) * mclkDiv / s_.crystalHz * 1000.0;
    double light[3] = {1.0, 1.0, 1.0};
    for (int c = 0; c < 3; ++c) {
        if (s_.realism.exposure) {
            // A colour with its transfer-gate bit set collects light for a third of the line. With
            // an 8 ms line the light is 2.0, or 0.67 with the bit set.
            const bool third = lineRate && (regs[reg::kColorMode] & (kTrRedBit << c));
            light[c] = linePeriodMs * (third ? 1.0 / 3.0 : 1.0) / kReferenceIntegrationMs;
        }
    }
    if ((regs[reg::kIllumination] & reg::kIllumModeMask) > kIllumLamp)
        light[1] *= (reg::Word(regs, kGreenPwmHi) & kPwmMask) / kPwmFull;

    // Per-sample analog and digital constants.
    const uint8_t memCfg = regs[reg::kMemConfig];
    darkOn_ = memCfg & reg::kMemDarkOnBit;
    whiteOn_ = memCfg & reg::kMemWhiteOnBit;
    double gain[3], offset[3];
    // The noise table is scaled by the channel's gain, because Samples adds it to counts that are
    // already amplified.
    for (int c = 0; c < 3; ++c) {
        gain[c] = Sensor::Gain(regs[reg::kGainRed + c]);
        offset[c] = Sensor::OffsetCounts(regs[reg::kOffsetRed + c]);
        noise_[c].resize(Sensor::kNoiseTableSize);
        for (int k = 0; k < Sensor::kNoiseTableSize; ++k)
            noise_[c][size_t(k)] = static_cast<int16_t>(
                std::lround(sensor_.NoiseTable()[size_t(k)] * sensor_.NoiseSigma() * gain[c]));
        const auto& g = mem[size_t(reg::kBankGamma * 3 + c)];
        gamma_[c].assign(g.begin(), g.begin() + std::min<size_t>(g.size(), reg::kGammaBankBytes));
        // A gamma bank shorter than 4096 entries is padded with zeros, so each 12-bit index finds
        // an entry.
        gamma_[c].resize(reg::kGammaBankBytes, 0);
    }
    const size_t total = size_t(runs_) * runSamples_;
    reflIndex_.resize(total);
    mulA_.resize(total);
    addB_.resize(total);
    darkSub_.resize(total);
    whiteMul_.resize(total);
    sampleChannel_.resize(total);
    if (real_) {
        fA_.resize(total);
        fB_.resize(total);
        fR2_.resize(total);
        fK_.resize(total);
        gammaAt_.resize(total);
        xs_.resize(total);
    }
    for (int r = 0; r < runs_; ++r) {
        for (uint32_t s = 0; s < runSamples_; ++s) {
            const size_t i = size_t(r) * runSamples_ + s;
            const int j = interleaved_ ? int(s / 3) : int(s);
            const int c = interleaved_ ? int(s % 3) : runChannel_[r];
            double sens = 0, dark = 0;
            const int p0 = spanP0_[size_t(j)], p1 = spanP1_[size_t(j)];
            for (int p = p0; p < p1; ++p) {
                sens += sensor_.Sensitivity(c, p);
                dark += sensor_.Dark(c, p);
            }
            // Sensitivity and dark level are averaged over the span, just as the reflectance is.
            sens /= (p1 - p0);
            dark /= (p1 - p0);
            reflIndex_[i] = c * streamPixels_ + j;
            sampleChannel_[i] = uint8_t(c);
            // Counts per reflectance unit in 16.16 fixed point. ReflectanceRow delivers
            // sixteenths, so perfect white is 255 x 16 = 4080, and mulA_ x 4080 is the white
            // signal.
            mulA_[i] = std::llround(sensor_.FullScale(c) * sens * gain[c] * light[c] /
                                    (255.0 * 16.0) * 65536.0);
            addB_[i] = std::llround((dark + offset[c]) * gain[c] * 65536.0);
            const auto& dm = mem[size_t(reg::kBankDark * 3 + c)];
            const auto& wm = mem[size_t(reg::kBankWhite * 3 + c)];
            // Calibration words are indexed by stream pixel, not sensor pixel, high byte first.
            const size_t a = size_t(j) * 2;
            // Dark words are 16-bit and are shifted down to the 14-bit sample scale. An entry
            // beyond the bank subtracts nothing.
            darkSub_[i] = darkOn_ && a + 1 < dm.size() ? ((dm[a] << 8) | dm[a + 1]) >> 2 : 0;
            // 16384 is a gain of 1, as Samples shifts the product right by 14; a word of 0x8000
            // doubles. A white entry beyond the bank counts as 0 and makes the sample black.
            whiteMul_[i] = !whiteOn_ ? 16384 : a + 1 < wm.size() ? ((wm[a] << 8) | wm[a + 1]) : 0;
            if (real_) {
                // The same two constants for the floating-point path, whose reflectance runs to
                // 255 and needs no fixed-point scale. The read noise is kept as a variance, so the
                // gain enters squared.
                fA_[i] = float(sensor_.FullScale(c) * sens * gain[c] * light[c] / 255.0);
                fB_[i] = float((dark + offset[c]) * gain[c]);
                fR2_[i] = float(s_.realism.readNoise * s_.realism.readNoise * gain[c] * gain[c]);
                fK_[i] = float(s_.realism.shotNoise * s_.realism.shotNoise * gain[c] /
                               sensor_.FullScale(c));
                gammaAt_[i] = uint32_t(c) * reg::kGammaBankBytes;
            }
        }
    }
    refl_.assign(size_t(3) * size_t(streamPixels_), 0);
    reflF_.assign(size_t(3) * size_t(streamPixels_), 0.0f);
    // The three gamma tables lie end to end, so one offset from gammaAt_ selects both channel and
    // entry.
    gammaAll_.resize(3 * reg::kGammaBankBytes);
    for (int c = 0; c < 3; ++c)
        std::copy(gamma_[c].begin(), gamma_[c].end(),
                  gammaAll_.begin() + c * int(reg::kGammaBankBytes));
    acc_.assign(size_t(W), 0);
    line_.assign(lineBytes_, 0);
    lineIndex_ = UINT64_MAX;

    // Timing and motion.
    const double mclk = regs[reg::kMclkDiv] / 2.0 + 1.0;
    const double pixelMs = 8.0 * (interleaved_ ? 3.0 : 1.0) * mclk / s_.crystalHz * 1000.0;
    const uint32_t LL = LineLength(regs);
    linePeriodMs_ = LL * runs_ * pixelMs;
    // A step size of 0 counts as 1, which keeps the step period nonzero for the division below.
    stepPeriodMs_ = 4.0 * std::max<int>(1, reg::Word(regs, reg::kStepSizeHi)) * pixelMs;
    const double ffMs = 4.0 * std::max<int>(1, reg::Word(regs, reg::kFastFeedHi)) * pixelMs;
    motorOn_ = regs[reg::kMotorCfg] & reg::kMotorEnableBit;
    startPos_ = carriagePos;
    preSteps_ = motorOn_ ? reg::Word(regs, reg::kStartStepsHi) : 0;
    preMoveMs_ = preSteps_ * ffMs;
    // With a line length of 4000, one run and a step size of 250, a step lasts 1000 pixel periods
    // and the carriage moves 4 steps per line.
    stepsPerLine_ = motorOn_ ? linePeriodMs_ / stepPeriodMs_ : 0.0;
    resumeDelayMs_ = 2.0 * regs[reg::kReverseSteps] * stepPeriodMs_;
    const uint64_t ramKB = memCfg & reg::kMemRam2048Bit ? kRamLargeKB : kRamSmallKB;
    capacityBytes_ = ramKB * 1024;
    // The register counts 256ths of the buffer: 128 with 512 KB gives 262144 bytes, one half. Zero
    // selects the line-by-line rule in Update.
    pauseBytes_ = uint64_t(regs[reg::kPauseLimit]) * ramKB * 4;
    const double front = s_.travelFront * s_.stepsPerInch;
    // Number of lines that fit before the front end of the travel. A still motor never reaches it;
    // if even the first line would pass it, the limit is 0 and the scan starts at its end.
    if (!motorOn_ || stepsPerLine_ <= 0)
        lineLimit_ = UINT64_MAX;
    else if (startPos_ + preSteps_ + stepsPerLine_ > front)
        lineLimit_ = 0;
    else
        lineLimit_ = uint64_t((front - startPos_ - preSteps_) / stepsPerLine_);

    lamp_ = lamp;
    const uint8_t illum = regs[reg::kIllumination] & reg::kIllumModeMask;
    const double share1 = Lamp::LitShare(reg::Word(regs, reg::kLamp1OnHi) & reg::kLampPosMask,
                                         reg::Word(regs, reg::kLamp1OffHi) & reg::kLampPosMask, LL);
    const double share2 = Lamp::LitShare(reg::Word(regs, reg::kLamp2OnHi) & reg::kLampPosMask,
                                         reg::Word(regs, reg::kLamp2OffHi) & reg::kLampPosMask, LL);
    // The lamp with the longer lit part of the line decides. Illumination mode 0 leaves the scan
    // dark.
    litShare_ = illum ? std::max(share1, share2) : 0.0;

    startMs_ = nowMs;
    // The first line is complete after the fast move to the start and one full line period.
    nextLineEndMs_ = nowMs + preMoveMs_ + linePeriodMs_;
    produced_ = consumed_ = 0;
    paused_ = false;
    atEnd_ = lineLimit_ == 0;
    noData_ = noData;
    running_ = true;
}

// Update comes first so that lines due by now count in the position. The position is read while
// running_ is still set, since during the initial move CarriagePosition depends on it.
double ScanEngine::Stop(double nowMs) {
    Update(nowMs);
    const double pos = CarriagePosition(nowMs);
    running_ = false;
    return pos;
}

// Stays true during a pause and after truncation; Update handles those two itself.
bool ScanEngine::CanProduce() const {
    return running_ && !noData_ && !atEnd_;
}

void ScanEngine::ResetBuffer() {
    // Skips everything unread by moving the read position up to the last finished line. Production
    // goes on from there.
    consumed_ = produced_ * lineBytes_;
    lineIndex_ = UINT64_MAX;
}

// Catches up with the clock in one step, however long ago the last call was. It first settles a
// pause, then counts the lines due and takes as many as the limits allow.
void ScanEngine::Update(double nowMs) {
    if (!CanProduce())
        return;
    const uint64_t buffered = BufferedBytes();
    auto room = [&]() -> uint64_t {
        const uint64_t b = BufferedBytes();
        // If one line exceeds the buffer or no pause limit is set, a line is made only when
        // everything before it has been read.
        if (lineBytes_ > capacityBytes_ || pauseBytes_ == 0)
            return b == 0 ? 1 : 0;
        // Lines up to the pause limit are rounded up, as the line that crosses it is finished: an
        // empty buffer, a limit of 1000 and lines of 300 bytes give 4. The RAM bound rounds down,
        // since a line must fit whole.
        const uint64_t byPause =
            b < pauseBytes_ ? (pauseBytes_ - b + lineBytes_ - 1) / lineBytes_ : 0;
        const uint64_t byRam = (capacityBytes_ - std::min(b, capacityBytes_)) / lineBytes_;
        return std::min(byPause, byRam);
    };
    if (paused_) {
        if (room() == 0)
            return;
        paused_ = false;
        // Resuming costs the reverse and forward steps plus one line period, counted from the call
        // that finds room.
        nextLineEndMs_ = std::max(nextLineEndMs_, nowMs + resumeDelayMs_ + linePeriodMs_);
        if (motorOn_ && (s_.realism.resumeError > 0 || s_.realism.backlash != 0)) {
            // Where the carriage lands this time: seeded per scan and pause.
            const uint32_t h = Hash32(
                uint32_t(Mix64((uint64_t(s_.seed) << 32) ^ (scanNumber_ << 20) ^ pauses_)), 0);
            // Offsets are in lines and stored with the first line they affect. produced_ never
            // falls during a scan, so the list stays sorted for ResumeOffset.
            resumes_.emplace_back(produced_,
                                  s_.realism.backlash + s_.realism.resumeError * Gauss32(h));
        }
        ++pauses_;
    }
    (void)buffered;
    if (produced_ >= truncateAt_)
        return; // the data stopped (fault): no more lines, still "scanning"
    if (nowMs < nextLineEndMs_)
        return;
    // Lines whose end has passed, including one ending right now. With the next end at 100, a
    // period of 10 and now = 125, the lines ending at 100, 110 and 120 give 3. The cap keeps the
    // conversion to an integer in range.
    const double byTimeF = std::floor((nowMs - nextLineEndMs_) / linePeriodMs_) + 1.0;
    const uint64_t byTime = byTimeF > 1e15 ? uint64_t(1e15) : uint64_t(byTimeF);
    uint64_t k = std::min(byTime, room());
    if (lineLimit_ != UINT64_MAX)
        k = std::min(k, lineLimit_ - produced_);
    k = std::min(k, truncateAt_ - produced_);
    produced_ += k;
    nextLineEndMs_ += double(k) * linePeriodMs_;
    // The end of travel takes precedence over a pause. Fewer lines than the time allowed otherwise
    // means a full buffer, unless truncation was the cause.
    if (lineLimit_ != UINT64_MAX && produced_ >= lineLimit_)
        atEnd_ = true;
    else if (k < byTime && produced_ < truncateAt_)
        paused_ = true;
}

// A paused scan reports the delay as if it resumed now; 1e9 stands for no further line.
double ScanEngine::MsUntilNextLine(double nowMs) const {
    if (produced_ >= truncateAt_)
        return 1e9;
    if (paused_)
        return resumeDelayMs_ + linePeriodMs_;
    return std::max(0.0, nextLineEndMs_ - nowMs);
}

double ScanEngine::CarriagePosition(double nowMs) const {
    if (!motorOn_)
        return startPos_;
    const double ffMs = preSteps_ > 0 ? preMoveMs_ / preSteps_ : 0.0;
    // During the initial move the position advances in whole fast steps. Afterwards it follows the
    // finished lines, so it stands still in a pause.
    if (running_ && ffMs > 0 && nowMs - startMs_ < preMoveMs_)
        return startPos_ + std::floor((nowMs - startMs_) / ffMs);
    return startPos_ + preSteps_ + double(produced_) * stepsPerLine_;
}

const uint8_t* ScanEngine::CachedRow(int row) {
    // Folds negative rows into range, so row -1 takes the last slot.
    const int slot = ((row % kCacheSlots) + kCacheSlots) % kCacheSlots;
    const size_t W = size_t(bed_.Width());
    uint8_t* base = cache_.data() + size_t(slot) * W * 3;
    if (cacheTag_[size_t(slot)] != row) {
        bed_.RenderRow(row, base, base + W, base + 2 * W);
        cacheTag_[size_t(slot)] = row;
    }
    return base;
}

void ScanEngine::ReflectanceRow(int c, int r0, int r1, double light, int32_t* dst) {
    const size_t W = size_t(bed_.Width());
    const int rows = std::max(1, r1 - r0);
    // Joins the factor 16, the light and the division by rows in fixed point. For one row and one
    // pixel of value 200 at light 1, the result is 200 x 16 = 3200 after the shift by 32.
    const uint64_t lineMul = uint64_t(std::llround(16.0 * std::max(0.0, light) * 65536.0 / rows));
    if (rows == 1) {
        const uint8_t* src = CachedRow(r0) + size_t(c) * W;
        for (int j = 0; j < streamPixels_; ++j) {
            uint32_t sum = 0;
            for (int p = spanP0_[size_t(j)]; p < spanP1_[size_t(j)]; ++p)
                sum += src[p];
            dst[j] = int32_t((uint64_t(sum) * spanMul_[size_t(j)] * lineMul) >> 32);
        }
        return;
    }
    // Rows are summed per sensor pixel first, so each cached row is read just once even when later
    // rows push it out of the cache.
    std::fill(acc_.begin() + spanMin_, acc_.begin() + spanMax_, 0u);
    for (int row = r0; row < r1; ++row) {
        const uint8_t* src = CachedRow(row) + size_t(c) * W;
        for (int p = spanMin_; p < spanMax_; ++p)
            acc_[size_t(p)] += src[p];
    }
    for (int j = 0; j < streamPixels_; ++j) {
        uint64_t sum = 0;
        for (int p = spanP0_[size_t(j)]; p < spanP1_[size_t(j)]; ++p)
            sum += acc_[size_t(p)];
        dst[j] = int32_t((sum * spanMul_[size_t(j)] * lineMul) >> 32);
    }
}

double ScanEngine::ResumeOffset(uint64_t k) const {
    // The last resume at or before line k decides where the carriage is.
    auto it = std::upper_bound(resumes_.begin(), resumes_.end(), k,
                               [](uint64_t line, const auto& r) { return line < r.first; });
    return it == resumes_.begin() ? 0.0 : std::prev(it)->second;
}

void ScanEngine::OpticalReflectance(int c, uint64_t k, double light, float* dst) {
    const double spi = s_.stepsPerInch;
    const double rowGap = std::abs(s_.lineSeparation) / double(s_.opticalDpi);
    // In line-rate colour the three exposures follow one another, so green starts a third of a
    // line after red, and blue two thirds.
    const double third = runs_ == 3 ? c / 3.0 : 0.0;
    const double travel = motorOn_ ? stepsPerLine_ * (runs_ == 3 ? 1.0 / 3.0 : 1.0) / spi : 0.0;
    // The sign of the separation decides which colour row trails. With 12 rows at 600 dpi the gap
    // is 0.02 inch, so blue looks 0.04 inch behind red, or ahead of it if negative.
    const int lag = s_.lineSeparation < 0 ? 2 - c : c;
    const double steps =
        startPos_ + preSteps_ + (double(k) + third + ResumeOffset(k)) * stepsPerLine_;
    const double y = steps / spi - lag * rowGap + s_.realism.rowOffset[c] / double(s_.opticalDpi);
    // Bed rows under the row's window, each with its share of the travel.
    int r0, r1;
    double a = 0, e = 0;
    const bool exact = s_.realism.sublineTiming && travel > 0;
    if (exact) {
        // The bed is taken as linear between row centres (rows are its
        // samples), so a window shorter than a row still sees where it is.
        a = y * Bed::kRowsPerInch;
        e = (y + travel) * Bed::kRowsPerInch;
        // A window from 10.2 to 10.6 touches the tents of rows 9, 10 and 11, so r0 = 9 and r1 =
        // 12.
        r0 = int(std::floor(a - 0.5));
        r1 = int(std::ceil(e + 0.5));
    } else {
        r0 = Bed::RowAt(y);
        r1 = travel > 0 ? std::max(Bed::RowAt(y + travel), r0 + 1) : r0 + 1;
    }
    const int p0 = spanMin_, p1 = spanMax_;
    optAcc_.resize(size_t(bed_.Width()));
    float* acc = optAcc_.data();
    windowW_.resize(size_t(r1 - r0));
    // Integral of the tent of a row centre up to x (rows from their centre).
    auto tent = [](double x) {
        if (x <= -1.0)
            return 0.0;
        if (x < 0.0)
            return 0.5 * (x + 1.0) * (x + 1.0);
        if (x < 1.0)
            return 1.0 - 0.5 * (1.0 - x) * (1.0 - x);
        return 1.0;
    };
    // For that window the weights are 0.1125, 0.875 and 0.0125. They sum to 1 because the tents of
    // neighbouring rows do. Without subline timing the rows share equally.
    for (int row = r0; row < r1; ++row)
        windowW_[size_t(row - r0)] =
            exact ? (tent(e - row - 0.5) - tent(a - row - 0.5)) / (e - a) : 1.0 / (r1 - r0);
    view_->Window(c, r0, windowW_.data(), r1 - r0, float(std::max(0.0, light)), acc, p0, p1);
    if (unitSpans_) {
        std::copy(acc + spanMin_, acc + spanMin_ + streamPixels_, dst);
        return;
    }
    for (int j = 0; j < streamPixels_; ++j) {
        float sum = 0;
        for (int p = spanP0_[size_t(j)]; p < spanP1_[size_t(j)]; ++p)
            sum += acc[p];
        dst[j] = sum / float(spanP1_[size_t(j)] - spanP0_[size_t(j)]);
    }
}

void ScanEngine::MakeLine(uint64_t k, uint8_t* out) {
    // Where each colour row looks, and with how much light.
    const double spi = s_.stepsPerInch;
    const double rowGap = std::abs(s_.lineSeparation) / double(s_.opticalDpi);
    // Lamp time is taken from the line index and leaves pauses out, so a line's light does not
    // depend on when it is read.
    const double tMid = preMoveMs_ + (double(k) + 0.5) * linePeriodMs_;
    const double light = LampLevelAt(lamp_, tMid) * litShare_;
    // Colours that no sample refers to are not rendered, which saves two thirds of the work in
    // gray.
    bool need[3] = {false, false, false};
    if (interleaved_ || runs_ == 3)
        need[0] = need[1] = need[2] = true;
    else
        need[runChannel_[0]] = true;
    for (int c = 0; c < 3; ++c) {
        if (!need[c])
            continue;
        int32_t* dst = refl_.data() + size_t(c) * size_t(streamPixels_);
        if (real_) {
            OpticalReflectance(c, k, light, reflF_.data() + size_t(c) * size_t(streamPixels_));
            continue;
        }
        const double third = runs_ == 3 ? c / 3.0 : 0.0;
        const double travel = stepsPerLine_ * (runs_ == 3 ? 1.0 / 3.0 : 1.0);
        const double steps = startPos_ + preSteps_ + (double(k) + third) * stepsPerLine_;
        const int lag = s_.lineSeparation < 0 ? 2 - c : c;
        const double y = steps / spi - lag * rowGap;
        const int r0 = Bed::RowAt(y);
        // The window covers at least one bed row, even with the motor off or a travel shorter than
        // a row.
        const int r1 = motorOn_ ? std::max(Bed::RowAt(y + travel / spi), r0 + 1) : r0 + 1;
        ReflectanceRow(c, r0, r1, light, dst);
    }
    if (real_)
        RealSamples(k, out);
    else
        Samples(k, out);
}

void ScanEngine::RealSamples(uint64_t k, uint8_t* out) {
    const uint32_t total = uint32_t(runs_) * runSamples_;
    // Counter-based: the key of this line of this scan; the sample index
    // counts inside it.
    const uint32_t key =
        uint32_t(Mix64(Mix64((uint64_t(s_.seed) << 32) ^ (scanNumber_ + 0x5CA7ull)) ^ k));
    kernels::SampleArgs a;
    a.n = total;
    a.key = key;
    a.noise = realNoise_;
    a.refl = reflF_.data();
    a.reflIndex = reflIndex_.data();
    a.A = fA_.data();
    a.B = fB_.data();
    a.R2 = fR2_.data();
    a.K = fK_.data();
    a.dark = darkSub_.data();
    a.white = whiteMul_.data();
    a.out = xs_.data();
    kernels::Samples(a);
    if (s_.noise > 0) {
        // The exact model's table noise, should a scenario want both.
        const uint32_t n0 = uint32_t(Mix64((uint64_t(s_.seed) << 32) ^ k));
        for (uint32_t i = 0; i < total; ++i) {
            const int16_t d = noise_[sampleChannel_[i]][(n0 + i) & (Sensor::kNoiseTableSize - 1)];
            xs_[i] = uint32_t(std::clamp(int32_t(xs_[i]) + d, 0, kMax14));
        }
    }
    if (bits_ == 16) {
        for (uint32_t i = 0; i < total; ++i) {
            // 16-bit output bypasses gamma. The 14-bit value moves to the top of the word and goes
            // out high byte first.
            const uint32_t w = xs_[i] << 2;
            out[2 * i] = uint8_t(w >> 8);
            out[2 * i + 1] = uint8_t(w);
        }
    } else if (bits_ == 8) {
        kernels::Gamma8(xs_.data(), gammaAt_.data(), gammaAll_.data(), out, total);
    } else {
        std::memset(out, 0, lineBytes_);
        const int shift = 8 - bits_;
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t v = uint32_t(gammaAll_[gammaAt_[i] + (xs_[i] >> 2)]) >> shift;
            const uint32_t bit = i * uint32_t(bits_);
            out[bit >> 3] |= uint8_t(v << (8 - bits_ - (bit & 7)));
        }
    }
}

// Integer path. Its noise depends on seed and line but not on the scan number, so repeated scans
// agree. The table size must be a power of two for the mask to wrap the index.
void ScanEngine::Samples(uint64_t k, uint8_t* out) {
    const uint32_t total = uint32_t(runs_) * runSamples_;
    const uint32_t n0 = uint32_t(Mix64((uint64_t(s_.seed) << 32) ^ k));
    const int16_t* noise[3] = {noise_[0].data(), noise_[1].data(), noise_[2].data()};
    const uint8_t* gamma[3] = {gamma_[0].data(), gamma_[1].data(), gamma_[2].data()};
    constexpr uint32_t kNoiseMask = Sensor::kNoiseTableSize - 1;
    auto sample = [&](uint32_t i) -> uint32_t {
        const int c = sampleChannel_[i];
        const int64_t v = int64_t(refl_[size_t(reflIndex_[i])]) * mulA_[i] + addB_[i];
        int32_t x = int32_t(v >> 16) + noise[c][(n0 + i) & kNoiseMask];
        // The order matters: noise goes in before clipping, so a saturated sample stays within 14
        // bits, then dark is subtracted and white gain applied. For instance 12000 less 400 dark
        // is 11600, and a white word of 20480 (1.25) makes it 14500.
        x = std::clamp(x, 0, kMax14);
        x = std::max(x - darkSub_[i], 0);
        uint32_t y = (uint32_t(x) * uint32_t(whiteMul_[i])) >> 14;
        return std::min<uint32_t>(y, kMax14);
    };
    if (bits_ == 16) {
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t w = sample(i) << 2;
            out[2 * i] = uint8_t(w >> 8);
            out[2 * i + 1] = uint8_t(w);
        }
    } else if (bits_ == 8) {
        for (uint32_t i = 0; i < total; ++i)
            out[i] = gamma[sampleChannel_[i]][sample(i) >> 2];
    } else {
        // Samples are ORed into their bytes, so the line must start at zero.
        std::memset(out, 0, lineBytes_);
        const int shift = 8 - bits_;
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t v = uint32_t(gamma[sampleChannel_[i]][sample(i) >> 2]) >> shift;
            const uint32_t bit = i * uint32_t(bits_);
            // Packed from the high bit down: at 2 bits, sample 5 starts at bit 10, which is byte 1
            // shifted left by 4.
            out[bit >> 3] |= uint8_t(v << (8 - bits_ - (bit & 7)));
        }
    }
}

// Returns at most what is buffered, possibly 0, and does not advance the clock. Reading frees
// room, which the next Update uses.
uint32_t ScanEngine::Take(uint8_t* out, uint32_t len) {
    if (lineBytes_ == 0)
        return 0;
    const uint64_t avail = BufferedBytes();
    uint32_t n = uint32_t(std::min<uint64_t>(len, avail));
    uint32_t done = 0;
    while (done < n) {
        const uint64_t idx = consumed_ / lineBytes_;
        const uint32_t off = uint32_t(consumed_ % lineBytes_);
        const uint32_t chunk = std::min(n - done, lineBytes_ - off);
        if (off == 0 && chunk == lineBytes_) {
            MakeLine(idx, out + done);
        } else {
            if (lineIndex_ != idx) {
                MakeLine(idx, line_.data());
                lineIndex_ = idx;
            }
            std::memcpy(out + done, line_.data() + off, chunk);
        }
        done += chunk;
        consumed_ += chunk;
    }
    return done;
}

} // namespace sim
