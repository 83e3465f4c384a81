// The chip registers and codes the driver module touches itself: the
// button inputs, the command register, the general-purpose I/O set-up and
// the two lamps.
#pragma once

#include "chipdrv/Registers.h"

#include <cstdint>

namespace scandev {

// The addresses come from the driver's one register map (a header of
// constants only: the module does not link the chip driver); the values
// below are the module's own.
namespace reg {
using chipdrv::reg::kCommand;
using chipdrv::reg::kMiscIo1;
using chipdrv::reg::kMiscIo2;
using chipdrv::reg::kMiscIo3;
constexpr uint8_t kButtons = chipdrv::reg::kInputs; // model id, home sensor and button inputs
constexpr uint8_t kLampControl = chipdrv::reg::kIllumination;
constexpr uint8_t kLamp1OnHigh = chipdrv::reg::kLamp1On; // lamp 1 on/off times, 16 bits each
constexpr uint8_t kLamp1OnLow = chipdrv::reg::kLamp1On + 1;
constexpr uint8_t kLamp1OffHigh = chipdrv::reg::kLamp1Off;
constexpr uint8_t kLamp1OffLow = chipdrv::reg::kLamp1Off + 1;
constexpr uint8_t kLamp2OnHigh = chipdrv::reg::kLamp2On; // lamp 2, same layout
constexpr uint8_t kLamp2OnLow = chipdrv::reg::kLamp2On + 1;
constexpr uint8_t kLamp2OffHigh = chipdrv::reg::kLamp2Off;
constexpr uint8_t kLamp2OffLow = chipdrv::reg::kLamp2Off + 1;
// General-purpose I/O (button inputs); the driver calls the register by its
// home-sensor use.
constexpr uint8_t kMiscIoConfig = chipdrv::reg::kPaperSensor;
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
constexpr uint16_t kLampOffOnTime = chipdrv::reg::kLampLatest;
constexpr uint16_t kLampOffOffTime = chipdrv::reg::kLampEarliest;
constexpr uint8_t kLampControlOff = 0x00;

// Operation byte of the 4-byte register command header.
constexpr uint8_t kOpWrite = 0;
constexpr uint8_t kOpRead = 1;

// Remote-wakeup request of the register I/O control.
constexpr uint32_t kRemoteWakeupOffset = 1;
constexpr uint32_t kRemoteWakeupEnableIndex = 3;
constexpr uint32_t kRemoteWakeupDisableIndex = 1;

} // namespace scandev
