// The simulated chip: register file, wire protocol, chip memories, motor,
// lamp and scan engine behind one lock. This is the device model behind
// "sim:<scenario>"; Simulator is its face for tests.
//
// Wire protocol: a write transfer is a run of packets, each a 4-byte header
// {operation, register, count high, count low} and, for operations 0
// (write) and 2 (write with increment), `count` data bytes. A read header
// (operation 1 or 3, no data) must end its transfer; it arms the next
// read(s) of the device file for `count` bytes. A transfer that is too
// short for its headers, carries an unknown operation or data after a read
// header is refused as a whole (the endpoint stalls: kGenFailure) and
// changes nothing. Increment mode wraps the register byte at 256;
// registers 0x80-0xFF are not decoded (writes ignored, reads 0, logged).
//
// Register semantics chosen:
// - 0x00 data port: every read takes the next byte of image data.
// - 0x01: buffered image data in KB (rounded up, at most 255), 0 = none.
// - 0x02: model id << 5; bit 0 = home sensor 1 while 0x58 bit 1 is clear,
//   bit 1 = home sensor 2 while 0x58 bit 4 is clear (the home switch is on
//   the scenario's input); a held button (or a timed press of the
//   scenario) replaces the whole value.
// - 0x03 bank (bits 1..0: 0 dark, 1 white, 2 gamma) and channel (bit 2 =
//   green, bit 3 = blue); 0x04/0x05 address (writing either sets it); 0x06
//   reads or writes the byte at the address and advances it. Dark and white
//   banks hold 32,800 bytes a colour, gamma 4,096; accesses beyond are
//   dropped and logged.
// - 0x07 write: 0 stop (engine and motor), 1 forward, 2 toward home, 3 scan,
//   +4 counted move of 0x4A/0x4B steps, 0x20 buffer reset. Moves use the
//   fast-feed step size 0x48/0x49 and run whether or not 0x45 bit 4 is set;
//   a forward move ends at the front stop, a home move at the home sensor.
//   Read: 0 idle, 1 moving forward, 2 moving toward home, 3 scanning.
// - 0x29 read: written bits 7..2, and bits 1..0 = the illumination mode once
//   the lamp is warm (0 while dark or warming up).
// - 0x02 home bits: also while scanning (from the engine's carriage).
// - Image data leave through the USB link at the scenario's usb_rate: a
//   read of n bytes takes n / rate virtual milliseconds, during which the
//   engine fills the buffer RAM (and pauses the carriage at the limit).
// - 0x69 read: the chip type (3 LM9831, 4 LM9832); writes are ignored.
// - All other registers read back what was written.
#pragma once

#include "sim/Bed.h"
#include "sim/Lamp.h"
#include "sim/Motor.h"
#include "sim/RegisterMap.h"
#include "sim/ScanEngine.h"
#include "sim/Scenario.h"
#include "sim/Sensor.h"
#include "sim/Simulator.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class ChipModel final : public Simulator {
public:
    // Null when the scenario's document cannot be loaded.
    static std::unique_ptr<ChipModel> Create(const Scenario& scenario,
                                             std::string* error = nullptr);

    // --- device file side (Win32 error codes) ---
    uint32_t DeviceWrite(const uint8_t* buf, uint32_t len, uint32_t& written);
    uint32_t DeviceRead(uint8_t* buf, uint32_t len, uint32_t& got, const std::atomic<bool>& cancel);
    uint32_t DeviceIoControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                             uint32_t outLen, uint32_t& returned);
    bool Disappeared() const;
    const Scenario& GetScenario() const { return s_; }

    // --- Simulator ---
    void Reset() override;
    uint8_t Register(uint8_t reg) const override;
    uint8_t WrittenRegister(uint8_t reg) const override;
    std::vector<uint8_t> Memory(int bank, int channel) const override;
    std::vector<std::vector<uint8_t>> Frames() const override;
    void ClearFrames() override;
    void RecordFrames(bool on) override;
    int32_t CarriagePosition() const override;
    bool LampOn() const override;
    std::vector<std::string> Log() const override;
    void PressButton(uint8_t reg02) override;
    void ReleaseButtons() override;
    int FeederSheets() const override;
    void SetFaults(const Faults& faults) override;
    Faults GetFaults() const override;
    bool SrgbDocument() const override { return s_.realism.srgbDocument; }
    std::vector<uint8_t> GroundTruth(double left, double top, double width, double height, int xdpi,
                                     int ydpi) const override;
    std::vector<uint8_t> OpticalTruth(double left, double top, double width, double height,
                                      int xdpi, int ydpi) const override;

    // A transfer that makes no progress for this long gives up.
    static constexpr uint32_t kTransferTimeoutMs = 15000;

private:
    explicit ChipModel(const Scenario& s, std::unique_ptr<Bed> bed);

    struct ArmedRead {
        bool armed = false;
        uint8_t reg = 0;
        bool increment = false;
        uint32_t remaining = 0;
        uint32_t done = 0;
    };

    void ResetLocked();
    double NowLocked(); // advances the simulator's clock from the tick count
    void SyncLocked();  // brings motor, lamp and engine up to now
    uint8_t ReadRegLocked(uint8_t r, bool sideEffects);
    void WriteRegLocked(uint8_t r, uint8_t v);
    void CommandLocked(uint8_t v);
    void UpdateLampLocked();
    double PixelPeriodMs() const;
    uint8_t StatusLocked() const;
    uint8_t ModelIdRegLocked() const;
    void LogLocked(const std::string& line);
    void ApplyPacketsLocked(const uint8_t* buf, uint32_t len);
    // True when a valid transfer writes register 0x06 (the memory port).
    static bool WritesMemoryPort(const uint8_t* buf, uint32_t len);
    bool ValidateLocked(const uint8_t* buf, uint32_t len, std::string& why) const;
    uint32_t ReadDataPortUnlocked(std::unique_lock<std::mutex>& lock, uint8_t* buf, uint32_t want,
                                  const std::atomic<bool>& cancel, uint32_t& got);

    Scenario s_;
    std::unique_ptr<Bed> bed_;
    Sensor sensor_;
    Lamp lamp_;
    Motor motor_;
    ScanEngine engine_;

    mutable std::mutex mutex_;
    uint8_t regs_[reg::kCount] = {};
    ChipMemories mem_;
    uint32_t memAddr_ = 0;
    ArmedRead armed_;
    std::vector<std::vector<uint8_t>> frames_;
    bool recordFrames_ = false;
    std::vector<std::string> log_;
    Faults faults_;
    int64_t faultBytes_ = 0; // bytes carried since the faults were set
    bool buttonHeld_ = false;
    uint8_t buttonValue_ = 0;
    bool remoteWakeup_ = false;
    int feederSheets_ = 0; // sheets left in the feeder's tray
    bool clockStarted_ = false;
    uint32_t lastTick_ = 0;
    double nowMs_ = 0.0;
    bool logToStderr_ = false;
    uint64_t scans_ = 0;        // scans since reset: keys the noise
    double resetMs_ = 0;        // simulator time of the last reset (timed button presses)
    double linkFreeAtMs_ = 0.0; // when the USB link has carried what was read
};

} // namespace sim
