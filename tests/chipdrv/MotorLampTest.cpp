// Motor, lamp and status operations against the fake chip.
#include "chipdrv/ChipTestSupport.h"

namespace reg = chipdrv::reg;
using platform::Clock;

namespace chiptest {
namespace {

// Fixture for tests that run one motor, lamp or status call and then check the register writes,
// the carriage position or the virtual time it took. Status answers come from
// chip.script[reg::kCommand], which a test sets after Driver() and before the call it checks.
class MotorLampTest : public FakeChipTest {
protected:
    // Writes model.ini only for non-empty text, so a case with "" adds no settings of its own. The
    // records are cleared after ReadScannerInfo, so whatever chip.writes and chip.frames hold
    // later comes from the test's own calls.
    chipdrv::CLM9831& Driver(const std::string& ini = "") {
        if (!ini.empty())
            WriteIni("model.ini", ini);
        auto& d = Make();
        d.ReadScannerInfo();
        chip.ClearRecords();
        return d;
    }
};

TEST_F(MotorLampTest, ReadyWithoutWaitOnlyWhenIdle) {
    auto& d = Driver();
    EXPECT_EQ(d.IsScannerReady(0), 1);
    // Status 1 means a move is running; with a timeout of 0 the call reports that at once instead
    // of waiting.
    chip.script[reg::kCommand] = {1};
    EXPECT_EQ(d.IsScannerReady(0), 0);
}

TEST_F(MotorLampTest, ErrorStatusIsClearedOnEveryPoll) {
    auto& d = Driver();
    // The statuses 9, 8 and 12 each get a 0 written to the command register before the next poll.
    // The final 0 is idle and ends the wait without a write, hence three writes for four reads.
    chip.script[reg::kCommand] = {9, 8, 12, 0};
    EXPECT_EQ(d.IsScannerReady(1000), 1);
    EXPECT_EQ(chip.WritesTo(reg::kCommand), (std::vector<uint8_t>{0, 0, 0}));
    // A running move (status 1..7) is not disturbed.
    chip.ClearRecords();
    chip.script[reg::kCommand] = {1, 2, 0};
    EXPECT_EQ(d.IsScannerReady(1000), 1);
    EXPECT_TRUE(chip.WritesTo(reg::kCommand).empty());
}

TEST_F(MotorLampTest, ReadyTimeOutsOnTheVirtualClock) {
    struct Case {
        const char* ini;
        int32_t timeout;
        uint32_t expectMs;
    };
    // A timeout of -1 is derived from the settings as (scanner length + 5 inches) / speed. A
    // length of 14 gives 19 s at 1 inch/s, the speed that counts when Max_Scan_Speed is absent;
    // with 2.0 and 4.0 both given, the slower 2.0 halves it to 9.5 s.
    const Case cases[] = {
        {"", 500, 500},
        {"", -1, 16700}, // (11.7 + 5) s at 1 inch/s
        // The carriage may be moving at a scan's feed: the slower speed counts.
        {"[Scanner Info]\nScanner_Length=14\nMax_Move_Speed=2.0\n", -1, 19000},
        {"[Scanner Info]\nScanner_Length=14\nMax_Move_Speed=2.0\nMax_Scan_Speed=4.0\n", -1, 9500},
        {"[Scanner Info]\nMax_Move_Speed=0\n", -1, 16700}, // an unusable speed counts as 1.0
    };
    for (const auto& c : cases) {
        auto& d = Driver(c.ini);
        // The carriage stays busy for the whole wait, so the call can end only by its timeout.
        chip.script[reg::kCommand] = {1};
        const uint32_t t0 = Clock::TickCount();
        EXPECT_EQ(d.IsScannerReady(c.timeout), 0) << c.ini;
        const uint32_t elapsed = Clock::TickCount() - t0;
        EXPECT_GE(elapsed, c.expectMs) << c.ini;
        // The wait may overshoot its limit by less than 50 ms, which leaves room for the last
        // poll.
        EXPECT_LT(elapsed, c.expectMs + 50) << c.ini;
    }
}

TEST_F(MotorLampTest, FailedStatusReadFails) {
    auto& d = Driver();
    // A status that cannot be read counts as failure, not as idle, and the home move passes that
    // failure on to its caller.
    chip.failReadOfReg = reg::kCommand;
    EXPECT_EQ(d.IsScannerReady(100), 0);
    EXPECT_EQ(d.MotorMoveHome(0, 1), 0);
}

TEST_F(MotorLampTest, MotorMoveCounts) {
    auto& d = Driver();
    // A move of zero lines succeeds without any traffic to the chip.
    EXPECT_EQ(d.MotorMove(0, 0, 300, 0, 1), 1);
    EXPECT_TRUE(chip.frames.empty());

    chip.carriage = 1000;
    // The distance is converted to 600 motor steps per inch: 300 lines at 300 per inch are 600
    // steps, written high byte first as 0x02 and 0x58. The carriage goes from 1000 to 400.
    EXPECT_EQ(d.MotorMove(-300, 0, 300, 0, 1), 1); // one inch back
    EXPECT_EQ(chip.WritesTo(reg::kStartOfScan), std::vector<uint8_t>{600 >> 8});
    EXPECT_EQ(chip.WritesTo(reg::kStartOfScan + 1), std::vector<uint8_t>{600 & 0xFF});
    EXPECT_EQ(chip.WritesTo(reg::kCommand),
              std::vector<uint8_t>{reg::kCmdHome + reg::kCmdCountedMove});
    EXPECT_EQ(chip.carriage, 400);
    EXPECT_EQ(chip.WritesTo(reg::kMotorControl), std::vector<uint8_t>{reg::kMotorEnable});

    chip.ClearRecords();
    // 150 lines at 300 per inch are 300 steps, so the carriage goes from 400 to 700.
    EXPECT_EQ(d.MotorMove(150, 0, 300, 0, 0), 1); // half an inch forward
    EXPECT_EQ(chip.carriage, 700);
    EXPECT_EQ(d.MotorMove(10, 0, 0, 0, 0), 0); // no resolution
}

TEST_F(MotorLampTest, MoveWithoutDistanceSendsNoCount) {
    auto& d = Driver();
    for (int dir : {0, 1}) {
        chip.ClearRecords();
        // With a distance of 0.0 the command carries no counted-move flag and the start-of-scan
        // registers stay untouched; only the direction chooses between forward and home.
        EXPECT_EQ(d.MoveChasis(dir, 0.0, 0), 1);
        EXPECT_TRUE(chip.WritesTo(reg::kStartOfScan).empty());
        EXPECT_EQ(chip.WritesTo(reg::kCommand),
                  std::vector<uint8_t>{dir == 0 ? reg::kCmdForward : reg::kCmdHome});
    }
}

TEST_F(MotorLampTest, MoveToCountsFromTheHomeOffset) {
    auto& d = Driver("[Scanner Info]\nY_Start_of_scan=100\n");
    EXPECT_EQ(d.HomeOffset(), -100);
    chip.carriage = 0;
    chip.inputs = 0; // not at home: a plain home move
    // The target is counted from the home position less the home offset: 200 lines at 600 per inch
    // are 200 steps, and 200 - (-100) = 300.
    EXPECT_EQ(d.MotorMoveTo(200, 0, 600, 0, 1), 1);
    EXPECT_EQ(chip.carriage, 300);
}

// A carriage already returning home needs no new command: without a wait
// the move returns at once, with one it waits for the arrival.
TEST_F(MotorLampTest, HomeMoveWhileReturningHomeWaitsForIt) {
    auto& d = Driver();
    chip.script[reg::kCommand] = {reg::kStatusReturningHome};
    EXPECT_EQ(d.MotorMoveHome(0, 0), 1);
    EXPECT_TRUE(chip.frames.size() == 1); // the one status read header
    EXPECT_TRUE(chip.writes.empty());

    chip.ClearRecords();
    // Two polls still see the return running and the third sees idle, so the wait ends by arrival
    // and the carriage does not count as lost.
    chip.script[reg::kCommand] = {reg::kStatusReturningHome, reg::kStatusReturningHome,
                                  reg::kStatusIdle};
    EXPECT_EQ(d.MotorMoveHome(0, 1), 1);
    EXPECT_TRUE(chip.writes.empty());
    EXPECT_EQ(chipdrv::g_bHomeLost, 0);
}

// A return that never ends (the sensor missed, the carriage at the rear
// stop behind it, where the sensor reads home): the wait runs out, the chip
// is stopped and the carriage found afresh with the nudge out of the
// sensor; a reset does not skip that home move.
TEST_F(MotorLampTest, AReturnThatNeverEndsIsStoppedAndFoundAgain) {
    auto& d = Driver();
    // With the first-home nudge already spent, a nudge in the second half can come only from
    // g_bHomeLost.
    chipdrv::g_bFirstHome = 0;
    // The sensor reads home throughout. Without g_bHomeLost the second call would take the
    // carriage as already home and send no command.
    chip.inputs = reg::kHomeSensor1;
    chip.script[reg::kCommand] = {reg::kStatusReturningHome};
    const uint32_t t0 = Clock::TickCount();
    EXPECT_EQ(d.MotorMoveHome(0, 1), 0) << "the return still never ends";
    EXPECT_GE(Clock::TickCount() - t0, 16700u);
    EXPECT_EQ(chipdrv::g_bHomeLost, 1);

    chip.ClearRecords();
    chip.script[reg::kCommand] = {reg::kStatusIdle};
    EXPECT_EQ(d.MotorMoveHome(0, 1), 1);
    EXPECT_EQ(chip.WritesTo(reg::kCommand),
              (std::vector<uint8_t>{reg::kCmdForward, reg::kCmdStop, reg::kCmdHome}))
        << "nudged out of the sensor, then home";
    EXPECT_EQ(chipdrv::g_bHomeLost, 0);
}

TEST_F(MotorLampTest, FirstHomeMoveNudgesOnce) {
    auto& d = Driver();
    // The chip and the shadow hold different values, so the writes checked below show which of the
    // two each came from.
    chip.regs[reg::kPaperSensor] = 0x1F;
    d.GetRegisterShadow()[reg::kPaperSensor] = 0x0F;
    chip.inputs = reg::kHomeSensor1;
    const uint32_t t0 = Clock::TickCount();
    EXPECT_EQ(d.MotorMoveHome(1, 1), 1);
    EXPECT_GE(Clock::TickCount() - t0, 600u);
    EXPECT_EQ(chipdrv::g_bFirstHome, 0);
    EXPECT_EQ(chip.WritesTo(reg::kCommand),
              (std::vector<uint8_t>{reg::kCmdForward, reg::kCmdStop, reg::kCmdHome}));
    // 0x58: hide/unhide by MotorIsHome, bit 0 cleared from the shadow, then
    // the chip's own value restored.
    const auto ps = chip.WritesTo(reg::kPaperSensor);
    // Guards the indexing from the end; only the last two writes are checked by value.
    ASSERT_GE(ps.size(), 3u);
    EXPECT_EQ(ps[ps.size() - 2], 0x0E);
    EXPECT_EQ(ps.back(), 0x1F);

    chip.ClearRecords();
    // The nudge is spent and the sensor reads home, so there is nothing left to move.
    EXPECT_EQ(d.MotorMoveHome(0, 1), 1);
    EXPECT_TRUE(chip.WritesTo(reg::kCommand).empty());
}

TEST_F(MotorLampTest, ShortNudgeWithoutLongFlag) {
    auto& d = Driver();
    const uint32_t t0 = Clock::TickCount();
    // The first argument picks the length of the nudge: 0 keeps the call under 600 ms, while 1
    // takes at least 600 ms.
    EXPECT_EQ(d.MotorMoveHome(0, 1), 1);
    const uint32_t elapsed = Clock::TickCount() - t0;
    EXPECT_GE(elapsed, 450u);
    EXPECT_LT(elapsed, 600u);
}

TEST_F(MotorLampTest, HomeSensorSelection) {
    struct Case {
        const char* ini;
        uint8_t inputs;
        bool home;
    };
    // Only the selected sensor counts, and an out-of-range Home_Sensor such as 7 falls back to
    // sensor 1.
    const Case cases[] = {
        {"", reg::kHomeSensor1, true},
        {"", reg::kHomeSensor2, false},
        {"[Paper Sensor]\nHome_Sensor=2\n", reg::kHomeSensor2, true},
        {"[Paper Sensor]\nHome_Sensor=2\n", reg::kHomeSensor1, false},
        {"[Paper Sensor]\nHome_Sensor=7\n", reg::kHomeSensor1, true},
    };
    for (const auto& c : cases) {
        auto& d = Driver(c.ini);
        // Both hide bits start set; reading the sensor must leave them as they were.
        chip.regs[reg::kPaperSensor] = reg::kPaperSensorHide1 | reg::kPaperSensorHide2;
        chip.inputs = c.inputs;
        EXPECT_EQ(d.MotorIsHome(0) != 0, c.home) << c.ini << int(c.inputs);
        EXPECT_EQ(chip.regs[reg::kPaperSensor], reg::kPaperSensorHide1 | reg::kPaperSensorHide2);
    }
}

TEST_F(MotorLampTest, MotorOffKeepsTheShadow) {
    auto& d = Driver();
    d.GetRegisterShadow()[reg::kMotorControl] = 0x13;
    // Switching off clears bit 0x10 on the chip alone (0x13 becomes 0x03). The shadow keeps 0x13,
    // which is how MotorOff(0) can write the earlier value back.
    EXPECT_EQ(d.MotorOff(1), 1);
    EXPECT_EQ(d.MotorOff(0), 1);
    EXPECT_EQ(chip.WritesTo(reg::kMotorControl), (std::vector<uint8_t>{0x03, 0x13}));
    EXPECT_EQ(d.GetRegisterShadow()[reg::kMotorControl], 0x13);
}

TEST_F(MotorLampTest, SetLampIsShadowOnly) {
    auto& d = Driver();
    EXPECT_EQ(d.SetLamp(1, 0), 1);
    EXPECT_TRUE(chip.frames.empty());
    const uint8_t* r = d.GetRegisterShadow();
    // As 16-bit values, high byte first, the first lamp's pair is 1 and 0x3FFF and the second's is
    // the reverse, 0x3FFF and 1.
    EXPECT_EQ(std::vector<uint8_t>(r + 0x2C, r + 0x30), (std::vector<uint8_t>{0, 1, 0x3F, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(r + 0x34, r + 0x38), (std::vector<uint8_t>{0x3F, 0xFF, 0, 1}));
}

TEST_F(MotorLampTest, SetLampNowIlluminationWords) {
    // The words match in either case. An unknown word keeps the shadow's value, here 0x55, and a
    // missing key gives 1.
    const std::pair<const char*, uint8_t> cases[] = {
        {"mode2", 2}, {"MODE3", 3}, {"off", 0}, {"Bright", 0x55}, {"", 1}};
    for (const auto& [word, value] : cases) {
        auto& d = Driver(std::string("[Illumination Settings]\n") +
                         (*word ? std::string("Illumination_Mode=") + word + "\n" : ""));
        d.GetRegisterShadow()[reg::kIllumination] = 0x55;
        EXPECT_EQ(d.SetLampNow(0, 1), 1);
        EXPECT_EQ(chip.regs[reg::kIllumination], value) << word;
        EXPECT_EQ(chip.regs[reg::kLamp2On + 1], 0x01);
        EXPECT_EQ(chip.regs[reg::kLamp1On], 0x3F);
    }
}

TEST_F(MotorLampTest, FastMoveStepSize) {
    auto& d = Driver("[Scanner Info]\nMax_Move_Speed=2.5\nMax_Scan_Speed=0.5\n");
    chipdrv::ScanPlan lineRate = d.CurrentPlan();
    lineRate.nSampleLayout = 1;
    d.ApplyPlan(lineRate);
    EXPECT_EQ(d.MoveChasis(0, 0.0, 0), 1);
    // 48 MHz / (600 x 2.5 x 32) = 1000
    EXPECT_EQ(reg::Get16(chip.regs, reg::kFastFeedStepSize), 1000);
    EXPECT_EQ(chip.regs[reg::kColorMode], reg::kFastMoveColorMode);
    // In this state the slower Max_Scan_Speed sets the step size: 48 MHz / (600 x 0.5 x 32) =
    // 5000.
    DriverTestAccess::SetScanState(d, 3); // scanning: the scan speed
    EXPECT_EQ(d.SetupFastMove(), 1);
    EXPECT_EQ(reg::Get16(chip.regs, reg::kFastFeedStepSize), 5000);
}

} // namespace
} // namespace chiptest
