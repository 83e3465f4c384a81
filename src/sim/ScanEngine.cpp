#include "sim/ScanEngine.h"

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

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double LampLevelAt(const ScanEngine::LampSnapshot& l, double elapsedMs) {
    if (!l.lit)
        return 0.0;
    const double w = l.warmupMs ? std::min(1.0, l.warmth0 + elapsedMs / double(l.warmupMs)) : 1.0;
    const double cold = 1.0 - w;
    return 1.0 - (1.0 - kColdLevel) * cold * cold;
}

} // namespace

ScanEngine::ScanEngine(const Scenario& s, const Sensor& sensor, const Bed& bed)
    : s_(s), sensor_(sensor), bed_(bed) {
    cache_.resize(size_t(kCacheSlots) * size_t(bed.Width()) * 3);
    cacheTag_.assign(kCacheSlots, INT32_MIN);
}

uint32_t ScanEngine::LineLength(const uint8_t* regs) {
    const int r0a = regs[reg::kLineTiming], r0b = regs[reg::kSensorCfg];
    const int r0d = regs[reg::kPulseEnable], r0e = regs[reg::kTrPulse];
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

void ScanEngine::Start(const uint8_t* regs, const ChipMemories& mem, double carriagePos,
                       const LampSnapshot& lamp, double nowMs, bool noData) {
    const int W = bed_.Width();
    const uint8_t mode = regs[reg::kColorMode] & reg::kColorModeMask;
    int gray =
        int(reg::Extract(regs[reg::kColorMode], reg::kGrayChannelMask << reg::kGrayChannelShift,
                         reg::kGrayChannelShift));
    if (gray == 3)
        gray = 1;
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
    int64_t payload;
    if (bits_ == 16)
        payload = 2 * spp * n;
    else if (interleaved_ && bits_ == 8)
        payload = 3 * ((((3 * 8 * n) >> 4) * 2) / 3);
    else
        payload = ((spp * bits_ * n) >> 4) * 2;
    runBytes_ = static_cast<uint32_t>(payload + 2);
    runSamples_ = bits_ == 16 ? runBytes_ / 2 : runBytes_ * 8 / uint32_t(bits_);
    lineBytes_ = runBytes_ * uint32_t(runs_);
    streamPixels_ = interleaved_ ? int((runSamples_ + 2) / 3) : int(runSamples_);

    // Sensor pixels behind every stream pixel.
    spanP0_.resize(size_t(streamPixels_));
    spanP1_.resize(size_t(streamPixels_));
    spanMul_.resize(size_t(streamPixels_));
    spanMin_ = W;
    spanMax_ = 0;
    for (int j = 0; j < streamPixels_; ++j) {
        int p0 = dps + int(std::floor(j * H)), p1 = dps + int(std::floor((j + 1) * H));
        p0 = std::min(p0, W - 1);
        p1 = std::clamp(p1, p0 + 1, W);
        spanP0_[size_t(j)] = p0;
        spanP1_[size_t(j)] = p1;
        spanMul_[size_t(j)] = 65536u / uint32_t(p1 - p0);
        spanMin_ = std::min(spanMin_, p0);
        spanMax_ = std::max(spanMax_, p1);
    }

    // Per-sample analog and digital constants.
    const uint8_t memCfg = regs[reg::kMemConfig];
    darkOn_ = memCfg & reg::kMemDarkOnBit;
    whiteOn_ = memCfg & reg::kMemWhiteOnBit;
    double gain[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        gain[c] = Sensor::Gain(regs[reg::kGainRed + c]);
        offset[c] = Sensor::OffsetCounts(regs[reg::kOffsetRed + c]);
        noise_[c].resize(Sensor::kNoiseTableSize);
        for (int k = 0; k < Sensor::kNoiseTableSize; ++k)
            noise_[c][size_t(k)] = static_cast<int16_t>(
                std::lround(sensor_.NoiseTable()[size_t(k)] * sensor_.NoiseSigma() * gain[c]));
        const auto& g = mem[size_t(reg::kBankGamma * 3 + c)];
        gamma_[c].assign(g.begin(), g.begin() + std::min<size_t>(g.size(), reg::kGammaBankBytes));
        gamma_[c].resize(reg::kGammaBankBytes, 0);
    }
    const size_t total = size_t(runs_) * runSamples_;
    reflIndex_.resize(total);
    mulA_.resize(total);
    addB_.resize(total);
    darkSub_.resize(total);
    whiteMul_.resize(total);
    sampleChannel_.resize(total);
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
            sens /= (p1 - p0);
            dark /= (p1 - p0);
            reflIndex_[i] = c * streamPixels_ + j;
            sampleChannel_[i] = uint8_t(c);
            mulA_[i] =
                std::llround(sensor_.FullScale(c) * sens * gain[c] / (255.0 * 16.0) * 65536.0);
            addB_[i] = std::llround((dark + offset[c]) * gain[c] * 65536.0);
            const auto& dm = mem[size_t(reg::kBankDark * 3 + c)];
            const auto& wm = mem[size_t(reg::kBankWhite * 3 + c)];
            const size_t a = size_t(j) * 2;
            darkSub_[i] = darkOn_ && a + 1 < dm.size() ? ((dm[a] << 8) | dm[a + 1]) >> 2 : 0;
            whiteMul_[i] = !whiteOn_ ? 16384 : a + 1 < wm.size() ? ((wm[a] << 8) | wm[a + 1]) : 0;
        }
    }
    refl_.assign(size_t(3) * size_t(streamPixels_), 0);
    acc_.assign(size_t(W), 0);
    line_.assign(lineBytes_, 0);
    lineIndex_ = UINT64_MAX;

    // Timing and motion.
    const double mclk = regs[reg::kMclkDiv] / 2.0 + 1.0;
    const double pixelMs = 8.0 * (interleaved_ ? 3.0 : 1.0) * mclk / s_.crystalHz * 1000.0;
    const uint32_t LL = LineLength(regs);
    linePeriodMs_ = LL * runs_ * pixelMs;
    stepPeriodMs_ = 4.0 * std::max<int>(1, reg::Word(regs, reg::kStepSizeHi)) * pixelMs;
    const double ffMs = 4.0 * std::max<int>(1, reg::Word(regs, reg::kFastFeedHi)) * pixelMs;
    motorOn_ = regs[reg::kMotorCfg] & reg::kMotorEnableBit;
    startPos_ = carriagePos;
    preSteps_ = motorOn_ ? reg::Word(regs, reg::kStartStepsHi) : 0;
    preMoveMs_ = preSteps_ * ffMs;
    stepsPerLine_ = motorOn_ ? linePeriodMs_ / stepPeriodMs_ : 0.0;
    resumeDelayMs_ = 2.0 * regs[reg::kReverseSteps] * stepPeriodMs_;
    const uint64_t ramKB = memCfg & reg::kMemRam2048Bit ? kRamLargeKB : kRamSmallKB;
    capacityBytes_ = ramKB * 1024;
    pauseBytes_ = uint64_t(regs[reg::kPauseLimit]) * ramKB * 4;
    const double front = s_.travelFront * s_.stepsPerInch;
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
    litShare_ = illum ? std::max(share1, share2) : 0.0;

    startMs_ = nowMs;
    nextLineEndMs_ = nowMs + preMoveMs_ + linePeriodMs_;
    produced_ = consumed_ = 0;
    paused_ = false;
    atEnd_ = lineLimit_ == 0;
    noData_ = noData;
    running_ = true;
}

double ScanEngine::Stop(double nowMs) {
    Update(nowMs);
    const double pos = CarriagePosition(nowMs);
    running_ = false;
    return pos;
}

bool ScanEngine::CanProduce() const {
    return running_ && !noData_ && !atEnd_;
}

void ScanEngine::ResetBuffer() {
    consumed_ = produced_ * lineBytes_;
    lineIndex_ = UINT64_MAX;
}

void ScanEngine::Update(double nowMs) {
    if (!CanProduce())
        return;
    const uint64_t buffered = BufferedBytes();
    auto room = [&]() -> uint64_t {
        const uint64_t b = BufferedBytes();
        if (lineBytes_ > capacityBytes_ || pauseBytes_ == 0)
            return b == 0 ? 1 : 0;
        const uint64_t byPause =
            b < pauseBytes_ ? (pauseBytes_ - b + lineBytes_ - 1) / lineBytes_ : 0;
        const uint64_t byRam = (capacityBytes_ - std::min(b, capacityBytes_)) / lineBytes_;
        return std::min(byPause, byRam);
    };
    if (paused_) {
        if (room() == 0)
            return;
        paused_ = false;
        nextLineEndMs_ = std::max(nextLineEndMs_, nowMs + resumeDelayMs_ + linePeriodMs_);
    }
    (void)buffered;
    if (nowMs < nextLineEndMs_)
        return;
    const double byTimeF = std::floor((nowMs - nextLineEndMs_) / linePeriodMs_) + 1.0;
    const uint64_t byTime = byTimeF > 1e15 ? uint64_t(1e15) : uint64_t(byTimeF);
    uint64_t k = std::min(byTime, room());
    if (lineLimit_ != UINT64_MAX)
        k = std::min(k, lineLimit_ - produced_);
    produced_ += k;
    nextLineEndMs_ += double(k) * linePeriodMs_;
    if (lineLimit_ != UINT64_MAX && produced_ >= lineLimit_)
        atEnd_ = true;
    else if (k < byTime)
        paused_ = true;
}

double ScanEngine::MsUntilNextLine(double nowMs) const {
    if (paused_)
        return resumeDelayMs_ + linePeriodMs_;
    return std::max(0.0, nextLineEndMs_ - nowMs);
}

double ScanEngine::CarriagePosition(double nowMs) const {
    if (!motorOn_)
        return startPos_;
    const double ffMs = preSteps_ > 0 ? preMoveMs_ / preSteps_ : 0.0;
    if (running_ && ffMs > 0 && nowMs - startMs_ < preMoveMs_)
        return startPos_ + std::floor((nowMs - startMs_) / ffMs);
    return startPos_ + preSteps_ + double(produced_) * stepsPerLine_;
}

const uint8_t* ScanEngine::CachedRow(int row) {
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

void ScanEngine::MakeLine(uint64_t k, uint8_t* out) {
    // Where each colour row looks, and with how much light.
    const double spi = s_.stepsPerInch;
    const double rowGap = std::abs(s_.lineSeparation) / double(s_.opticalDpi);
    const double tMid = preMoveMs_ + (double(k) + 0.5) * linePeriodMs_;
    const double light = LampLevelAt(lamp_, tMid) * litShare_;
    bool need[3] = {false, false, false};
    if (interleaved_ || runs_ == 3)
        need[0] = need[1] = need[2] = true;
    else
        need[runChannel_[0]] = true;
    for (int c = 0; c < 3; ++c) {
        if (!need[c])
            continue;
        const double third = runs_ == 3 ? c / 3.0 : 0.0;
        const double travel = stepsPerLine_ * (runs_ == 3 ? 1.0 / 3.0 : 1.0);
        const double steps = startPos_ + preSteps_ + (double(k) + third) * stepsPerLine_;
        const int lag = s_.lineSeparation < 0 ? 2 - c : c;
        const double y = steps / spi - lag * rowGap;
        const int r0 = Bed::RowAt(y);
        const int r1 = motorOn_ ? std::max(Bed::RowAt(y + travel / spi), r0 + 1) : r0 + 1;
        ReflectanceRow(c, r0, r1, light, refl_.data() + size_t(c) * size_t(streamPixels_));
    }

    const uint32_t total = uint32_t(runs_) * runSamples_;
    const uint32_t n0 = uint32_t(Mix((uint64_t(s_.seed) << 32) ^ k));
    const int16_t* noise[3] = {noise_[0].data(), noise_[1].data(), noise_[2].data()};
    const uint8_t* gamma[3] = {gamma_[0].data(), gamma_[1].data(), gamma_[2].data()};
    constexpr uint32_t kNoiseMask = Sensor::kNoiseTableSize - 1;
    auto sample = [&](uint32_t i) -> uint32_t {
        const int c = sampleChannel_[i];
        const int64_t v = int64_t(refl_[size_t(reflIndex_[i])]) * mulA_[i] + addB_[i];
        int32_t x = int32_t(v >> 16) + noise[c][(n0 + i) & kNoiseMask];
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
        std::memset(out, 0, lineBytes_);
        const int shift = 8 - bits_;
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t v = uint32_t(gamma[sampleChannel_[i]][sample(i) >> 2]) >> shift;
            const uint32_t bit = i * uint32_t(bits_);
            out[bit >> 3] |= uint8_t(v << (8 - bits_ - (bit & 7)));
        }
    }
}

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
