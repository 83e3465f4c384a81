// The chip registers and codes the driver module touches itself: the
// button inputs, the command register, the general-purpose I/O set-up and
// the two lamps.
#pragma once

#include <cstdint>

namespace scandev {

namespace reg {
constexpr uint8_t kButtons = 0x02; // model id, home sensor and button inputs
constexpr uint8_t kCommand = 0x07; // command and status
constexpr uint8_t kLampControl = 0x29;
constexpr uint8_t kLamp1OnHigh = 0x2C; // lamp 1 on/off times, 16 bits each
constexpr uint8_t kLamp1OnLow = 0x2D;
constexpr uint8_t kLamp1OffHigh = 0x2E;
constexpr uint8_t kLamp1OffLow = 0x2F;
constexpr uint8_t kLamp2OnHigh = 0x34; // lamp 2, same layout
constexpr uint8_t kLamp2OnLow = 0x35;
constexpr uint8_t kLamp2OffHigh = 0x36;
constexpr uint8_t kLamp2OffLow = 0x37;
constexpr uint8_t kMiscIoConfig = 0x58; // general-purpose I/O (button inputs)
constexpr uint8_t kMiscIo1 = 0x59;
constexpr uint8_t kMiscIo2 = 0x5A;
constexpr uint8_t kMiscIo3 = 0x5B;
} // namespace reg

// Register 0x07 bits.
constexpr uint8_t kCommandResetPending = 0x20; // cleared by writing 0 to the register
constexpr uint8_t kStatusWarmingUp = 0x10;
constexpr uint8_t kStatusBusyMask = 0x07;

// Button-input configuration written once per system start of the module.
constexpr uint8_t kMiscIoConfigValue = 0x17;
constexpr uint8_t kMiscIo1Value = 0xCC;
constexpr uint8_t kMiscIo2Value = 0xBC;
constexpr uint8_t kMiscIo3Value = 0xBB;

// Lamp switch-off: on at the last count, off at the first, so the lamp is
// dark for the whole line period.
constexpr uint16_t kLampOffOnTime = 0x3FFF;
constexpr uint16_t kLampOffOffTime = 0x0001;
constexpr uint8_t kLampControlOff = 0x00;

// Operation byte of the 4-byte register command header.
constexpr uint8_t kOpWrite = 0;
constexpr uint8_t kOpRead = 1;

// Remote-wakeup request of the register I/O control.
constexpr uint32_t kRemoteWakeupOffset = 1;
constexpr uint32_t kRemoteWakeupEnableIndex = 3;
constexpr uint32_t kRemoteWakeupDisableIndex = 1;

} // namespace scandev
