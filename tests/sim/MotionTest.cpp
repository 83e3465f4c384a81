// Motor moves and status, lamp warm-up, and the faults the transport sees.
#include "SimWire.h"

#include <gtest/gtest.h>

using namespace simtest;

namespace {

// Fast feed 2000 with the one-channel fast-move timing (0x26 = 0x0C,
// divider 1): a step takes 4 x 2000 x 8 / 48 MHz = 4/3 ms.
void SetupFastMove(Wire& w) {
    ASSERT_TRUE(w.Set(0x08, 0) && w.Set(0x26, 0x0C) && w.Set16(0x48, 2000));
}
constexpr double kStepMs = 4.0 * 2000 * 8 / 48000.0;

TEST(MotionTest, CountedForwardAndHomeMovesTakeTheirStepTime) {
    sim::Simulator* s = Fresh("ideal");
    Wire w("sim:ideal");
    SetupFastMove(w);
    ASSERT_TRUE(w.Set16(0x4A, 600) && w.Set(0x07, 1 + 4));
    EXPECT_EQ(w.Get(0x07), 1);
    platform::Clock::Advance(uint32_t(300 * kStepMs));
    EXPECT_NEAR(s->CarriagePosition(), 300, 5);
    platform::Clock::Advance(uint32_t(400 * kStepMs));
    EXPECT_EQ(w.Get(0x07), 0);
    EXPECT_EQ(s->CarriagePosition(), 600);
    ASSERT_TRUE(w.Set(0x58, 0x0D));
    EXPECT_EQ(w.Get(0x02) & 1, 0); // away from home
    // Counted move back, then an uncounted one to the home sensor.
    ASSERT_TRUE(w.Set16(0x4A, 100) && w.Set(0x07, 2 + 4));
    platform::Clock::Advance(uint32_t(150 * kStepMs));
    EXPECT_EQ(s->CarriagePosition(), 500);
    ASSERT_TRUE(w.Set(0x07, 2));
    EXPECT_EQ(w.Get(0x07), 2);
    platform::Clock::Advance(uint32_t(400 * kStepMs));
    EXPECT_EQ(w.Get(0x07), 2); // still returning
    platform::Clock::Advance(uint32_t(200 * kStepMs));
    EXPECT_EQ(w.Get(0x07), 0);
    EXPECT_EQ(s->CarriagePosition(), 0);
    EXPECT_EQ(w.Get(0x02) & 1, 1);
}

TEST(MotionTest, StopHaltsAMoveAndForwardEndsAtTheFrontStop) {
    sim::Simulator* s = Fresh("ideal");
    Wire w("sim:ideal");
    SetupFastMove(w);
    ASSERT_TRUE(w.Set(0x07, 1));
    platform::Clock::Advance(uint32_t(100 * kStepMs));
    ASSERT_TRUE(w.Set(0x07, 0));
    const int32_t at = s->CarriagePosition();
    EXPECT_NEAR(at, 100, 5);
    platform::Clock::Advance(1000);
    EXPECT_EQ(s->CarriagePosition(), at);
    EXPECT_EQ(w.Get(0x07), 0);
    ASSERT_TRUE(w.Set(0x07, 1));
    platform::Clock::Advance(uint32_t(20000 * kStepMs));
    EXPECT_EQ(w.Get(0x07), 0);
    EXPECT_EQ(s->CarriagePosition(), int32_t(12.7 * 600)); // front stop
}

TEST(MotionTest, NeverHomeKeepsReturningWithTheSensorDark) {
    sim::Simulator* s = Fresh("ideal");
    Wire w("sim:ideal");
    SetupFastMove(w);
    sim::Faults f;
    f.neverHome = true;
    s->SetFaults(f);
    ASSERT_TRUE(w.Set(0x58, 0x0D));
    EXPECT_EQ(w.Get(0x02) & 1, 0);
    ASSERT_TRUE(w.Set(0x07, 2));
    platform::Clock::Advance(100000);
    EXPECT_EQ(w.Get(0x07), 2);
    EXPECT_EQ(w.Get(0x02) & 1, 0);
}

TEST(MotionTest, LampWarmsUpAndItsLightRises) {
    sim::Simulator* s = Fresh("ideal-lm9832"); // warm-up 2 s
    Wire w("sim:ideal-lm9832");
    EXPECT_FALSE(s->LampOn());
    ScanSetup white;
    white.format = 0x38;
    white.dps = 200;
    white.dpe = 300;
    // Lamp registers alone switch it: mode 1, on 0x0001, off 0x3FFF.
    ASSERT_TRUE(w.Write(0x08, Image(white)));
    EXPECT_TRUE(s->LampOn());
    EXPECT_EQ(w.Get(0x29) & 3, 0); // not warm yet
    auto level = [&]() {
        const auto d = ScanLines(w, white, 602, 1);
        double sum = 0;
        for (size_t i = 0; i + 1 < 600; i += 2)
            sum += (d[i] << 8) | d[i + 1];
        return sum;
    };
    const double cold = level();
    platform::Clock::Advance(1000);
    EXPECT_EQ(w.Get(0x29) & 3, 0);
    platform::Clock::Advance(1100);
    EXPECT_EQ(w.Get(0x29) & 3, 1);
    const double warm = level();
    EXPECT_LT(cold, 0.9 * warm);
    // Mode 0 or an off position before the on position: dark.
    ASSERT_TRUE(w.Set(0x29, 0));
    EXPECT_FALSE(s->LampOn());
    EXPECT_EQ(w.Get(0x29), 0);
}

TEST(FaultTest, EachFaultFailsTheWayTheTransportSees) {
    sim::Simulator* s = Fresh("ideal");
    Wire w("sim:ideal");
    const std::vector<uint8_t> set10 = Wire::Frame(0x10, {1, 2, 3, 4, 5, 6}, true);
    uint8_t buf[16];
    uint32_t n = 0;
    // A failing transfer after N bytes: the transfer carrying byte 12.
    sim::Faults f;
    f.failAfterBytes = 12;
    s->SetFaults(f);
    EXPECT_EQ(w.Send(set10), win32::kSuccess);    // bytes 0..9
    EXPECT_EQ(w.Send(set10), win32::kGenFailure); // 10..19
    EXPECT_EQ(w.Send(set10), win32::kSuccess);    // once only
    // A short transfer instead: only what came before byte N.
    f.shortInsteadOfFail = true;
    f.failAfterBytes = 6;
    s->SetFaults(f);
    ASSERT_EQ(w.Send({1, 0x10, 0, 10}), win32::kSuccess); // bytes 0..3
    EXPECT_EQ(w.File().Read(buf, 10, n), win32::kSuccess);
    EXPECT_EQ(n, 2u);
    // Reads of zero bytes.
    f = sim::Faults{};
    f.readReturnsZero = true;
    s->SetFaults(f);
    std::vector<uint8_t> v;
    EXPECT_EQ(w.Read(0x10, 1, v), win32::kGenFailure); // the transport's 0-byte rule
    // Stalled reads time out.
    f = sim::Faults{};
    f.stalledRead = true;
    s->SetFaults(f);
    ASSERT_EQ(w.Send({1, 0x10, 0, 1}), win32::kSuccess);
    EXPECT_EQ(w.File().Read(buf, 1, n), win32::kWaitTimeout);
    // Wrong chip type.
    f = sim::Faults{};
    f.wrongChipType = 5;
    s->SetFaults(f);
    EXPECT_EQ(w.Get(0x69), 5);
    // No data ever: the engine runs, data-ready stays 0, reads get nothing.
    f = sim::Faults{};
    f.noDataEver = true;
    s->SetFaults(f);
    ASSERT_TRUE(StartScan(w, ScanSetup{}));
    platform::Clock::Advance(5000);
    EXPECT_EQ(w.Get(0x07), 3);
    EXPECT_EQ(w.Get(0x01), 0);
    EXPECT_NE(w.Read(0x00, 100, v), win32::kSuccess);
    // The device disappears: every operation and every open fails.
    f = sim::Faults{};
    f.disappeared = true;
    s->SetFaults(f);
    EXPECT_EQ(w.Send(set10), win32::kDeviceNotConnected);
    EXPECT_EQ(w.File().Read(buf, 1, n), win32::kDeviceNotConnected);
    EXPECT_EQ(w.File().IoControl(platform::kIoctlGetChannelAlignRqst, nullptr, 0, buf, 12, n),
              win32::kDeviceNotConnected);
    Wire again("sim:ideal");
    EXPECT_FALSE(again.Ok());
    EXPECT_EQ(again.OpenError(), win32::kDeviceNotConnected);
    s->SetFaults(sim::Faults{});
    EXPECT_TRUE(Wire("sim:ideal").Ok());
}

} // namespace
