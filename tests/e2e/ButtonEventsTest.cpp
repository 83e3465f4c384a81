// Button events as an event monitor gets them from the still-image
// service: the driver module polls the simulated button inputs and the
// service's device object hands the events out.
#include "e2e/StackFixture.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "request/ScanRequest.h"
#include "scankit/scandev.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

class ButtonEvents : public e2e::StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        const std::string data = std::string(platform::kStiDevicesKey) + "\\sim0\\DeviceData";
        for (const auto& [name, value] : DeviceSettings())
            ASSERT_TRUE(
                platform::Registry::SetString(platform::RegRoot::LocalMachine, data, name, value));
        ASSERT_TRUE(platform::Succeeded(
            platform::StiCreateInstance(platform::STI_VERSION, &m_sti, nullptr)));
        ASSERT_TRUE(platform::Succeeded(
            m_sti->CreateDevice(u"sim0", platform::STI_DEVICE_CREATE_DATA, &m_device, nullptr)));
    }
    void TearDown() override {
        if (m_device) {
            m_device->Subscribe(nullptr);
            m_device->Release();
        }
        if (m_sti)
            m_sti->Release();
        StackFixture::TearDown();
    }
    // The next event within tenths x 100 ms of real time (the listener
    // runs on the virtual clock, so its 500 ms polls take no real time).
    // A button still held is reported again by every poll until a poll sees
    // it released; on the virtual clock such a poll can come after the next
    // press, so the held button's repeats (`stale`) are passed over.
    platform::GUID WaitEvent(int tenths = 50, const platform::GUID& stale = platform::GUID_NULL) {
        platform::STINOTIFY n{};
        n.dwSize = sizeof n;
        for (int i = 0; i < tenths; ++i) {
            while (platform::Succeeded(m_device->GetLastNotificationData(&n))) {
                if (stale == platform::GUID_NULL || n.guidNotificationCode != stale)
                    return n.guidNotificationCode;
            }
            m_event.Wait(100);
            m_event.Reset();
        }
        return platform::GUID_NULL;
    }
    // Button 1, then button 2: each reaches the subscriber.
    void ExpectBothButtons() {
        m_sim->PressButton(0xD0); // button 1
        EXPECT_EQ(scandev::GUID_ScanButtonEvent, WaitEvent());
        m_sim->ReleaseButtons();
        m_sim->PressButton(0xC8); // button 2
        EXPECT_EQ(scandev::GUID_CopyButtonEvent, WaitEvent(50, scandev::GUID_ScanButtonEvent));
        m_sim->ReleaseButtons();
    }
    // The device's own button settings: both buttons, as "scankit buttons
    // --enable" writes them.
    virtual std::vector<std::pair<const char*, const char*>> DeviceSettings() const {
        return {{"EventMask1", "1"}, {"EventMask2", "1"}};
    }
    platform::IStillImage* m_sti = nullptr;
    platform::IStiDevice* m_device = nullptr;
    platform::Event m_event;
};

// A scanner as installed: no settings of its own (it is named by its port).
class InstalledButtons : public ButtonEvents {
    std::vector<std::pair<const char*, const char*>> DeviceSettings() const override { return {}; }
};

// A scanner whose own settings enable the copy button only.
class OwnButtonSettings : public ButtonEvents {
    std::vector<std::pair<const char*, const char*>> DeviceSettings() const override {
        return {{"EventMask2", "1"}};
    }
};

} // namespace

// The installation's default in the driver settings enables both buttons
// of a scanner without settings of its own, on whatever port it is.
TEST_F(InstalledButtons, BothButtonsWithoutSettingsOfTheDevice) {
    ASSERT_TRUE(platform::Succeeded(m_device->Subscribe(&m_event)));
    ExpectBothButtons();
}

// A device's own settings win over the default: the scan button it leaves
// off is not reported.
TEST_F(OwnButtonSettings, WinOverTheDefault) {
    ASSERT_TRUE(platform::Succeeded(m_device->Subscribe(&m_event)));
    m_sim->PressButton(0xD0); // button 1
    EXPECT_EQ(platform::GUID_NULL, WaitEvent(10));
    m_sim->ReleaseButtons();
    m_sim->PressButton(0xC8); // button 2
    EXPECT_EQ(scandev::GUID_CopyButtonEvent, WaitEvent());
    m_sim->ReleaseButtons();
}

TEST_F(ButtonEvents, EachPressReachesTheSubscriber) {
    ASSERT_TRUE(platform::Succeeded(m_device->Subscribe(&m_event)));
    platform::STINOTIFY n{};
    EXPECT_FALSE(platform::Succeeded(m_device->GetLastNotificationData(&n))); // nothing yet
    ExpectBothButtons();
    // Unsubscribed: presses are no longer reported.
    ASSERT_TRUE(platform::Succeeded(m_device->Subscribe(nullptr)));
    m_sim->PressButton(0xD0);
    EXPECT_EQ(platform::GUID_NULL, WaitEvent(5));
}

// The front ends' button call: the held button as the front panel shows
// it, each of both codes of a button, none while released or while two
// buttons share a code; no answer without a connection.
class HeldButton : public e2e::StackFixture {};

TEST_F(HeldButton, TheHeldButtonThroughTheHardwareInterface) {
    int32_t button = 42;
    EXPECT_EQ(SH_GetHeldButton(&button), 0);
    EXPECT_EQ(button, 42);
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(SH_GetHeldButton(nullptr), 0);
    const struct {
        uint8_t code;
        int button;
    } cases[] = {{0xD0, 0}, {0xE8, 0}, {0xC8, 1}, {0xE4, 1}, {0xC4, 2}, {0xC2, 3}, {0x00, -1}};
    for (const auto& c : cases) {
        m_sim->PressButton(c.code);
        EXPECT_EQ(SH_GetHeldButton(&button), 1);
        EXPECT_EQ(button, c.button) << "code " << int(c.code);
    }
    m_sim->ReleaseButtons();
    EXPECT_EQ(SH_GetHeldButton(&button), 1);
    EXPECT_EQ(button, -1);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// The request layer's capabilities of a connected scanner come from the
// model's settings: the LM9832 model allows 2400 dpi and 16 bits, the
// LM9831 model 1200 dpi and 8 bits (data/M50C.ini, data/M40C.ini).
TEST_F(HeldButton, CapabilitiesOfTheConnectedModel) {
    const struct {
        const char* scenario;
        int maxDpi;
        bool has16Bit;
    } cases[] = {{"lm9831", 1200, false}, {"lm9832", 2400, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        UseScenario(c.scenario);
        void* port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr);
        request::Capabilities caps;
        ASSERT_TRUE(request::Capabilities::Read(caps));
        EXPECT_EQ(caps.minDpi, 50);
        EXPECT_EQ(caps.maxDpi, c.maxDpi);
        EXPECT_EQ(caps.previewDpi, 50);
        EXPECT_EQ(caps.has16Bit, c.has16Bit);
        EXPECT_EQ(caps.Resolutions().back(), c.maxDpi);
        EXPECT_GT(caps.BedWidth(), 8.0);
        request::Request q;
        q.resolution = c.maxDpi;
        EXPECT_TRUE(request::Resolve(q, caps).Ok());
        EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    }
}
