// Button events: decoding, the listener thread, debounce, the "DeviceData"
// settings and the notification state.
#include "DriverFixture.h"

#include "stidriver/ButtonDecoder.h"
#include "stidriver/DeviceData.h"

namespace stidriver_test {
namespace {

using platform::GUID_NULL;
using platform::S_OK;
using scandev::ButtonDecoder;
using scandev::DeviceData;
using scandev::GUID_CopyButtonEvent;
using scandev::GUID_ScanButtonEvent;

// A result of -1 stands for no usable press: no button matches, the matching one is not enabled,
// or several match at once. Bit n of the mask enables button n, so mask 0x02 accepts 0xC8 as
// button 1 but turns 0xD0, which is button 0, into -1.
TEST(ButtonDecoder, ExactlyOneEnabledButton) {
    struct Case {
        uint8_t reg02, mask;
        int button;
    };
    const Case cases[] = {
        {0xD0, 0x01, 0},  {0xE8, 0x01, 0},  {0xC8, 0x02, 1},  {0xE4, 0x02, 1},
        {0xC4, 0x04, 2},  {0xC2, 0x08, 3},  {0xD0, 0x02, -1}, // button 0 not enabled
        {0x00, 0x0F, -1},                                     // buttons 2 and 3 at once
        {0xFF, 0x0F, -1}, {0xC0, 0x0F, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg02);
        EXPECT_EQ(ButtonDecoder::EnabledButton(c.reg02, c.mask), c.button);
    }
    // The result has bits 2 and 3 set, which is why 0x00 with mask 0x0F gives -1 above.
    EXPECT_EQ(ButtonDecoder::Matches(0x00), 0x0C);
}

class ListenerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The start lies 0x10000 ticks before the 32-bit counter returns to 0. It is set before a
        // test creates its driver, so each tick the driver takes comes from the virtual clock.
        platform::Clock::UseVirtual(0xFFFF0000u); // polls run across the wrap
    }
    // Starts notifications and waits until `polls` more button reads were made.
    void Listen(UsdRef& usd, platform::Event& event) {
        // Only the handle is set here; callers wait for polls themselves with WaitUntil and
        // ButtonReads. A failed assertion leaves this helper but not the calling test.
        ASSERT_EQ(usd->SetNotificationHandle(&event), S_OK);
    }
    // Counts the reads of register 2 in the fake's log. It asks for at least n because the
    // listener thread keeps polling while the test looks.
    static bool ButtonReads(size_t n) {
        size_t count = 0;
        for (const auto& r : Fake().RegReads())
            count += r.reg == 0x02;
        return count >= n;
    }
};

// Each case runs a fresh driver through the whole path: settings, button register, listener
// thread, event, notification data and stop.
TEST_F(ListenerTest, PressedButtonsBecomeEvents) {
    struct Case {
        uint8_t reg02;
        const char* mask; // EventMask1..4 set to "1"
        platform::GUID event;
    };
    const Case cases[] = {
        {0xD0, "1", GUID_ScanButtonEvent},
        {0xE4, "2", GUID_CopyButtonEvent},
        {0x00, "1234", GUID_NULL}, // two buttons at once
        {0xC4, "3", GUID_NULL},    // enabled, but button 2 has no event
        {0xC8, "1", GUID_NULL},    // button 1 not enabled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reg02);
        // Masks left by the case before would change the result. The last case shows it: 0xC8 is
        // button 1, and an EventMask2 left over from "1234" would turn it into a copy event.
        platform::Registry::DeleteTree(platform::RegRoot::LocalMachine, kDataKey);
        // Each character names one value, so "1234" writes EventMask1 to EventMask4.
        for (const char* m = c.mask; *m; ++m)
            SetDeviceData((std::string("EventMask") + *m).c_str(), "1");
        Fake().Reset();
        UsdRef usd;
        InitFake(usd);
        // Set after the reset and before listening starts, so the first poll already sees the
        // press.
        Fake().Set(0x02, c.reg02);
        platform::Event event;
        Listen(usd, event);
        if (c.event != GUID_NULL) {
            ASSERT_TRUE(event.Wait(10000));
            platform::STINOTIFY notify{};
            ASSERT_EQ(usd->GetNotificationData(&notify), S_OK);
            EXPECT_EQ(notify.guidNotificationCode, c.event);
            // The structure was zeroed above, so the size has to be filled in by
            // GetNotificationData.
            EXPECT_EQ(notify.dwSize, 84u);
        } else {
            // An unset event proves nothing until the listener has looked at the button, so five
            // reads must have happened first.
            ASSERT_TRUE(WaitUntil([] { return ButtonReads(5); }));
            EXPECT_FALSE(event.IsSet());
        }
        // The button is still held, so another event may have come up since. Turning notifications
        // off must leave nothing to fetch.
        ASSERT_EQ(usd->SetNotificationHandle(nullptr), S_OK);
        platform::STINOTIFY notify{};
        EXPECT_EQ(usd->GetNotificationData(&notify), scandev::kHrNoMoreItems);
    }
}

TEST_F(ListenerTest, EveryPollResetsTheCommandRegisterAndArmsWakeup) {
    SetDeviceData("EventMask1", "1");
    UsdRef usd;
    InitFake(usd);
    // No press is wanted here: a poll that raises an event is followed by a debounce read, which
    // would disturb the sequence checked below.
    Fake().Set(0x02, 0xFF);
    platform::Event event;
    Listen(usd, event);
    ASSERT_TRUE(WaitUntil([] { return ButtonReads(3); }));
    usd->SetNotificationHandle(nullptr);
    const auto writes = Fake().Writes();
    // One poll: read register 7 (clear), then register 2.
    ASSERT_GE(writes.size(), 2u);
    // The first byte 0x01 marks a read, the second is the register, and the last two are the byte
    // count, high byte first: one byte from register 7, then one from register 2.
    EXPECT_EQ(writes[0], Frame({0x01, 0x07, 0x00, 0x01}));
    EXPECT_EQ(writes[1], Frame({0x01, 0x02, 0x00, 0x01}));
    const auto io = Fake().Ioctls();
    ASSERT_GE(io.size(), 3u);
    EXPECT_EQ(io[0].block.index, 3u);
}

// The limits 500 and 10000 are themselves accepted. Text outside them is not clamped but replaced
// by the default, so "300" waits 5000 and not 500.
TEST_F(ListenerTest, DebounceTimeFollowsAnEvent) {
    // (DebounceTime text, the wait used)
    const std::pair<const char*, uint32_t> cases[] = {
        {nullptr, 5000}, {"500", 500}, {"10000", 10000}, {"300", 5000}, {"20000", 5000},
    };
    for (const auto& [text, wait] : cases) {
        SCOPED_TRACE(text ? text : "(none)");
        platform::Registry::DeleteTree(platform::RegRoot::LocalMachine, kDataKey);
        SetDeviceData("EventMask1", "1");
        if (text)
            SetDeviceData("DebounceTime", text);
        Fake().Reset();
        UsdRef usd;
        InitFake(usd);
        Fake().Set(0x02, 0xD0); // held down
        platform::Event event;
        Listen(usd, event);
        // Three reads are the least that show both distances: event poll to debounce read, and
        // debounce read to next poll.
        ASSERT_TRUE(WaitUntil([] { return ButtonReads(3); }));
        usd->SetNotificationHandle(nullptr);
        EXPECT_TRUE(event.IsSet());
        std::vector<uint32_t> ticks;
        // Each poll also reads register 7, so only the reads of register 2 are kept.
        for (const auto& r : Fake().RegReads()) {
            if (r.reg == 0x02)
                ticks.push_back(r.tick);
        }
        // Poll with event, then the debounce read after the wait, then the
        // next poll half a second later.
        ASSERT_GE(ticks.size(), 3u);
        // Unsigned subtraction stays right across the wrap: from 0xFFFFFF00 to 0x00001288 it gives
        // 0x1388, which is 5000.
        const uint32_t gap = ticks[1] - ticks[0];
        EXPECT_GE(gap, wait);
        // The margin is smaller than the half second between polls, so a wait with one poll
        // interval added would fail.
        EXPECT_LT(gap, wait + 100);
        EXPECT_GE(ticks[2] - ticks[1], 500u);
        EXPECT_EQ(usd.impl()->CurrentDeviceData().debounceMs, wait);
    }
}

TEST_F(ListenerTest, PollingOffMeansNoDeviceAccess) {
    SetDeviceData("EventMask1", "1");
    // EventMask3 enables button 2, one of the two that the value 0 matches. That button has no
    // event, so even a decode to it must leave the event unset.
    SetDeviceData("EventMask3", "1");
    SetDeviceData("Polling", "0");
    UsdRef usd;
    InitFake(usd);
    // With a real read this press would fire the scan event, so an unset event also shows that the
    // register was not consulted.
    Fake().Set(0x02, 0xD0);
    platform::Event event;
    Listen(usd, event);
    // Each poll decodes the value 0 (buttons 2 and 3) without the device.
    ASSERT_TRUE(WaitUntil([&] { return m_control->Count("reg02=0x0") >= 10; }));
    // Called before the accesses are counted, so the zero below covers a reset as well as opening
    // and polling.
    EXPECT_EQ(usd->DeviceReset(), S_OK);
    usd->SetNotificationHandle(nullptr);
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(Fake().Accesses(), 0u);
}

// Follows one object through its states: handle kept before initialising, listener started by a
// later call, event pending, and stopped.
TEST_F(ListenerTest, DeferredStartAndOneListener) {
    SetDeviceData("EventMask1", "1");
    UsdRef usd;
    platform::Event event;
    // Not initialised: the handle is kept, no thread starts.
    ASSERT_EQ(usd->SetNotificationHandle(&event), S_OK);
    InitFake(usd);
    EXPECT_EQ(m_control->Count("Listening for Interrupts Started"), 0);
    platform::STI_DEVICE_STATUS st{};
    st.StatusMask = platform::STI_DEVSTATUS_EVENTS_STATE;
    ASSERT_EQ(usd->GetStatus(&st), S_OK);
    // Enabled means that a handle is set, not that a listener runs: no thread has started yet.
    EXPECT_EQ(st.dwEventHandlingState, platform::STI_EVENTHANDLING_ENABLED);

    // Enabled twice with the device open: one listener.
    ASSERT_EQ(usd->SetNotificationHandle(&event), S_OK);
    ASSERT_EQ(usd->SetNotificationHandle(&event), S_OK);
    Fake().Set(0x02, 0xD0);
    ASSERT_TRUE(event.Wait(10000));
    EXPECT_EQ(m_control->Count("Listening for Interrupts Started"), 1);
    EXPECT_EQ(m_control->Count("Enabling notification monitoring"), 1);
    ASSERT_EQ(usd->GetStatus(&st), S_OK);
    // The event was signalled but GetNotificationData was not called, so the notification still
    // counts as pending.
    EXPECT_EQ(st.dwEventHandlingState,
              platform::STI_EVENTHANDLING_ENABLED | platform::STI_EVENTHANDLING_PENDING);

    // Real time is measured because the driver's clock is virtual. The listener has just raised an
    // event, and stopping must not hang on its debounce wait.
    const auto start = std::chrono::steady_clock::now();
    // A handle with all bits set is a request to stop and must not be used as a pointer.
    ASSERT_EQ(usd->SetNotificationHandle(reinterpret_cast<platform::Event*>(~uintptr_t(0))), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Checked without waiting, so the listener must have ended by the time the call returns.
    EXPECT_EQ(m_control->Count("Listening for Interrupts Aborted : Shutdown Request"), 1);
    ASSERT_EQ(usd->GetStatus(&st), S_OK);
    // Stopping clears the pending flag too, although the notification was not fetched.
    EXPECT_EQ(st.dwEventHandlingState, 0u);
}

// Initialising succeeds although the device is not open, so the handle is accepted and the start
// of the listener is put off.
TEST_F(ListenerTest, DeferredWhileTheDeviceIsClosed) {
    FakeDeviceControl empty("");
    UsdRef usd;
    ASSERT_EQ(usd->Initialize(&empty, 2, kParamsKey), S_OK);
    platform::Event event;
    ASSERT_EQ(usd->SetNotificationHandle(&event), S_OK);
    EXPECT_TRUE(empty.Has(
        "CHalcyonUsd::Device not initialized : Deferring notification monitoring : 0x0", 1));
    EXPECT_EQ(empty.Count("Listening for Interrupts Started"), 0);
    // The event was declared after the driver and would be destroyed before it. Releasing the
    // driver here means it does not outlive the event whose handle it keeps.
    usd.reset();
}

// A device without settings of its own (as installed, on any port) takes
// the buttons the driver settings enable: both, so a press fires.
TEST_F(ListenerTest, WithoutDeviceDataTheInstalledButtonsFire) {
    UsdRef usd;
    InitFake(usd); // no DeviceData key
    // Error 2 is what DeviceData::Load reports for an absent key. The message must not appear,
    // because the driver settings take its place.
    EXPECT_EQ(m_control->Count("CHalcyonUsd::Loading Device Data Failed - No Events will be fired "
                               ": Registry Read Error : 0x2"),
              0);
    Fake().Set(0x02, 0xD0);
    platform::Event event;
    Listen(usd, event);
    ASSERT_TRUE(WaitUntil([] { return ButtonReads(3); }));
    usd->SetNotificationHandle(nullptr);
    EXPECT_TRUE(event.IsSet());
}

// Loads the settings directly, without a device or thread. Each row writes one value, and the
// other columns show that the rest keep their defaults.
TEST_F(DriverTest, DeviceDataValuesAndRanges) {
    struct Case {
        const char* name;
        const char* text;
        uint32_t debounce;
        bool polling;
        uint32_t sleep;
        uint8_t mask;
    };
    constexpr uint32_t kSleep = scandev::ModuleState::kDefaultSleepTimeMs;
    // Values out of range fall back to the default: SleepTime takes 600000 to 3600000, both
    // included, so 599999 and 3600001 are ignored. A mask bit needs exactly the text "1"; "01" and
    // "2" leave it clear.
    const Case cases[] = {
        {"DebounceTime", "300", 5000, true, kSleep, 0},
        {"DebounceTime", "20000", 5000, true, kSleep, 0},
        {"DebounceTime", "500", 500, true, kSleep, 0},
        {"DebounceTime", "10000", 10000, true, kSleep, 0},
        {"DebounceTime", "0000000700", 5000, true, kSleep, 0}, // longer than the buffer
        {"Polling", "0", 5000, false, kSleep, 0},
        {"Polling", "2", 5000, true, kSleep, 0},
        {"SleepTime", "60000", 5000, true, kSleep, 0},
        {"SleepTime", "599999", 5000, true, kSleep, 0},
        {"SleepTime", "600000", 5000, true, 600000, 0},
        {"SleepTime", "3600000", 5000, true, 3600000, 0},
        {"SleepTime", "3600001", 5000, true, kSleep, 0},
        {"EventMask2", "1", 5000, true, kSleep, 0x02},
        {"EventMask4", "1", 5000, true, kSleep, 0x08},
        {"EventMask1", "01", 5000, true, kSleep, 0},
        {"EventMask1", "2", 5000, true, kSleep, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        platform::Registry::DeleteTree(platform::RegRoot::LocalMachine, kDataKey);
        SetDeviceData(c.name, c.text);
        DeviceData data;
        // The sleep time goes in with the default and Load replaces it only with an accepted
        // value, so it is set anew for each row.
        uint32_t sleep = kSleep, error = 0;
        ASSERT_TRUE(data.Load(kParamsKey, sleep, error));
        EXPECT_EQ(data.debounceMs, c.debounce);
        EXPECT_EQ(data.polling, c.polling);
        EXPECT_EQ(sleep, c.sleep);
        EXPECT_EQ(data.eventMask, c.mask);
        // A rejected value does not make the load fail; it is enough that the key exists.
        EXPECT_TRUE(data.loaded);
        EXPECT_EQ(data.events[0], GUID_ScanButtonEvent);
        EXPECT_EQ(data.events[1], GUID_CopyButtonEvent);
        EXPECT_EQ(data.events[2], GUID_NULL);
    }
    // A DWORD value is not a text: ignored.
    ASSERT_TRUE(platform::Registry::SetDword(platform::RegRoot::LocalMachine, kDataKey,
                                             "DebounceTime", 700));
    DeviceData data;
    uint32_t sleep = kSleep, error = 0;
    ASSERT_TRUE(data.Load(kParamsKey, sleep, error));
    EXPECT_EQ(data.debounceMs, 5000u);

    platform::Registry::DeleteTree(platform::RegRoot::LocalMachine, kDataKey);
    DeviceData none;
    // With the key gone Load returns false and leaves the object unloaded, so callers must check
    // the result before they use the settings.
    EXPECT_FALSE(none.Load(kParamsKey, sleep, error));
    EXPECT_EQ(error, 2u);
    EXPECT_FALSE(none.loaded);
    EXPECT_FALSE(none.Load(nullptr, sleep, error));
}

} // namespace
} // namespace stidriver_test
