/*
 * Answers register, memory and data-port traffic as a scanner chip would, driving the motor, lamp
 * and scan engine models from the platform clock. DeviceWrite applies packets register by
 * register, and a read header among them arms the read that a later DeviceRead carries out;
 * DeviceIoControl reaches the same registers directly. Writes to the command register start or
 * stop motor and engine, whose state returns through the status and data registers. The state they
 * share is guarded by mutex_: methods ending in Locked expect it held, and SyncLocked must advance
 * the models before a request acts on them.
 */
#include "sim/ChipModel.h"

#include "platform/Clock.h"
#include "platform/DeviceFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace win32 = platform::win32;

namespace {

// Once this many lines are stored, later ones are dropped, so the log keeps the earliest messages.
constexpr size_t kMaxLogLines = 1000;
constexpr size_t kMaxFrames = 100000;
// The highest valid operation of a command header (read with increment).
constexpr uint8_t kOpReadInc = 3;
constexpr uint8_t kOpReadBit = 1, kOpIncrementBit = 2;
constexpr uint32_t kHeaderBytes = 4;
// Upper limit of one sleep while waiting for scan data, so that a cancel or a vanished device is
// noticed within about 50 ms.
constexpr uint32_t kMaxPollSliceMs = 50;
// Pipe sizes answered by the channel-align request: interrupt, bulk in,
// bulk out (bytes).
constexpr uint32_t kChannelSizes[3] = {8, 64, 64};
// Remote wakeup is a device feature, not a register: the I/O block names
// it by offset 1 (DEVICE_REMOTE_WAKEUP) with index 3 (set) or 1 (clear).
constexpr uint32_t kFeatureRemoteWakeup = 1;
constexpr uint32_t kFeatureSet = 3, kFeatureClear = 1;

// Register numbers and command bytes in the log read as in the chip's
// documentation: "0x4E", not the decimal that std::to_string gives.
std::string Hex(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", unsigned(v));
    return buf;
}

uint32_t BankBytes(int bank) {
    return bank == reg::kBankGamma ? reg::kGammaBankBytes : reg::kShadingBankBytes;
}

} // namespace

std::unique_ptr<ChipModel> ChipModel::Create(const Scenario& scenario, std::string* error) {
    auto bed = Bed::Create(scenario, error);
    if (!bed)
        return nullptr;
    return std::unique_ptr<ChipModel>(new ChipModel(scenario, std::move(bed)));
}

// Travel in inches becomes whole motor steps. Members are built in the order the class declares
// them, so s_, bed_ and sensor_ have to be declared before engine_, which receives them.
ChipModel::ChipModel(const Scenario& s, std::unique_ptr<Bed> bed)
    : s_(s), bed_(std::move(bed)), sensor_(s_), lamp_(s_.warmupMs),
      motor_(int32_t(std::lround(s_.travelBack * s_.stepsPerInch)),
             int32_t(std::lround(s_.travelFront * s_.stepsPerInch))),
      engine_(s_, sensor_, *bed_) {
    logToStderr_ = std::getenv("SCANKIT_SIM_LOG") != nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
}

// --- time --------------------------------------------------------------

double ChipModel::NowLocked() {
    // The tick counter is 32 bits wide and wraps, while nowMs_ keeps growing. The unsigned
    // difference survives one wrap: from 0xFFFFFFF0 to 0x10 it gives 32 ms. The first call only
    // sets the starting point and adds nothing.
    const uint32_t tick = platform::Clock::TickCount();
    if (!clockStarted_) {
        clockStarted_ = true;
        lastTick_ = tick;
    }
    nowMs_ += double(uint32_t(tick - lastTick_));
    lastTick_ = tick;
    return nowMs_;
}

// Moves all three models to one common time. Later code in the same request uses nowMs_ from here,
// so everything in one transfer happens at the same instant.
void ChipModel::SyncLocked() {
    const double now = NowLocked();
    motor_.Update(now);
    lamp_.Update(now);
    engine_.Update(now);
}

// --- power-on ----------------------------------------------------------

void ChipModel::ResetLocked() {
    // Puts the chip back to its power-on state with the scenario's faults and feeder sheets, so
    // faults set through SetFaults are lost. The clock is not rewound; resetMs_ marks the new
    // origin for scheduled button presses. Whether frames are recorded is left as it was.
    std::memset(regs_, 0, sizeof regs_);
    for (int b = 0; b < reg::kBanks; ++b)
        for (int c = 0; c < reg::kChannels; ++c)
            mem_[size_t(b * 3 + c)].assign(BankBytes(b), 0);
    memAddr_ = 0;
    armed_ = ArmedRead{};
    frames_.clear();
    log_.clear();
    faults_ = s_.faults;
    faultBytes_ = 0;
    buttonHeld_ = false;
    buttonValue_ = 0;
    remoteWakeup_ = false;
    feederSheets_ = s_.feederSheets;
    scans_ = 0;
    linkFreeAtMs_ = 0;
    const double now = NowLocked();
    resetMs_ = now;
    // A running scan is stopped before its buffer is emptied and the motor returns to its initial
    // state.
    if (engine_.Running())
        engine_.Stop(now);
    engine_.ResetBuffer();
    motor_.Reset();
    motor_.SetNeverHome(faults_.neverHome);
    lamp_.Reset();
    lamp_.Set(false, now);
}

void ChipModel::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
}

void ChipModel::LogLocked(const std::string& line) {
    if (logToStderr_)
        std::fprintf(stderr, "scansim: %s\n", line.c_str());
    if (log_.size() < kMaxLogLines)
        log_.push_back(line);
}

// --- registers -----------------------------------------------------------

double ChipModel::PixelPeriodMs() const {
    // The divider register counts in halves above one: 0 gives 1.0, 1 gives 1.5 and 4 gives 3.0.
    // Pixel-rate colour takes three times as long per pixel. This period also sets the speed of
    // plain carriage moves.
    const double mclk = regs_[reg::kMclkDiv] / 2.0 + 1.0;
    const bool pixelRate = (regs_[reg::kColorMode] & reg::kColorModeMask) == reg::kModePixelRate;
    return 8.0 * (pixelRate ? 3.0 : 1.0) * mclk / s_.crystalHz * 1000.0;
}

uint8_t ChipModel::StatusLocked() const {
    // The engine is asked first because it moves the carriage itself during a scan, while the
    // motor model is stopped.
    if (engine_.Running())
        return reg::kStatusScanning;
    if (motor_.Moving())
        return motor_.Dir() == Motor::Direction::Forward ? reg::kStatusForward : reg::kStatusHome;
    return reg::kStatusIdle;
}

uint8_t ChipModel::ModelIdRegLocked() const {
    // A button held through PressButton replaces the whole register value, sensor bits included,
    // and wins over scheduled presses.
    if (buttonHeld_)
        return buttonValue_;
    for (const Scenario::ButtonPress& b : s_.buttons) {
        const double t = nowMs_ - resetMs_;
        // The interval includes its start and excludes its end: a press at 1000 ms held for 200 ms
        // is seen from 1000 up to, but not at, 1200 ms after reset. The first matching entry wins.
        if (t >= b.atMs && t < b.atMs + b.holdMs)
            return b.code;
    }
    uint8_t v = uint8_t(s_.modelId << reg::kModelIdShift);
    // While scanning the engine moves the carriage: it is home when the
    // scan starts there and has not moved yet.
    const bool home = engine_.Running()
                          ? !faults_.neverHome && engine_.CarriagePosition(nowMs_) <= 0.0
                          : motor_.AtHome();
    const uint8_t sel = regs_[reg::kPaperSensor];
    // A sensor bit shows only while its select bit in the paper sensor register is clear. The
    // scenario picks the input used for home, and the other one reports paper.
    if (!(sel & reg::kSelectHome1Bit) && s_.homeSensor == 1 && home)
        v |= reg::kHomeSensor1Bit;
    if (!(sel & reg::kSelectHome2Bit) && s_.homeSensor == 2 && home)
        v |= reg::kHomeSensor2Bit;
    // The feeder tray's paper sensor on the other input.
    const bool paper = feederSheets_ > 0;
    if (!(sel & reg::kSelectHome2Bit) && s_.homeSensor == 1 && paper)
        v |= reg::kHomeSensor2Bit;
    if (!(sel & reg::kSelectHome1Bit) && s_.homeSensor == 2 && paper)
        v |= reg::kHomeSensor1Bit;
    return v;
}

// Without side effects a read leaves scan data and the memory address alone and logs nothing, so
// the chip can be inspected without disturbing the driver's view. The data port then reads as 0.
uint8_t ChipModel::ReadRegLocked(uint8_t r, bool sideEffects) {
    if (r >= reg::kCount) {
        if (sideEffects)
            LogLocked("read of undecoded register " + Hex(r));
        return 0;
    }
    switch (r) {
    case reg::kDataPort: {
        uint8_t b = 0;
        if (sideEffects)
            engine_.Take(&b, 1);
        return b;
    }
    case reg::kDataReady: {
        // Kilobytes are rounded up, so a single buffered byte already reads as 1 and zero means
        // truly empty. 1025 bytes read as 2, and the value stops at 255.
        const uint64_t kb = (engine_.BufferedBytes() + 1023) / 1024;
        return uint8_t(std::min<uint64_t>(kb, 255));
    }
    case reg::kModelId:
        return ModelIdRegLocked();
    case reg::kMemAddrHi:
        return uint8_t(memAddr_ >> 8);
    case reg::kMemAddrLo:
        return uint8_t(memAddr_);
    case reg::kMemData: {
        const int bank = regs_[reg::kMemBank] & reg::kMemBankMask;
        // If both channel bits are set, channel 2 wins; if neither is set, channel 0 is used.
        // Writes to the memory port follow the same choice.
        const int ch = regs_[reg::kMemBank] & reg::kMemChannel2Bit   ? 2
                       : regs_[reg::kMemBank] & reg::kMemChannel1Bit ? 1
                                                                     : 0;
        uint8_t v = 0;
        if (bank < reg::kBanks && memAddr_ < BankBytes(bank))
            v = mem_[size_t(bank * 3 + ch)][memAddr_];
        else if (sideEffects)
            LogLocked("memory read outside bank " + std::to_string(bank) + " at " +
                      std::to_string(memAddr_));
        // The address advances even when the access fell outside the bank, and wraps from 0xFFFF
        // to 0.
        if (sideEffects)
            memAddr_ = (memAddr_ + 1) & 0xFFFF;
        return v;
    }
    case reg::kCommand:
        return StatusLocked();
    case reg::kIllumination: {
        const uint8_t w = regs_[reg::kIllumination];
        // The mode bits read back as zero until the lamp is warm, so software can poll this
        // register for readiness. The other bits always return what was written.
        const bool warm = lamp_.Warm() && !faults_.lampNeverWarm;
        return uint8_t((w & ~reg::kIllumModeMask) | (warm ? w & reg::kIllumModeMask : 0));
    }
    case reg::kChipType:
        return faults_.wrongChipType >= 0 ? uint8_t(faults_.wrongChipType) : s_.chipType;
    default:
        return regs_[r];
    }
}

void ChipModel::UpdateLampLocked() {
    // The lamp is lit when a mode bit is set and at least one lamp has its on position before its
    // off position. Equal positions mean dark: on 100, off 100 gives no light, on 100, off 101
    // does.
    const bool mode = regs_[reg::kIllumination] & reg::kIllumModeMask;
    auto lampLit = [&](uint8_t onHi, uint8_t offHi) {
        return (reg::Word(regs_, onHi) & reg::kLampPosMask) <
               (reg::Word(regs_, offHi) & reg::kLampPosMask);
    };
    const bool lit = mode && (lampLit(reg::kLamp1OnHi, reg::kLamp1OffHi) ||
                              lampLit(reg::kLamp2OnHi, reg::kLamp2OffHi));
    // Set is called only on a change, so rewriting the same registers leaves the lamp's switching
    // time alone.
    if (lit != lamp_.Lit())
        lamp_.Set(lit, nowMs_);
}

void ChipModel::CommandLocked(uint8_t v) {
    const double now = nowMs_;
    // Emptying the buffer is handled before anything else, so this command does not stop a scan or
    // a move.
    if (v == reg::kCmdBufferReset) {
        engine_.ResetBuffer();
        return;
    }
    if (v > (reg::kCmdDirectionMask | reg::kCmdCountedBit)) {
        LogLocked("unknown command " + Hex(v));
        return;
    }
    const uint8_t dir = v & reg::kCmdDirectionMask;
    // Any valid command ends a running scan. The motor takes over the position the engine reached,
    // so the next move or scan starts from where the carriage really is.
    if (engine_.Running())
        motor_.Place(engine_.Stop(now));
    if (dir == reg::kCmdStop) {
        motor_.Stop(now);
        return;
    }
    if (dir == reg::kCmdScan) {
        // The order matters: the motor must be at rest before its position is passed to the
        // engine, and the lamp brought up to date before its level and warmth are captured.
        motor_.Stop(now);
        ScanEngine::LampSnapshot snap;
        lamp_.Update(now);
        snap.lit = lamp_.Lit();
        snap.level0 = lamp_.Level();
        snap.warmupMs = s_.warmupMs;
        snap.warmth0 = lamp_.Warmth();
        if (faults_.lampNeverWarm) {
            // A failing lamp stays at its cold light for good.
            snap.warmth0 = 0.0;
            snap.warmupMs = UINT32_MAX;
            snap.level0 = snap.lit ? 0.8 : 0.0;
        }
        // The scan number is raised before it is passed on, so the first scan after a reset is
        // number 1.
        engine_.Start(regs_, mem_, motor_.Position(), snap, now, faults_.noDataEver, ++scans_,
                      faults_.truncateAfterLines);
        return;
    }
    // A move without the counted bit gets -1 instead of a step count; a counted move takes the
    // 16-bit number from the start steps registers.
    const int64_t steps = (v & reg::kCmdCountedBit) ? reg::Word(regs_, reg::kStartStepsHi) : -1;
    // A fast feed value of 0 is treated as 1, which keeps the step period above zero.
    const double period =
        4.0 * std::max<int>(1, reg::Word(regs_, reg::kFastFeedHi)) * PixelPeriodMs();
    motor_.SetNeverHome(faults_.neverHome);
    motor_.Start(dir == reg::kCmdForward ? Motor::Direction::Forward : Motor::Direction::Home,
                 steps, period, now, faults_.neverHome);
}

void ChipModel::WriteRegLocked(uint8_t r, uint8_t v) {
    if (r >= reg::kCount) {
        LogLocked("write to undecoded register " + Hex(r));
        return;
    }
    switch (r) {
    case reg::kDataPort:
    case reg::kDataReady:
    case reg::kModelId:
        LogLocked("write to read-only register " + std::to_string(r));
        return;
    case reg::kMemAddrHi:
        regs_[r] = v;
        // The address is rebuilt from the two written bytes, not from the advanced counter. After
        // 0x0100 and five data writes the counter is 0x0105, yet writing 2 here gives 0x0200.
        memAddr_ = (uint32_t(v) << 8) | regs_[reg::kMemAddrLo];
        return;
    case reg::kMemAddrLo:
        regs_[r] = v;
        memAddr_ = (uint32_t(regs_[reg::kMemAddrHi]) << 8) | v;
        return;
    case reg::kMemData: {
        regs_[r] = v;
        const uint8_t sel = regs_[reg::kMemBank];
        const int bank = sel & reg::kMemBankMask;
        const int ch = sel & reg::kMemChannel2Bit ? 2 : sel & reg::kMemChannel1Bit ? 1 : 0;
        if (bank < reg::kBanks && memAddr_ < BankBytes(bank))
            mem_[size_t(bank * 3 + ch)][memAddr_] = v;
        else
            LogLocked("memory write outside bank " + std::to_string(bank) + " at " +
                      std::to_string(memAddr_));
        memAddr_ = (memAddr_ + 1) & 0xFFFF;
        return;
    }
    case reg::kCommand:
        regs_[r] = v;
        CommandLocked(v);
        return;
    case reg::kChipType:
        regs_[r] = v; // read-only in the chip; kept for inspection
        return;
    case reg::kMiscIo3: {
        // A sheet is taken only when the pick bit goes from 0 to 1. The old value must be compared
        // before it is overwritten; keeping the bit set takes no further sheet, and an empty
        // feeder stays at 0.
        const bool rising = (v & reg::kFeederPickBit) && !(regs_[r] & reg::kFeederPickBit);
        regs_[r] = v;
        if (rising && feederSheets_ > 0)
            --feederSheets_;
        return;
    }
    default:
        regs_[r] = v;
        // Each lamp position is a pair of bytes, and the + 1 takes in the low byte of the last
        // pair. The lamp is judged again after every single byte.
        if (r == reg::kIllumination || (r >= reg::kLamp1OnHi && r <= reg::kLamp2OffHi + 1))
            UpdateLampLocked();
        return;
    }
}

uint8_t ChipModel::Register(uint8_t r) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Advancing the models changes them, hence the cast: even a const query must first move to the
    // current time. The read itself has no side effects.
    auto* self = const_cast<ChipModel*>(this);
    self->SyncLocked();
    return self->ReadRegLocked(r, false);
}

// Gives the byte last stored by a write, not what the chip would answer; the illumination
// register, for example, shows its mode bits here before the lamp is warm.
uint8_t ChipModel::WrittenRegister(uint8_t r) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return r < reg::kCount ? regs_[r] : 0;
}

std::vector<uint8_t> ChipModel::Memory(int bank, int channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bank < 0 || bank >= reg::kBanks || channel < 0 || channel >= reg::kChannels)
        return {};
    return mem_[size_t(bank * 3 + channel)];
}

std::vector<std::vector<uint8_t>> ChipModel::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void ChipModel::ClearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

void ChipModel::RecordFrames(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    recordFrames_ = on;
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    if (!on)
        std::vector<std::vector<uint8_t>>().swap(frames_);
}

int32_t ChipModel::CarriagePosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* self = const_cast<ChipModel*>(this);
    self->SyncLocked();
    // During a scan only the engine knows the position, since the motor is updated when the scan
    // ends. The floor turns a fraction of a step into the last whole step.
    const double pos = engine_.Running() ? engine_.CarriagePosition(nowMs_) : motor_.Position();
    return int32_t(std::floor(pos));
}

bool ChipModel::LampOn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lamp_.Lit();
}

std::vector<std::string> ChipModel::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void ChipModel::PressButton(uint8_t reg02) {
    std::lock_guard<std::mutex> lock(mutex_);
    buttonHeld_ = true;
    buttonValue_ = reg02;
}

int ChipModel::FeederSheets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return feederSheets_;
}

void ChipModel::ReleaseButtons() {
    std::lock_guard<std::mutex> lock(mutex_);
    buttonHeld_ = false;
}

void ChipModel::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
    // The byte count for failAfterBytes starts again here, so the limit is counted from the moment
    // the faults are set.
    faultBytes_ = 0;
    motor_.SetNeverHome(faults.neverHome);
}

Faults ChipModel::GetFaults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

bool ChipModel::Disappeared() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.disappeared;
}

std::vector<uint8_t> ChipModel::GroundTruth(double left, double top, double width, double height,
                                            int xdpi, int ydpi) const {
    return bed_->GroundTruth(left, top, width, height, xdpi, ydpi);
}

std::vector<uint8_t> ChipModel::OpticalTruth(double left, double top, double width, double height,
                                             int xdpi, int ydpi) const {
    const Optics& optics = engine_.GetOptics();
    const size_t W = size_t(bed_->Width());
    // With inactive optics there is nothing to blur, so the plain ground truth is returned.
    if (!optics.Active())
        return GroundTruth(left, top, width, height, xdpi, ydpi);
    // A view of its own: the engine's caches belong to the scan.
    Optics::View view(optics);
    return bed_->AreaImage(
        left, top, width, height, xdpi, ydpi,
        [&](int row, float* planes) {
            for (int c = 0; c < 3; ++c) {
                const float* src = view.Row(row, c);
                std::copy(src, src + W, planes + size_t(c) * W);
            }
        },
        true);
}

// --- wire protocol -----------------------------------------------------

bool ChipModel::ValidateLocked(const uint8_t* buf, uint32_t len, std::string& why) const {
    // Checks the whole transfer before any packet acts, so a malformed one changes no register.
    // Each packet is a 4-byte header (operation, register, count with its high byte first) and,
    // for writes, count data bytes. A read header must be the last thing in the transfer.
    if (len < kHeaderBytes) {
        why = "transfer shorter than a header";
        return false;
    }
    uint32_t at = 0;
    while (at < len) {
        if (len - at < kHeaderBytes) {
            why = "truncated header at byte " + std::to_string(at);
            return false;
        }
        const uint8_t op = buf[at];
        const uint32_t count = (uint32_t(buf[at + 2]) << 8) | buf[at + 3];
        if (op > kOpReadInc) {
            why = "unknown operation " + std::to_string(op) + " at byte " + std::to_string(at);
            return false;
        }
        at += kHeaderBytes;
        if (op & kOpReadBit) {
            if (at != len) {
                why = "data after a read header";
                return false;
            }
            return true;
        }
        if (len - at < count) {
            why = "packet data truncated at byte " + std::to_string(at);
            return false;
        }
        at += count;
    }
    return true;
}

bool ChipModel::WritesMemoryPort(const uint8_t* buf, uint32_t len) {
    uint32_t at = 0;
    while (at + kHeaderBytes <= len) {
        const uint8_t op = buf[at], r = buf[at + 1];
        const uint32_t count = (uint32_t(buf[at + 2]) << 8) | buf[at + 3];
        if (op & kOpReadBit)
            return false;
        const bool inc = op & kOpIncrementBit;
        if (count > 0 &&
            (inc ? r <= reg::kMemData && r + count > reg::kMemData : r == reg::kMemData))
            return true;
        at += kHeaderBytes + count;
    }
    return false;
}

void ChipModel::ApplyPacketsLocked(const uint8_t* buf, uint32_t len) {
    uint32_t at = 0;
    while (at + kHeaderBytes <= len) {
        const uint8_t op = buf[at];
        const uint8_t r = buf[at + 1];
        const uint32_t count = (uint32_t(buf[at + 2]) << 8) | buf[at + 3];
        at += kHeaderBytes;
        if (op & kOpReadBit) {
            // Arms the read but transfers nothing. A new header replaces an earlier one, including
            // any part of it still unread.
            armed_ = ArmedRead{true, r, (op & kOpIncrementBit) != 0, count, 0};
            return;
        }
        const uint32_t n = std::min(count, len - at);
        for (uint32_t i = 0; i < n; ++i)
            WriteRegLocked((op & kOpIncrementBit) ? uint8_t(r + i) : r, buf[at + i]);
        at += n;
    }
}

uint32_t ChipModel::DeviceWrite(const uint8_t* buf, uint32_t len, uint32_t& written) {
    std::lock_guard<std::mutex> lock(mutex_);
    written = 0;
    if (faults_.disappeared)
        return win32::kDeviceNotConnected;
    if (!buf && len)
        return win32::kInvalidParameter;
    SyncLocked();
    uint32_t accept = len;
    // Tests whether the limit falls inside this transfer: with limit 100, 80 bytes passed and 64
    // to come, it does, and 20 bytes get through. Adding the full length then moves the count past
    // the limit, so later writes are not hit again.
    if (faults_.failAfterBytes >= 0 && faults_.failAfterBytes >= faultBytes_ &&
        faults_.failAfterBytes < faultBytes_ + int64_t(len)) {
        const uint32_t before = uint32_t(faults_.failAfterBytes - faultBytes_);
        faultBytes_ += len;
        if (!faults_.shortInsteadOfFail)
            return win32::kGenFailure;
        accept = before;
    } else {
        faultBytes_ += len;
    }
    // Recording comes before validation, so refused transfers appear among the frames too; a short
    // one is kept only up to the bytes that got through.
    if (recordFrames_ && frames_.size() < kMaxFrames)
        frames_.emplace_back(buf, buf + accept);
    if (accept < len) {
        // A short transfer: the complete packets that came through act.
        uint32_t at = 0;
        // Finds the end of the last complete packet. If 9 bytes of two 5-byte packets arrive, the
        // first ends at 5 and the second would need 10, so only the first acts, although 9 is
        // reported as written.
        while (at + kHeaderBytes <= accept) {
            const uint8_t op = buf[at];
            const uint32_t count =
                (op & kOpReadBit) ? 0 : (uint32_t(buf[at + 2]) << 8) | buf[at + 3];
            if (op > kOpReadInc || at + kHeaderBytes + count > accept)
                break;
            at += kHeaderBytes + count;
            if (op & kOpReadBit)
                break;
        }
        if (at > 0)
            ApplyPacketsLocked(buf, at);
        written = accept;
        return win32::kSuccess;
    }
    std::string why;
    if (!ValidateLocked(buf, len, why)) {
        LogLocked("refused transfer of " + std::to_string(len) + " bytes: " + why);
        return win32::kGenFailure;
    }
    // Tested before any packet is applied, so register writes in the same transfer have no effect
    // either.
    if (faults_.memoryWriteFails && WritesMemoryPort(buf, len)) {
        LogLocked("memory port write failed (fault)");
        return win32::kGenFailure;
    }
    ApplyPacketsLocked(buf, len);
    written = len;
    return win32::kSuccess;
}

uint32_t ChipModel::ReadDataPortUnlocked(std::unique_lock<std::mutex>& lock, uint8_t* buf,
                                         uint32_t want, const std::atomic<bool>& cancel,
                                         uint32_t& got) {
    // Data come only as fast as the engine makes lines: wait for them on
    // the platform clock, handing out what there is as it arrives.
    got = 0;
    // However the read ends, it lasts until the link has carried its bytes
    // (meanwhile the engine goes on filling the buffer RAM).
    struct LinkWait {
        ChipModel& chip;
        std::unique_lock<std::mutex>& lock;
        ~LinkWait() {
            // Waits out whole milliseconds only. A smaller rest stays in linkFreeAtMs_ and adds to
            // the next read, so many small reads still keep the overall rate. The lock is taken
            // again because the caller goes on using the chip's state.
            const double ms = std::floor(chip.linkFreeAtMs_ - chip.nowMs_);
            if (ms >= 1.0) {
                lock.unlock();
                platform::Clock::Sleep(uint32_t(ms));
                lock.lock();
                chip.SyncLocked();
            }
        }
    } linkWait{*this, lock};
    double lastProgress = nowMs_;
    while (got < want) {
        SyncLocked();
        const uint32_t n = engine_.Take(buf + got, want - got);
        got += n;
        if (n > 0 && s_.realism.usbRate > 0) {
            // The link carries the bytes at its rate, one after the other;
            // the read returns when the last has crossed it.
            linkFreeAtMs_ = std::max(linkFreeAtMs_, nowMs_) + n / s_.realism.usbRate;
        }
        if (got == want)
            break;
        if (n > 0)
            lastProgress = nowMs_;
        engine_.Update(nowMs_);
        // The update may just have finished a line, which is fetched at once instead of sleeping
        // first.
        if (engine_.BufferedBytes() > 0)
            continue;
        // When the engine can make no more data the read ends as a success with what it has,
        // possibly fewer bytes than asked or none.
        if (!engine_.CanProduce())
            break;
        // The timeout runs from the last byte received, not from the start of the read, and counts
        // as an error only if nothing arrived at all.
        if (nowMs_ - lastProgress >= kTransferTimeoutMs)
            return got ? win32::kSuccess : win32::kWaitTimeout;
        const double wait =
            std::clamp(std::ceil(engine_.MsUntilNextLine(nowMs_)), 1.0, double(kMaxPollSliceMs));
        // The lock is released while sleeping so that other calls can reach the chip. Cancel and
        // the disappeared fault are therefore looked at again afterwards.
        lock.unlock();
        platform::Clock::Sleep(uint32_t(wait));
        lock.lock();
        if (cancel.load())
            return win32::kOperationAborted;
        if (faults_.disappeared)
            return win32::kDeviceNotConnected;
    }
    return win32::kSuccess;
}

uint32_t ChipModel::DeviceRead(uint8_t* buf, uint32_t len, uint32_t& got,
                               const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    got = 0;
    if (faults_.disappeared)
        return win32::kDeviceNotConnected;
    if (faults_.stalledRead) {
        // Releases the lock before the long sleep; otherwise every other call would stall with
        // this one.
        lock.unlock();
        platform::Clock::Sleep(kTransferTimeoutMs);
        return win32::kWaitTimeout;
    }
    if (!buf && len)
        return win32::kInvalidParameter;
    SyncLocked();
    if (!armed_.armed) {
        LogLocked("read of " + std::to_string(len) + " bytes without a read header");
        return win32::kGenFailure;
    }
    // Reports success with no bytes and leaves the read armed.
    if (faults_.readReturnsZero)
        return win32::kSuccess;
    // A read never goes beyond the count in its header. Asking for less is allowed, and the rest
    // stays armed for the next call.
    uint32_t want = std::min(len, armed_.remaining);
    // Reads and writes share one byte count, so the limit can fall in either direction of traffic.
    if (faults_.failAfterBytes >= 0 && faults_.failAfterBytes >= faultBytes_ &&
        faults_.failAfterBytes < faultBytes_ + int64_t(want)) {
        const uint32_t before = uint32_t(faults_.failAfterBytes - faultBytes_);
        if (!faults_.shortInsteadOfFail) {
            faultBytes_ += want;
            armed_ = ArmedRead{};
            return win32::kGenFailure;
        }
        want = before;
    }
    uint32_t rc = win32::kSuccess;
    if (armed_.reg == reg::kDataPort && !armed_.increment) {
        rc = ReadDataPortUnlocked(lock, buf, want, cancel, got);
    } else {
        for (uint32_t i = 0; i < want; ++i) {
            // done carries the position across calls: after 4 bytes of an incrementing read from
            // register 8, the next call goes on at register 12.
            const uint8_t r = armed_.increment ? uint8_t(armed_.reg + armed_.done + i) : armed_.reg;
            buf[i] = ReadRegLocked(r, true);
        }
        got = want;
    }
    faultBytes_ += got;
    armed_.done += got;
    armed_.remaining -= std::min(armed_.remaining, got);
    // A finished or failed read is disarmed, so a further read needs a new header.
    if (armed_.remaining == 0 || rc != win32::kSuccess)
        armed_ = ArmedRead{};
    return rc;
}

uint32_t ChipModel::DeviceIoControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                                    uint32_t outLen, uint32_t& returned) {
    std::lock_guard<std::mutex> lock(mutex_);
    returned = 0;
    if (faults_.disappeared)
        return win32::kDeviceNotConnected;
    SyncLocked();
    if (code == platform::kIoctlGetChannelAlignRqst) {
        if (!out || outLen < sizeof kChannelSizes)
            return win32::kInvalidParameter;
        std::memcpy(out, kChannelSizes, sizeof kChannelSizes);
        returned = sizeof kChannelSizes;
        return win32::kSuccess;
    }
    if (code != platform::kIoctlReadRegisters && code != platform::kIoctlWriteRegisters) {
        LogLocked("unknown I/O control " + std::to_string(code));
        return win32::kInvalidParameter;
    }
    if (!in || inLen < sizeof(platform::IoBlock))
        return win32::kInvalidParameter;
    platform::IoBlock block;
    // Copied into a local block, so the caller's buffer needs no particular alignment.
    std::memcpy(&block, in, sizeof block);
    // On a write, a nonzero index marks a feature request instead of registers, so it must be
    // sorted out before the register checks below, which accept only index 0.
    if (code == platform::kIoctlWriteRegisters && block.index != 0) {
        if (block.offset == kFeatureRemoteWakeup &&
            (block.index == kFeatureSet || block.index == kFeatureClear)) {
            remoteWakeup_ = block.index == kFeatureSet;
            return win32::kSuccess;
        }
        LogLocked("unknown feature request " + std::to_string(block.offset) + "/" +
                  std::to_string(block.index));
        return win32::kInvalidParameter;
    }
    if (block.index != 0 || block.offset > 0xFF || block.length > 0xFFFF)
        return win32::kInvalidParameter;
    if (code == platform::kIoctlWriteRegisters) {
        if (block.length && !block.data)
            return win32::kInvalidParameter;
        for (uint32_t i = 0; i < block.length; ++i)
            WriteRegLocked(uint8_t(block.offset + i), block.data[i]);
        return win32::kSuccess;
    }
    // The output buffer is preferred, and the pointer inside the block serves when there is none.
    // The full length must fit before the first register is read, because reading can consume scan
    // data or advance the memory address.
    uint8_t* dst = out ? static_cast<uint8_t*>(out) : block.data;
    const uint32_t room = out ? outLen : block.length;
    if (block.length && (!dst || room < block.length))
        return win32::kInvalidParameter;
    for (uint32_t i = 0; i < block.length; ++i)
        dst[i] = ReadRegLocked(uint8_t(block.offset + i), true);
    returned = block.length;
    return win32::kSuccess;
}

} // namespace sim
