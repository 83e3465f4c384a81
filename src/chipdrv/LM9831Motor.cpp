// Motor, lamp and status operations.
#include "chipdrv/Arith.h"
#include "chipdrv/LM9831.h"
#include "platform/Clock.h"
#include "scankit/sc.h"
#include "scankit/sh.h"

#include <algorithm>
#include <cmath>

using platform::Clock;

namespace chipdrv {

namespace {

// The out-and-back nudge of the first home move of a process.
constexpr uint32_t kNudgeLongMs = 500;
constexpr uint32_t kNudgeShortMs = 350;
// Pause between stopping the nudge and sending the carriage home again.
constexpr uint32_t kNudgeSettleMs = 100;

} // namespace

int32_t CLM9831::DefaultReadyTimeout() const {
    // The carriage may be moving at a scan's feed (a park after a scan
    // runs at the scan's step), slower than the move speed: the whole bed at
    // the slower of the two.
    const ScannerInfo si = MotionInfo();
    return TravelTimeoutMs(si.dBedLength, std::min(si.dMaxMoveSpeed, si.dMaxScanSpeed));
}

// Polls the command register until it reads idle. A negative timeout selects
// DefaultReadyTimeout(), and 0 makes this a single check, because the first non-idle status
// already meets the limit. Callers use that to test for idle without waiting.
int32_t CLM9831::IsScannerReady(int32_t timeoutMs) {
    if (timeoutMs < 0)
        timeoutMs = DefaultReadyTimeout();
    const uint32_t start = Clock::TickCount();
    uint8_t status = 0;
    if (!ReadRegister(reg::kCommand, &status))
        return 0;
    while (status != reg::kStatusIdle) {
        // An error status stays until it is cleared.
        if (status > reg::kStatusHighestValid)
            WriteRegister(reg::kCommand, reg::kCmdStop);
        if (Clock::TickCount() - start >= static_cast<uint32_t>(timeoutMs)) {
            LogMessage(0, "CLM9831::IsScannerReady(), scanner is not ready, REG = 0x%x", status);
            // A home move that ran out of time leaves the position unknown; the flag makes the
            // next MotorMoveHome() move the carriage even if the home sensor reads active.
            if (status == reg::kStatusReturningHome)
                g_bHomeLost = 1;
            FailScan(status == reg::kStatusReturningHome ? SH_SCAN_NOT_HOME : SH_SCAN_BUSY);
            return 0;
        }
        if (!ReadRegister(reg::kCommand, &status))
            return 0;
    }
    return 1;
}

// Returns the masked illumination bits. A failed register read also gives 0, so the caller cannot
// tell it from no bits set.
int32_t CLM9831::IsScannerHot() {
    uint8_t v = 0;
    if (!ReadRegister(reg::kIllumination, &v))
        return 0;
    return reg::Extract(v, reg::kIlluminationMask);
}

// Builds the value from the register shadow, so only the enable bit differs from the configured
// motor control.
int32_t CLM9831::MotorOff(int32_t off) {
    const uint8_t shadow = m_RegShadow[reg::kMotorControl];
    const uint8_t v = off ? static_cast<uint8_t>(shadow & ~reg::kMotorEnable)
                          : static_cast<uint8_t>(shadow | reg::kMotorEnable);
    return WriteRegister(reg::kMotorControl, v);
}

int32_t CLM9831::SetupFastMove() {
    if (!WriteRegister(reg::kMclkDivider, 0) ||
        !WriteRegister(reg::kDataMode, reg::kDataModeBase) || !WriteRegister(reg::kIta, 0) ||
        !WriteRegister(reg::kColorMode, reg::kFastMoveColorMode))
        return 0;
    const ScannerInfo si = MotionInfo();
    // Scan state 3 moves at the scan speed limit, other states at the move limit.
    const double speed = UsableSpeed(m_nScanState == 3 ? si.dMaxScanSpeed : si.dMaxMoveSpeed);
    // The step size is inversely proportional to speed. For example, a 48000000 crystal, 1200
    // steps per inch and a speed of 2 give 48000000 / 76800 = 625, sent high byte first as 0x02,
    // 0x71.
    const uint16_t step =
        TruncClamp<uint16_t>(si.dwCrystalFreq / (si.wStepsPerInch * speed * 32.0));
    const uint8_t bytes[2] = {reg::High(step), reg::Low(step)};
    return SC_BulkOut(reg::kFastFeedStepSize, bytes, 2, 1) ? 1 : 0;
}

// Direction 0 runs forward, anything else towards home; a distance of 0 sends the plain command
// without a step count. With timeoutMs 0 the scanner must already be idle, and success means only
// that the move was started.
int32_t CLM9831::MoveChasis(int32_t direction, double inches, int32_t timeoutMs) {
    if (!IsScannerReady(timeoutMs))
        return 0;
    if (m_nSampleLayout == 1 && !SetupFastMove())
        return 0;
    uint8_t command = direction == 0 ? reg::kCmdForward : reg::kCmdHome;
    if (inches != 0.0) {
        command += reg::kCmdCountedMove;
        // At 1200 steps per inch, 2.5 inches become 3000 steps. The count has to be in the chip
        // before the command below starts the motor.
        const uint16_t steps = TruncClamp<uint16_t>(m_ScannerInfo.wStepsPerInch * inches);
        const uint8_t bytes[2] = {reg::High(steps), reg::Low(steps)};
        if (!SC_BulkOut(reg::kStartOfScan, bytes, 2, 1))
            return 0;
    }
    if (!WriteRegister(reg::kMotorControl,
                       static_cast<uint8_t>(m_RegShadow[reg::kMotorControl] | reg::kMotorEnable)))
        return 0;
    if (!WriteRegister(reg::kCommand, command))
        return 0;
    return timeoutMs != 0 ? IsScannerReady(timeoutMs) : 1;
}

int32_t CLM9831::MotorMove(int16_t steps, int32_t, int16_t resolution, int32_t, int32_t wait) {
    if (steps == 0)
        return 1;
    // Without a resolution the distance has no meaning.
    if (resolution == 0)
        return 0;
    // The sign picks the direction and the magnitude the distance: -150 steps at resolution 300 is
    // half an inch towards home.
    const double d = static_cast<double>(steps) / resolution;
    return MoveChasis(d > 0 ? 0 : 1, std::fabs(d), wait ? -1 : 0);
}

int32_t CLM9831::MotorMoveTo(int16_t position, int32_t a, int16_t resolution, int32_t b,
                             int32_t wait) {
    // A counted move from an unknown position would land anywhere.
    if (!MotorMoveHome(0, wait))
        return 0;
    // Positions count from the scan origin, not the sensor: position 100 with a home offset of 20
    // moves 80 from home.
    const auto steps = static_cast<int16_t>(position - m_nHomeOffset);
    return MotorMove(steps, a, resolution, b, wait) ? 1 : 0;
}

// Without wait, success means the carriage is home or on its way; with wait it has arrived. Only a
// waited move that completes clears g_bHomeLost.
int32_t CLM9831::MotorMoveHome(int32_t longNudge, int32_t wait) {
    const int32_t t = wait ? -1 : 0;
    uint8_t status = 0;
    if (!ReadRegister(reg::kCommand, &status))
        return 0;
    // A carriage already on its way home is enough when nobody waits. A
    // waiting caller needs it to arrive: a home move that never ends (the
    // sensor was missed, the carriage stands at the rear stop behind it) is
    // stopped and the carriage found afresh, or the next scan would start
    // from wherever it stands.
    if (status == reg::kStatusReturningHome) {
        // If this wait times out while still returning, IsScannerReady() has set g_bHomeLost, so
        // the sensor alone will not end the search below.
        if (t == 0 || IsScannerReady(t))
            return 1;
        if (!WriteRegister(reg::kCommand, reg::kCmdStop))
            return 0;
    }
    if (!IsScannerReady(t))
        return 0;
    if (m_nSampleLayout == 1 && !SetupFastMove())
        return 0;
    // An active sensor is enough only after the first nudge of the process and while home is not
    // lost. Otherwise the carriage is driven forward briefly, stopped, and sent home to meet the
    // sensor anew.
    if (MotorIsHome(0)) {
        if (!g_bFirstHome && !g_bHomeLost)
            return 1;
        uint8_t paper = 0;
        uint8_t inputs = 0;
        if (!WriteRegister(
                reg::kMotorControl,
                static_cast<uint8_t>(m_RegShadow[reg::kMotorControl] | reg::kMotorEnable)) ||
            !ReadRegister(reg::kPaperSensor, &paper) ||
            !WriteRegister(reg::kPaperSensor, static_cast<uint8_t>(m_RegShadow[reg::kPaperSensor] &
                                                                   ~reg::kPaperSensorFirstHome)) ||
            !ReadRegister(reg::kInputs, &inputs) || !WriteRegister(reg::kCommand, reg::kCmdForward))
            return 0;
        Clock::Sleep(longNudge ? kNudgeLongMs : kNudgeShortMs);
        if (!WriteRegister(reg::kCommand, reg::kCmdStop))
            return 0;
        Clock::Sleep(kNudgeSettleMs);
        g_bFirstHome = 0;
        // Puts back the value read from the chip before the nudge, so the home move runs with the
        // previous sensor setup.
        if (!WriteRegister(reg::kPaperSensor, paper))
            return 0;
    }
    if (!WriteRegister(reg::kCommand, reg::kCmdHome))
        return 0;
    if (t == 0)
        return 1;
    if (!IsScannerReady(t))
        return 0;
    g_bHomeLost = 0;
    return 1;
}

// Clears the chosen sensor's hide bits, reads the inputs and restores the paper sensor register.
// Any number other than 2 means sensor 1. Returns -1 on a register failure, else the sensor's bit,
// which is nonzero but not necessarily 1.
int32_t CLM9831::SensorInput(int32_t sensor) {
    uint8_t paper = 0;
    if (!ReadRegister(reg::kPaperSensor, &paper))
        return -1;
    uint8_t mask = reg::kHomeSensor1;
    uint8_t select = static_cast<uint8_t>(paper & ~reg::kPaperSensorHide1);
    if (sensor == 2) {
        mask = reg::kHomeSensor2;
        select = static_cast<uint8_t>(paper & ~reg::kPaperSensorHide2);
    }
    if (!WriteRegister(reg::kPaperSensor, select))
        return -1;
    uint8_t inputs = 0;
    if (!ReadRegister(reg::kInputs, &inputs))
        return -1;
    if (!WriteRegister(reg::kPaperSensor, paper))
        return -1;
    return inputs & mask;
}

int32_t CLM9831::MotorIsHome(int32_t) {
    const int32_t home = SensorInput(SettingInt("Paper Sensor", "Home_Sensor", 1));
    // A failed read counts as not home, so MotorMoveHome() goes on to command the move.
    return home < 0 ? 0 : home;
}

int32_t CLM9831::FeederHasPaper() {
    // The feeder uses whichever sensor is not the home sensor: 1 when home is 2, otherwise 2.
    const int32_t other = SettingInt("Paper Sensor", "Home_Sensor", 1) == 2 ? 1 : 2;
    return SensorInput(other) > 0 ? 1 : 0;
}

// Changes the register shadow only; SetLampNow() also sends it to the chip.
int32_t CLM9831::SetLamp(int32_t lamp1On, int32_t lamp2On) {
    reg::PutLamps(m_RegShadow, lamp1On != 0, lamp2On != 0);
    return 1;
}

int32_t CLM9831::SetLampNow(int32_t lamp1On, int32_t lamp2On) {
    SetLamp(lamp1On, lamp2On);
    const int32_t mode = IlluminationMode();
    // A negative mode leaves the illumination shadow as it was.
    if (mode >= 0)
        m_RegShadow[reg::kIllumination] = static_cast<uint8_t>(mode);
    WriteRegister(reg::kIllumination, m_RegShadow[reg::kIllumination]);
    // Each lamp's settings are four consecutive registers, sent from the shadow in one transfer.
    if (!SC_BulkOut(reg::kLamp1On, &m_RegShadow[reg::kLamp1On], 4, 1))
        return 0;
    return SC_BulkOut(reg::kLamp2On, &m_RegShadow[reg::kLamp2On], 4, 1) ? 1 : 0;
}

} // namespace chipdrv
