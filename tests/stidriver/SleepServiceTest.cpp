// The system-wide lamp sleep service.
#include "DriverFixture.h"

#include <chrono>
#include <thread>

namespace stidriver_test {
namespace {

using platform::S_OK;

const std::vector<std::vector<uint8_t>> kLampsOff = {
    {0x00, 0x2C, 0x00, 0x01, 0x3F}, {0x00, 0x2D, 0x00, 0x01, 0xFF}, {0x00, 0x2E, 0x00, 0x01, 0x00},
    {0x00, 0x2F, 0x00, 0x01, 0x01}, {0x00, 0x34, 0x00, 0x01, 0x3F}, {0x00, 0x35, 0x00, 0x01, 0xFF},
    {0x00, 0x36, 0x00, 0x01, 0x00}, {0x00, 0x37, 0x00, 0x01, 0x01}, {0x00, 0x29, 0x00, 0x01, 0x00},
};

// The lamp switch-off frames among the writes, in order.
std::vector<std::vector<uint8_t>> LampWrites() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& w : Fake().Writes()) {
        if (w.size() == 5 && w[0] == 0 &&
            ((w[1] >= 0x2C && w[1] <= 0x2F) || (w[1] >= 0x34 && w[1] <= 0x37) || w[1] == 0x29))
            out.push_back(w);
    }
    return out;
}

TEST_F(DriverTest, OneSleepServiceAmongObjects) {
    auto first = std::make_unique<UsdRef>();
    UsdRef second, third;
    EXPECT_TRUE(first->impl()->RunsSleepService());
    EXPECT_FALSE(second.impl()->RunsSleepService());
    EXPECT_FALSE(third.impl()->RunsSleepService());
    // The service ends with its object; the next object takes it over.
    first.reset();
    UsdRef fourth;
    EXPECT_TRUE(fourth.impl()->RunsSleepService());
    EXPECT_FALSE(second.impl()->RunsSleepService());
}

class SleepTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        platform::Clock::UseVirtual(0xFFF00000u); // the idle time spans the wrap
        SetDeviceData("SleepTime", "600000");
    }
    // Waits until the service thread completed `n` more turns.
    static bool Turns(UsdRef& usd, uint32_t n) {
        const uint32_t start = usd.impl()->SleepServiceTurns();
        return WaitUntil([&] {
            platform::Clock::Advance(scandev::SleepService::kLoopMs);
            return usd.impl()->SleepServiceTurns() - start >= n;
        });
    }
};

// The service only watches the virtual clock: however often the scheduler
// runs it, the time the foreground sees stays where the foreground put it
// (otherwise a scan's lamp and motor timing would depend on scheduling).
TEST_F(SleepTest, TheServiceNeverMovesTheVirtualClock) {
    UsdRef usd;
    InitFake(usd);
    ASSERT_TRUE(usd.impl()->RunsSleepService());
    const uint32_t before = platform::Clock::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(platform::Clock::Now(), before);
}

TEST_F(SleepTest, LampsGoOffAfterTheSleepTimeWithoutActivity) {
    UsdRef usd;
    InitFake(usd);
    ASSERT_TRUE(usd.impl()->RunsSleepService());
    EXPECT_EQ(scandev::ModuleState::SleepTime(), 600000u);

    // Activity (a device lock) restarts the idle time.
    platform::Clock::Advance(500000);
    ASSERT_EQ(usd->LockDevice(), S_OK);
    ASSERT_EQ(usd->UnLockDevice(), S_OK);
    platform::Clock::Advance(500000);
    ASSERT_TRUE(Turns(usd, 2));
    EXPECT_TRUE(LampWrites().empty());

    platform::Clock::Advance(200000);
    ASSERT_TRUE(WaitUntil([] { return !LampWrites().empty(); }));
    ASSERT_TRUE(WaitUntil([] { return LampWrites().size() >= kLampsOff.size(); }));
    EXPECT_EQ(LampWrites(), kLampsOff);
    // Switched off once; the idle time starts again.
    ASSERT_TRUE(Turns(usd, 2));
    EXPECT_EQ(LampWrites().size(), kLampsOff.size());
    // The device mutex is free again.
    EXPECT_EQ(usd->UnLockDevice(), platform::E_FAIL);
}

// An activity stamped by another thread just after the service read the
// clock is recent, not 49 days old.
TEST_F(SleepTest, ActivityStampedAfterTheClockReadIsRecent) {
    UsdRef usd;
    InitFake(usd);
    ASSERT_TRUE(usd.impl()->RunsSleepService());
    for (int i = 0; i < 3; ++i) {
        scandev::ModuleState::SetLastActivity(platform::Clock::TickCount() + 60000);
        ASSERT_TRUE(Turns(usd, 1));
    }
    EXPECT_TRUE(LampWrites().empty());
}

TEST_F(SleepTest, PollingNeverCountsAsActivity) {
    SetDeviceData("EventMask1", "1");
    UsdRef usd;
    InitFake(usd);
    Fake().Set(0x02, 0xFF);
    platform::Event event;
    ASSERT_EQ(usd->SetNotificationHandle(&event), S_OK);
    // The listener's polls move the virtual clock on by 500 ms each and lock
    // the device every time; the lamps still go off.
    ASSERT_TRUE(WaitUntil([] { return LampWrites().size() >= kLampsOff.size(); }, 30000));
    usd->SetNotificationHandle(nullptr);
    auto lamps = LampWrites();
    lamps.resize(kLampsOff.size());
    EXPECT_EQ(lamps, kLampsOff);
}

TEST_F(SleepTest, DisablingNotificationsLeavesTheServiceRunning) {
    SetDeviceData("EventMask1", "1");
    UsdRef usd;
    InitFake(usd);
    ASSERT_TRUE(usd.impl()->RunsSleepService());
    Fake().Set(0x02, 0xFF);
    for (int i = 0; i < 20; ++i) {
        platform::Event event;
        ASSERT_EQ(usd->SetNotificationHandle(&event), S_OK);
        ASSERT_EQ(usd->SetNotificationHandle(nullptr), S_OK);
    }
    // The listener's stop request is its own: the service still turns and
    // switches the lamps off.
    ASSERT_TRUE(Turns(usd, 3));
    platform::Clock::Advance(700000);
    ASSERT_TRUE(WaitUntil([] { return LampWrites().size() >= kLampsOff.size(); }));
}

} // namespace
} // namespace stidriver_test
