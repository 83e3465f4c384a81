// The model's base register image, built from its settings at every reset.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "chipdrv/Settings.h"
#include "scankit/sc.h"

namespace chipdrv {

namespace {

// One pulse line's setting: key, the text assumed when the key is absent, and the register bit.
// The wanted text is not stored here: the polarity loop sets the bit for "Negative", the enable
// loop for "Active".
struct PulseSetting {
    const char* key;
    const char* def;
    uint8_t bit;
};

// With no settings present only TR1 is negative, so the polarity register holds just kPulseTr1.
constexpr PulseSetting kPolarities[] = {
    {"Phi1_Polarity", "Positive", reg::kPulsePhi1}, {"Phi2_Polarity", "Positive", reg::kPulsePhi2},
    {"RS_Polarity", "Positive", reg::kPulseRs},     {"CP1_Polarity", "Positive", reg::kPulseCp1},
    {"CP2_Polarity", "Positive", reg::kPulseCp2},   {"TR1_Polarity", "Negative", reg::kPulseTr1},
    {"TR2_Polarity", "Positive", reg::kPulseTr2},
};

// With no settings present Phi1, Phi2, RS and TR1 are active and the other three stay off.
constexpr PulseSetting kEnables[] = {
    {"Phi1_Status", "Active", reg::kPulsePhi1}, {"Phi2_Status", "Active", reg::kPulsePhi2},
    {"RS_Status", "Active", reg::kPulseRs},     {"CP1_Status", "Disabled", reg::kPulseCp1},
    {"CP2_Status", "Disabled", reg::kPulseCp2}, {"TR1_Status", "Active", reg::kPulseTr1},
    {"TR2_Status", "Disabled", reg::kPulseTr2},
};

// Keeps the low 8 bits without clamping: 300 becomes 44 and -1 becomes 255.
uint8_t Byte(int32_t v) {
    return static_cast<uint8_t>(v);
}
// Keeps the low 16 bits without clamping: 70000 becomes 4464.
uint16_t Word(int32_t v) {
    return static_cast<uint16_t>(v);
}

} // namespace

// Fills the shadow image first and sends it in one bulk transfer at the end. m_ScannerInfo must
// already be loaded, as pixel counts, RAM size and motor step come from it. Values set by an
// earlier scan, such as ADC gains or motor drive, are overwritten. On failure it returns 0, but
// the shadow keeps the new values.
int32_t CLM9831::SetupRegisters() {
    uint8_t* r = m_RegShadow;
    r[reg::kMclkDivider] = 0;
    r[reg::kDataMode] = reg::kDataModeBase;
    r[reg::kLineTiming] = 0;

    uint8_t sensor = 0;
    // In these calls the third argument is the default and the fourth the text that sets the bit.
    // The number is that text's length, so change both together.
    if (SettingIs(kSectionSensor, "Input_Polarity", "Negative", "Positive", 8))
        sensor |= reg::kSensorPositive;
    if (SettingIs(kSectionSensor, "CDS", "On", "On", 2))
        sensor |= reg::kSensorCds;
    if (SettingIs(kSectionSensor, "Sensor_Type", "Standard", "EvenOdd", 7))
        sensor |= reg::kSensorEvenOdd;
    // Both tests read the same key, so at most one mode bit is set; the default "Off" leaves both
    // clear.
    if (SettingIs(kSectionMiscTiming, "CIS_TR_Timing", "Off", "Mode1", 5))
        sensor |= reg::kSensorCisTrMode1;
    if (SettingIs(kSectionMiscTiming, "CIS_TR_Timing", "Off", "Mode2", 5))
        sensor |= reg::kSensorCisTrMode2;
    if (SettingIs(kSectionMiscTiming, "Fake_Optical_Black_Pixels", "Off", "On", 2))
        sensor |= reg::kSensorFakeBlack;
    r[reg::kSensorConfig] = sensor;

    uint8_t polarity = 0;
    for (const auto& p : kPolarities) {
        if (SettingIs(kSectionSensor, p.key, p.def, "Negative", 8))
            polarity |= p.bit;
    }
    r[reg::kSensorPolarity] = polarity;

    uint8_t enable = 0;
    for (const auto& p : kEnables) {
        if (SettingIs(kSectionSensor, p.key, p.def, "Active", 6))
            enable |= p.bit;
    }
    // Only the value 2 asks for the double pulse; the default of 1 adds nothing.
    if (SettingInt(kSectionSensor, "TR_Pulse", 1) == 2)
        enable |= reg::kEnableDoubleTr;
    r[reg::kSensorEnable] = enable;

    // The shift binds tighter than the OR, so only the guardband moves up and the duration stays
    // in the low bits.
    r[reg::kTrPulse] =
        Byte(SettingInt(kSectionSensor, "TR_Pulse_Duration", 3) |
             SettingInt(kSectionSensor, "TR_PHI_Guardband_Duration", 1) << reg::kTrGuardShift);
    r[reg::kIta] = 0;
    reg::Put16(r, reg::kTrStepperCorrection,
               Word(SettingInt(kSectionMiscTiming, "TR_Stepper_Correction", 1)));
    r[reg::kOpticalBlackStart] =
        Byte(SettingInt(kSectionMiscTiming, "Optical_Black_Pixels_Start", 15));
    r[reg::kOpticalBlackEnd] = Byte(SettingInt(kSectionMiscTiming, "Optical_Black_Pixels_End", 50));
    reg::Put16(r, reg::kXStart, m_ScannerInfo.wXStart);
    reg::Put16(r, reg::kTotalPixels, Word(m_ScannerInfo.nTotalPixels));

    uint8_t color = 0;
    // The fallback of 15 matches no case on purpose of the default branch: a missing or unlisted
    // mode means pixel rate.
    switch (SettingInt(kSectionMiscTiming, "Color_Mode", 15)) {
    case 1:
        color = reg::kColorModeLineRate;
        break;
    case 2:
        color = reg::kColorModeOneChannel;
        break;
    case 3:
        color = reg::kColorModeOther;
        break;
    default:
        color = reg::kColorModePixelRate;
        break;
    }
    // Green is also the choice when the key is absent. A text that is neither Green nor Blue
    // leaves both channel bits clear.
    if (SettingIs(kSectionMiscTiming, "Gray_Channel", "Green", "Green", 5))
        color |= reg::kGrayChannelGreen;
    else if (SettingIs(kSectionMiscTiming, "Gray_Channel", "Green", "Blue", 4))
        color |= reg::kGrayChannelBlue;
    if (SettingInt(kSectionLineRate, "TR_Red", 0))
        color |= reg::kLineRateRed;
    if (SettingInt(kSectionLineRate, "TR_Green", 0))
        color |= reg::kLineRateGreen;
    if (SettingInt(kSectionLineRate, "TR_Blue", 0))
        color |= reg::kLineRateBlue;
    r[reg::kColorMode] = color;
    // Each colour's drop starts two bits above the previous one: red 1, green 2 and blue 3 give 1
    // + 8 + 48 = 57.
    r[reg::kLineRateDrop] = Byte(SettingInt(kSectionLineRate, "TR_Red_Drop", 0) |
                                 SettingInt(kSectionLineRate, "TR_Green_Drop", 0) << 2 |
                                 SettingInt(kSectionLineRate, "TR_Blue_Drop", 0) << 4);
    r[reg::kReserved28] = 0;

    // A negative mode means there is nothing to set, and the register keeps its present shadow
    // value.
    const int32_t illumination = IlluminationMode();
    if (illumination >= 0)
        r[reg::kIllumination] = Byte(illumination);
    reg::Put16(r, reg::kGreenPwm,
               Word(SettingInt(kSectionIllumination, "Green_PWM_Duty_Cycle_High", 4095)));
    SetLamp(1, 0);
    reg::Put16(r, reg::kGreenLampOn, Word(SettingInt(kSectionIllumination, "Green_Lamp_On", 0)));
    reg::Put16(r, reg::kGreenLampOff, Word(SettingInt(kSectionIllumination, "Green_Lamp_Off", 0)));

    // Neutral starting values; StartUserScan replaces all six with the stored results of the last
    // calibration before it calibrates again.
    r[reg::kAdcOffsetRed] = r[reg::kAdcOffsetGreen] = r[reg::kAdcOffsetBlue] = reg::kAdcOffsetBase;
    r[reg::kAdcGainRed] = r[reg::kAdcGainGreen] = r[reg::kAdcGainBlue] = 0;
    r[reg::kFixed40] = reg::kFixed40Value;
    r[reg::kFixed41] = 0;
    // StartUserScan makes the same RAM size choice again with the user scan's own pair of values.
    r[reg::kMemoryConfig] = m_ScannerInfo.wRamSize == reg::kLargeRamKb ? reg::kMemoryConfigLargeRam
                                                                       : reg::kMemoryConfigSmallRam;
    r[reg::kFixed43] = 0;
    r[reg::kFixed44] = 0;

    uint8_t motor = 0;
    if (SettingIs(kSectionMotor, "Stepping", "Micro", "Micro", 5))
        motor |= reg::kMotorMicroStep;
    if (SettingIs(kSectionMotor, "Phase_A_Polarity", "Positive", "Negative", 8))
        motor |= reg::kMotorPhaseANegative;
    if (SettingIs(kSectionMotor, "Phase_B_Polarity", "Positive", "Negative", 8))
        motor |= reg::kMotorPhaseBNegative;
    // The default equals the wanted text, so the motor outputs are enabled unless the setting says
    // otherwise. StartUserScan later rewrites this bit from the request's motor switch.
    if (SettingIs(kSectionMotor, "Stepper_Motor_Output_Status", "stepper_motor_outputs",
                  "stepper_motor_outputs", 21))
        motor |= reg::kMotorEnable;
    r[reg::kMotorControl] = motor;

    const ScannerInfo& si = m_ScannerInfo;
    // The step size is inverse to speed. With a 48 MHz crystal, 300 steps per inch and speed 1.0
    // it is 2000000 / 1200, about 1666; at speed 0.5 it doubles to about 3333.
    const uint16_t step =
        // An unusable speed setting counts as 1.0, as it does for the fast move,
        // rather than giving a step size of 0 or 65535.
        TruncClamp<uint16_t>(si.dwCrystalFreq / 24.0 /
                             (4.0 * si.wStepsPerInch * UsableSpeed(si.dMaxScanSpeed)));
    reg::Put16(r, reg::kStepSize, step);
    // The fast feed starts out equal to the scan step. StartUserScan saves whatever it holds by
    // then, and RestoreFastFeed puts that back.
    reg::Put16(r, reg::kFastFeedStepSize, step);
    reg::Put16(r, reg::kStartOfScan, static_cast<uint16_t>(si.nYStart));
    reg::Put16(r, reg::kStepsAfterPaperSensor,
               Word(SettingInt(kSectionMotor, "Steps_to_Scan_After_PS2", 0)));
    r[reg::kPauseLimit] = 1;
    r[reg::kFixed4F] = 1;
    // Holds until a user scan starts, which computes its own count from sample type and Y
    // resolution.
    r[reg::kReverseSteps] = Byte(SettingInt(kSectionMotor, "Steps_To_Reverse", 40));
    // Three step counts share this register, each shifted to its own field and not masked, so a
    // count must fit its field.
    r[reg::kAcceleration] =
        Byte(SettingInt(kSectionMotor, "Steps_Stopped", 1) << reg::kAccelStoppedShift |
             SettingInt(kSectionMotor, "Steps_25", 3) << reg::kAccel25Shift |
             SettingInt(kSectionMotor, "Steps_50", 3) << reg::kAccel50Shift);
    r[reg::kDpdMiddle] = 0;
    r[reg::kDpdLow] = 1;
    r[reg::kExtraLines] = Byte(SettingInt(kSectionMotor, "Non_Reversing_Extra_Lines", 3));
    r[reg::kKickStart] =
        Byte(SettingInt(kSectionMotor, "KickStart_Steps", 0) |
             SettingInt(kSectionMotor, "Hold_Current_Timeout", 3) << reg::kHoldTimeoutShift);
    // These two are the model's stepper drive, which ModelMotion reads back from the shadow.
    // AdjustPWM may later replace the duty for particular image types and resolutions.
    r[reg::kStepperPwmFrequency] = Byte(SettingInt(kSectionMotor, "Stepper_PWM_Frequency", 15));
    r[reg::kStepperPwmDuty] = Byte(SettingInt(kSectionMotor, "Stepper_PWM_Duty_Cycle", 15));
    r[reg::kPaperSensor] = Byte(SettingInt("Paper Sensor", "REG_0x58", 15));

    LogMessage(1, "CLM9831::SetupRegisters(): before bulkout");
    // If the FIFO reset fails, neither the image nor the stop command is sent.
    if (!ResetFifo(1))
        return 0;
    // The result is kept rather than tested at once, so the stop command is still written after a
    // failed transfer; the failure is reported at the end.
    const int32_t sent =
        SC_BulkOut(reg::kImageFirst, &r[reg::kImageFirst], reg::kFullImageCount, 1);
    if (!WriteRegister(reg::kCommand, reg::kCmdStop))
        return 0;
    LogMessage(1, "CLM9831::SetupRegisters(): after bulkout");
    return sent ? 1 : 0;
}

} // namespace chipdrv
