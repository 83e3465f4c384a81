// Register map of the simulated LM9831/LM9832: register numbers, bit
// fields and the small helpers that take values apart. Everything else in
// the simulator names registers through these constants.
#pragma once

#include <cstdint>

namespace sim::reg {

constexpr int kCount = 0x80; // registers 0x00-0x7F are decoded

// --- registers --------------------------------------------------------
constexpr uint8_t kDataPort = 0x00;   // image data, read without increment
constexpr uint8_t kDataReady = 0x01;  // read: buffered data (KB, capped), 0 = none
constexpr uint8_t kModelId = 0x02;    // read: model id, home sensors, buttons
constexpr uint8_t kMemBank = 0x03;    // memory port: bank and channel
constexpr uint8_t kMemAddrHi = 0x04;  // memory port: address bits 15..8
constexpr uint8_t kMemAddrLo = 0x05;  // memory port: address bits 7..0
constexpr uint8_t kMemData = 0x06;    // memory port: data, auto-increment
constexpr uint8_t kCommand = 0x07;    // command (write) / status (read)
constexpr uint8_t kMclkDiv = 0x08;    // (divider - 1) x 2
constexpr uint8_t kFormat = 0x09;     // horizontal divider, packing, 16-bit
constexpr uint8_t kLineTiming = 0x0A; // sensor line timing
constexpr uint8_t kSensorCfg = 0x0B;  // sensor configuration
constexpr uint8_t kPulseEnable = 0x0D;
constexpr uint8_t kTrPulse = 0x0E;
constexpr uint8_t kIta = 0x19; // integration-time adjust
constexpr uint8_t kXStartHi = 0x1E;
constexpr uint8_t kTotalPixelsHi = 0x20;
constexpr uint8_t kDpsHi = 0x22;
constexpr uint8_t kDpeHi = 0x24;
constexpr uint8_t kColorMode = 0x26;
constexpr uint8_t kIllumination = 0x29; // write: mode; read: warm state
constexpr uint8_t kLamp1OnHi = 0x2C;
constexpr uint8_t kLamp1OffHi = 0x2E;
constexpr uint8_t kLamp2OnHi = 0x34;
constexpr uint8_t kLamp2OffHi = 0x36;
constexpr uint8_t kOffsetRed = 0x38; // then green 0x39, blue 0x3A
constexpr uint8_t kGainRed = 0x3B;   // then green 0x3C, blue 0x3D
constexpr uint8_t kMemConfig = 0x42;
constexpr uint8_t kMotorCfg = 0x45;
constexpr uint8_t kStepSizeHi = 0x46;
constexpr uint8_t kFastFeedHi = 0x48;
constexpr uint8_t kStartStepsHi = 0x4A; // STS / step count of a counted move
constexpr uint8_t kPauseLimit = 0x4E;
constexpr uint8_t kReverseSteps = 0x50;
constexpr uint8_t kPaperSensor = 0x58;
constexpr uint8_t kMiscIo3 = 0x5B;  // misc I/O lines 5 and 6
constexpr uint8_t kChipType = 0x69; // read: bits 2..0 chip type

// --- values and bit fields ---------------------------------------------
// 0x02
constexpr int kModelIdShift = 5;
constexpr uint8_t kHomeSensor1Bit = 0x01;
constexpr uint8_t kHomeSensor2Bit = 0x02;
// 0x03: bank in bits 1..0, channel 1 = bit 2, channel 2 = bit 3
constexpr uint8_t kMemBankMask = 0x03;
constexpr uint8_t kMemChannel1Bit = 0x04;
constexpr uint8_t kMemChannel2Bit = 0x08;
// 0x07 commands
constexpr uint8_t kCmdStop = 0;
constexpr uint8_t kCmdForward = 1;
constexpr uint8_t kCmdHome = 2;
constexpr uint8_t kCmdScan = 3;
constexpr uint8_t kCmdCountedBit = 4;
constexpr uint8_t kCmdDirectionMask = 3;
constexpr uint8_t kCmdBufferReset = 0x20;
// 0x07 status
constexpr uint8_t kStatusIdle = 0;
constexpr uint8_t kStatusForward = 1;
constexpr uint8_t kStatusHome = 2;
constexpr uint8_t kStatusScanning = 3;
// 0x09
constexpr uint8_t kHDivMask = 0x07;
constexpr uint8_t kPackingMask = 0x18;
constexpr int kPackingShift = 3;
constexpr uint8_t k16BitBit = 0x20;
// 0x0B / 0x0D / 0x0E (line length)
constexpr uint8_t kDoubleTrBit = 0x80; // in 0x0D
// 0x26
constexpr uint8_t kColorModeMask = 0x07;
constexpr uint8_t kModePixelRate = 0;
constexpr uint8_t kModeLineRate = 1;
constexpr uint8_t kModeLineRateAlt = 5;
constexpr uint8_t kModeOneChannel = 4;
constexpr int kGrayChannelShift = 3;
constexpr uint8_t kGrayChannelMask = 0x03;
// 0x29
constexpr uint8_t kIllumModeMask = 0x03;
// lamp positions: 14 bits
constexpr uint16_t kLampPosMask = 0x3FFF;
// 0x38-0x3A: sign-magnitude offset
constexpr uint8_t kOffsetMask = 0x3F;
constexpr uint8_t kOffsetNegative = 0x20;
// 0x3B-0x3D
constexpr uint8_t kGainCodeMask = 0x1F;
constexpr uint8_t kGainTimes3Bit = 0x20;
// 0x42
constexpr uint8_t kMemWhiteOnBit = 0x02; // shading gain from bank 1
constexpr uint8_t kMemDarkOnBit = 0x04;  // dark subtraction from bank 0
constexpr uint8_t kMemRam2048Bit = 0x40; // 2048 KB buffer, else 512 KB
// 0x45
constexpr uint8_t kMotorEnableBit = 0x10;
// 0x58: a cleared bit selects the home sensor into 0x02
constexpr uint8_t kSelectHome1Bit = 0x02; // cleared: 0x02 bit 0 = home sensor 1
constexpr uint8_t kSelectHome2Bit = 0x10; // cleared: 0x02 bit 1 = home sensor 2
// 0x5B: the document feeder's pick line (a rising edge picks a sheet)
constexpr uint8_t kFeederPickBit = 0x04;

// Chip memory banks.
constexpr int kBankDark = 0;
constexpr int kBankWhite = 1;
constexpr int kBankGamma = 2;
constexpr int kBanks = 3;
constexpr int kChannels = 3;
constexpr uint32_t kShadingBankBytes = 32800; // 16,400 pixels x 2 bytes
constexpr uint32_t kGammaBankBytes = 4096;

// Chip type codes of 0x69.
constexpr uint8_t kChipLM9831 = 3;
constexpr uint8_t kChipLM9832 = 4;

// --- helpers -------------------------------------------------------------
constexpr uint32_t Extract(uint8_t value, uint8_t mask, int shift) {
    return (value & mask) >> shift;
}
constexpr uint8_t Deposit(uint8_t value, uint8_t mask, int shift, uint32_t field) {
    return static_cast<uint8_t>((value & ~mask) | ((field << shift) & mask));
}
// A 16-bit value held high byte first at `hi`, low byte at hi + 1.
inline uint16_t Word(const uint8_t* regs, uint8_t hi) {
    return static_cast<uint16_t>((regs[hi] << 8) | regs[hi + 1]);
}

} // namespace sim::reg
