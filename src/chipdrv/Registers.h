// The LM9831/LM9832 register map: every chip register the driver touches,
// by name, with its bit fields. A multi-byte value spans consecutive
// registers with the high byte at the lower number.
//
// "Shadow" registers are written into the driver's 128-byte register shadow
// first and sent from there; the command register, the status reads and some
// motor and lamp writes go to the chip directly.
#pragma once

#include <cstdint>

namespace chipdrv::reg {

// --- data and status ------------------------------------------------------
constexpr uint8_t kImageData = 0x00; // image data port, read without increment
constexpr uint8_t kDataReady = 0x01; // nonzero when image data is buffered
// Read: bits 7..5 model id; bit 0 home sensor 1; bit 1 home sensor 2 (and
// the front-panel buttons).
constexpr uint8_t kInputs = 0x02;
constexpr uint8_t kModelIdShift = 5;
constexpr uint8_t kHomeSensor1 = 0x01;
constexpr uint8_t kHomeSensor2 = 0x02;

// --- chip memory port -------------------------------------------------------
constexpr uint8_t kMemBank = 0x03; // bank number | channel bits
constexpr uint8_t kMemChannel1 = 0x04;
constexpr uint8_t kMemChannel2 = 0x08;
constexpr uint8_t kMemAddrHigh = 0x04;
constexpr uint8_t kMemAddrLow = 0x05;
constexpr uint8_t kMemData = 0x06; // written without increment
constexpr uint8_t kBankDark = 0;
constexpr uint8_t kBankWhite = 1;
constexpr uint8_t kBankGamma = 2;

// --- command and status ------------------------------------------------------
constexpr uint8_t kCommand = 0x07;
constexpr uint8_t kCmdStop = 0x00;
constexpr uint8_t kCmdForward = 0x01;
constexpr uint8_t kCmdHome = 0x02;
constexpr uint8_t kCmdScan = 0x03;
constexpr uint8_t kCmdCountedMove = 0x04; // added to forward/home: move 0x4A/0x4B steps
constexpr uint8_t kCmdFifoReset = 0x20;
constexpr uint8_t kStatusIdle = 0x00;
constexpr uint8_t kStatusReturningHome = 0x02;
constexpr uint8_t kStatusHighestValid = 0x07; // above: cleared by writing 0

// --- sensor and data format --------------------------------------------------
constexpr uint8_t kMclkDivider = 0x08; // (divider - 1) * 2
constexpr uint8_t kDataMode = 0x09;
constexpr uint8_t kDataModePack8Bit = 0x18;
constexpr uint8_t kDataMode16Bit = 0x20;
constexpr uint8_t kDataModeBase = 0x1D; // divider code 5, 8-bit samples
constexpr uint8_t kLineTiming = 0x0A;
constexpr uint8_t kLineTimingEnable = 0x03;   // bits 1..0
constexpr uint8_t kLineTimingFactorShift = 2; // bits 3..2
constexpr uint8_t kLineTimingFactorMask = 0x03;
constexpr uint8_t kSensorTrModeShift = 3; // bits 4..3 of 0x0B, read by the line length
constexpr uint8_t kSensorTrModeMask = 0x03;

constexpr uint8_t kSensorConfig = 0x0B;
constexpr uint8_t kSensorPositive = 0x01;
constexpr uint8_t kSensorCds = 0x02;
constexpr uint8_t kSensorEvenOdd = 0x04;
constexpr uint8_t kSensorCisTrMode1 = 0x08;
constexpr uint8_t kSensorCisTrMode2 = 0x10;
constexpr uint8_t kSensorFakeBlack = 0x20;

// Pulse bits shared by the polarity (set = negative) and enable (set =
// active) registers.
constexpr uint8_t kSensorPolarity = 0x0C;
constexpr uint8_t kSensorEnable = 0x0D;
constexpr uint8_t kPulsePhi1 = 0x01;
constexpr uint8_t kPulsePhi2 = 0x02;
constexpr uint8_t kPulseRs = 0x04;
constexpr uint8_t kPulseCp1 = 0x08;
constexpr uint8_t kPulseCp2 = 0x10;
constexpr uint8_t kPulseTr1 = 0x20;
constexpr uint8_t kPulseTr2 = 0x40;
constexpr uint8_t kEnableDoubleTr = 0x80;

constexpr uint8_t kTrPulse = 0x0E; // bits 3..0 duration, bits 7..4 guard band
constexpr uint8_t kTrGuardShift = 4;

constexpr uint8_t kSampleTimingFirst = 0x0F; // clamp, reset, CP1, CP2, sample points
constexpr uint8_t kSampleTimingLast = 0x18;
constexpr uint8_t kFifoResetScratch = 0x18; // saved, set and restored by a buffer reset
constexpr uint8_t kFifoResetScratchValue = 0x18;
constexpr uint8_t kIta = 0x19;
constexpr uint8_t kItaMask = 0x7F;
constexpr uint8_t kTrStepperCorrection = 0x1A; // 16-bit
constexpr uint8_t kOpticalBlackStart = 0x1C;
constexpr uint8_t kOpticalBlackEnd = 0x1D;
constexpr uint8_t kXStart = 0x1E;      // 16-bit
constexpr uint8_t kTotalPixels = 0x20; // 16-bit
constexpr uint8_t kDps = 0x22;         // 16-bit data pixel start
constexpr uint8_t kDpe = 0x24;         // 16-bit data pixel end

constexpr uint8_t kColorMode = 0x26;
constexpr uint8_t kColorModeMask = 0x07;
constexpr uint8_t kColorModePixelRate = 0x00;
constexpr uint8_t kColorModeLineRate = 0x01;
constexpr uint8_t kColorModeOneChannel = 0x04;
constexpr uint8_t kColorModeOther = 0x05;
constexpr uint8_t kGrayChannelGreen = 0x08;
constexpr uint8_t kGrayChannelBlue = 0x10;
constexpr uint8_t kGrayChannelMask = 0x18;
constexpr uint8_t kLineRateRed = 0x20;
constexpr uint8_t kLineRateGreen = 0x40;
constexpr uint8_t kLineRateBlue = 0x80;
constexpr uint8_t kFastMoveColorMode = 0x0C;
constexpr uint8_t kGrayChannelShift = 3;
// "Color_Mode" 3: line-rate colour of the other kind, whole register.
constexpr uint8_t kColorModeAltLineRate = 0x15;

constexpr uint8_t kLineRateDrop = 0x27; // red | green << 2 | blue << 4
constexpr uint8_t kReserved28 = 0x28;

// --- illumination --------------------------------------------------------------
constexpr uint8_t kIllumination = 0x29; // write: mode 0..3; read: warm state bits 1..0
constexpr uint8_t kIlluminationMask = 0x03;
constexpr uint8_t kGreenPwm = 0x2A;     // 16-bit
constexpr uint8_t kLamp1On = 0x2C;      // 16-bit
constexpr uint8_t kLamp1Off = 0x2E;     // 16-bit
constexpr uint8_t kGreenLampOn = 0x30;  // 16-bit
constexpr uint8_t kGreenLampOff = 0x32; // 16-bit
constexpr uint8_t kLamp2On = 0x34;      // 16-bit
constexpr uint8_t kLamp2Off = 0x36;     // 16-bit
constexpr uint16_t kLampEarliest = 0x0001;
constexpr uint16_t kLampLatest = 0x3FFF;

// --- analog front end ------------------------------------------------------------
constexpr uint8_t kAdcOffsetRed = 0x38;
constexpr uint8_t kAdcOffsetGreen = 0x39;
constexpr uint8_t kAdcOffsetBlue = 0x3A;
constexpr uint8_t kAdcGainRed = 0x3B;
constexpr uint8_t kAdcGainGreen = 0x3C;
constexpr uint8_t kAdcGainBlue = 0x3D;
constexpr uint8_t kAdcOffsetBase = 0x20;

// --- memory and motor ------------------------------------------------------------
constexpr uint8_t kFixed40 = 0x40;
constexpr uint8_t kFixed40Value = 0x40;
constexpr uint8_t kFixed41 = 0x41;
constexpr uint8_t kMemoryConfig = 0x42;
constexpr uint8_t kMemoryConfigLargeRam = 0x60; // with 2048 KB of buffer RAM
constexpr uint8_t kMemoryConfigSmallRam = 0x20;
constexpr uint16_t kLargeRamKb = 2048;
// The memory configuration of a computed scan (bit 0 added to the base).
constexpr uint8_t kMemoryConfigScanLargeRam = 0x61;
constexpr uint8_t kMemoryConfigScanSmallRam = 0x21;
// A user scan: dark subtraction (bit 2) and shading (bit 1) from the chip
// memories.
constexpr uint8_t kMemoryConfigUserScanLargeRam = 0x66;
constexpr uint8_t kMemoryConfigUserScanSmallRam = 0x26;
// With the dark memory subtracted (after the black-level calibration).
constexpr uint8_t kMemoryConfigDarkLargeRam = 0x64;
constexpr uint8_t kMemoryConfigDarkSmallRam = 0x24;
constexpr uint8_t kFixed43 = 0x43;
constexpr uint8_t kFixed44 = 0x44;

constexpr uint8_t kMotorControl = 0x45;
constexpr uint8_t kMotorMicroStep = 0x03;
constexpr uint8_t kMotorPhaseANegative = 0x04;
constexpr uint8_t kMotorPhaseBNegative = 0x08;
constexpr uint8_t kMotorEnable = 0x10;

constexpr uint8_t kStepSize = 0x46;              // 16-bit
constexpr uint8_t kFastFeedStepSize = 0x48;      // 16-bit
constexpr uint8_t kStartOfScan = 0x4A;           // 16-bit; also the steps of a counted move
constexpr uint8_t kStepsAfterPaperSensor = 0x4C; // 16-bit
constexpr uint8_t kPauseLimit = 0x4E;
constexpr uint8_t kFixed4F = 0x4F;
constexpr uint8_t kReverseSteps = 0x50;
constexpr uint8_t kAcceleration = 0x51; // stopped << 2 | 25 % << 4 | 50 % << 6 | DPD 17..16
constexpr uint8_t kAccelStoppedShift = 2;
constexpr uint8_t kAccel25Shift = 4;
constexpr uint8_t kAccel50Shift = 6;
constexpr uint8_t kAccelFieldMask = 0x03;
constexpr uint8_t kDpdHighMask = 0x03;      // bits 1..0 of 0x51: DPD bits 17..16
constexpr uint8_t kReverseStepsMask = 0x3F; // the part of 0x50 the LM9831 pipeline counts
constexpr uint8_t kDpdMiddle = 0x52;
constexpr uint8_t kDpdLow = 0x53;
constexpr uint8_t kExtraLines = 0x54;
constexpr uint8_t kExtraLinesMask = 0x07;
constexpr uint8_t kKickStart = 0x55; // kick-start steps | hold-current time-out << 3
constexpr uint8_t kHoldTimeoutShift = 3;
constexpr uint8_t kStepperPwmFrequency = 0x56;
constexpr uint8_t kStepperPwmDuty = 0x57;

constexpr uint8_t kPaperSensor = 0x58;          // 0 while scanning
constexpr uint8_t kPaperSensorFirstHome = 0x01; // cleared during the first home move
constexpr uint8_t kPaperSensorHide1 = 0x02;     // cleared: register 0x02 reports sensor 1
constexpr uint8_t kPaperSensorHide2 = 0x10;     // cleared: register 0x02 reports sensor 2

constexpr uint8_t kMiscIo1 = 0x59;
constexpr uint8_t kMiscIo2 = 0x5A;
constexpr uint8_t kMiscIo3 = 0x5B;
// 0x5B bit 2 drives the document feeder's pick line: a rising edge pulls
// the top sheet of the tray into the scan path.
constexpr uint8_t kMiscIo3FeederPick = 0x04;

constexpr uint8_t kChipType = 0x69; // read: bits 2..0
constexpr uint8_t kChipTypeMask = 0x07;
constexpr uint8_t kChipTypeLM9831 = 3;
constexpr uint8_t kChipTypeLM9832 = 4;

// --- register images --------------------------------------------------------------
constexpr uint32_t kShadowSize = 128;
constexpr uint8_t kImageFirst = 0x08;
// The per-pass image: registers 0x08..0x5E.
constexpr uint32_t kScanImageCount = 0x5E - kImageFirst + 1; // 87
// The reset image: registers 0x08..0x7F.
constexpr uint32_t kFullImageCount = kShadowSize - kImageFirst; // 120
// The register dump of the log: registers 0x07..0x5E, printed in two columns.
constexpr uint8_t kDumpFirst = 0x07;
constexpr uint32_t kDumpCount = 0x5E - kDumpFirst + 1; // 88

// --- helpers -------------------------------------------------------------------------
constexpr uint16_t Get16(const uint8_t* regs, uint8_t first) {
    return static_cast<uint16_t>((regs[first] << 8) | regs[first + 1]);
}
inline void Put16(uint8_t* regs, uint8_t first, uint16_t value) {
    regs[first] = static_cast<uint8_t>(value >> 8);
    regs[first + 1] = static_cast<uint8_t>(value);
}
constexpr uint8_t High(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}
constexpr uint8_t Low(uint16_t v) {
    return static_cast<uint8_t>(v);
}
// Replaces the bits of `mask` in `value` by those of `bits`.
constexpr uint8_t Deposit(uint8_t value, uint8_t mask, uint8_t bits) {
    return static_cast<uint8_t>((value & ~mask) | (bits & mask));
}
constexpr uint8_t Extract(uint8_t value, uint8_t mask, uint8_t shift = 0) {
    return static_cast<uint8_t>((value & mask) >> shift);
}
// The windows of lamp 1 (0x2C-0x2F) and lamp 2 (0x34-0x37): a lit lamp on for the whole
// line, an unlit one off for it.
inline void PutLamps(uint8_t* regs, bool lamp1, bool lamp2) {
    Put16(regs, kLamp1On, lamp1 ? kLampEarliest : kLampLatest);
    Put16(regs, kLamp1Off, lamp1 ? kLampLatest : kLampEarliest);
    Put16(regs, kLamp2On, lamp2 ? kLampEarliest : kLampLatest);
    Put16(regs, kLamp2Off, lamp2 ? kLampLatest : kLampEarliest);
}

} // namespace chipdrv::reg
