// The driver against the chip simulator: directly, and through the whole
// stack (transport, still-image stand-in loading libscandev.so, "sim:" port).
#include "DriverFixture.h"

#include "platform/StillImage.h"
#include "scankit/sc.h"
#include "sim/Simulator.h"

namespace stidriver_test {
namespace {

using platform::S_OK;

// Both constants must name the same scenario, or the driver would open one simulator while the
// tests inspect another.
constexpr const char* kScenario = "lm9831";
constexpr const char* kSimPort = "sim:lm9831";

// Gives each test a reset simulator that records the frames it receives, and closes the transport
// before the base class cleans up.
class SimTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        m_sim = sim::Simulator::Instance(kScenario);
        ASSERT_NE(m_sim, nullptr);
        m_sim->Reset();
        m_sim->RecordFrames(true);
    }
    void TearDown() override {
        SC_Close();
        DriverTest::TearDown();
    }
    sim::Simulator* m_sim = nullptr;
};

// Checks single and bulk register access twice, by the values that arrive in the simulator and by
// the exact bytes sent.
TEST_F(SimTest, TransportRegisterTrafficArrivesByteExact) {
    setenv("SCANKIT_SIMULATOR", kScenario, 1);
    ASSERT_EQ(SC_Open(), 1);
    // Drops the traffic of opening, so that the frame count below covers only the three calls.
    m_sim->ClearFrames();

    ASSERT_EQ(SC_RegOut(0x2C, 0x3F), 1);
    uint8_t value = 0;
    ASSERT_EQ(SC_RegIn(0x2C, &value), 1);
    EXPECT_EQ(value, 0x3F);
    std::vector<uint8_t> run(100);
    for (size_t i = 0; i < run.size(); ++i)
        run[i] = static_cast<uint8_t>(0x80 + i);
    ASSERT_EQ(SC_BulkOut(0x10, run.data(), 100, 1), 1);
    EXPECT_EQ(m_sim->Register(0x10), 0x80);
    // The bulk write goes to rising registers: byte 60 lands at 0x10 + 60 = 0x4C and holds 0x80 +
    // 60 = 0xBC.
    EXPECT_EQ(m_sim->Register(0x4C), 0x80 + 60);

    // A block carries at most 60 data bytes here, so 100 bytes become 60 and 40, each behind its
    // own four-byte header. Both blocks travel in one transfer of 108 bytes, which is why three
    // frames are expected and not four.
    std::vector<uint8_t> packed = {0x02, 0x10, 0x00, 60};
    packed.insert(packed.end(), run.begin(), run.begin() + 60);
    packed.insert(packed.end(), {0x02, 0x4C, 0x00, 40});
    packed.insert(packed.end(), run.begin() + 60, run.end());
    const auto frames = m_sim->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], Frame({0x00, 0x2C, 0x00, 0x01, 0x3F}));
    EXPECT_EQ(frames[1], Frame({0x01, 0x2C, 0x00, 0x01}));
    EXPECT_EQ(frames[2], packed);
}

// Fails a transfer at two levels: on the device interface, to see the error code and log line, and
// through the transport, to see the reset that follows.
TEST_F(SimTest, FailedTransferGivesHresultErrorLineAndTransportReset) {
    setenv("SCANKIT_SIMULATOR", kScenario, 1);
    // The device as the still-image stand-in hands it out.
    platform::IStillImage* sti = nullptr;
    ASSERT_EQ(platform::StiCreateInstance(platform::STI_VERSION, &sti, nullptr), S_OK);
    uint32_t count = 0;
    void* list = nullptr;
    ASSERT_EQ(sti->GetDeviceList(0, 0, &count, &list), S_OK);
    platform::IStiDevice* dev = nullptr;
    auto* records = static_cast<platform::STI_DEVICE_INFORMATION*>(list);
    for (uint32_t i = 0; i < count && !dev; ++i) {
        if (std::u16string(records[i].pszPortName) == u"sim:lm9831")
            sti->CreateDevice(records[i].szDeviceInternalName, platform::STI_DEVICE_CREATE_DATA,
                              &dev, nullptr);
    }
    // The records lie in this list, so it may be freed only after the internal name has been used
    // to create the device.
    platform::StiFreeBuffer(list);
    ASSERT_NE(dev, nullptr);

    sim::Faults faults;
    faults.failAfterBytes = 0; // the next transfer fails
    m_sim->SetFaults(faults);
    ASSERT_EQ(dev->LockDevice(2000), S_OK);
    const uint8_t frame[5] = {0x00, 0x2C, 0x00, 0x01, 0x3F};
    // 0x8007001F is Win32 error 31 (0x1F) wrapped in an HRESULT.
    EXPECT_EQ(dev->RawWriteData(frame, 5, nullptr), static_cast<platform::HRESULT>(0x8007001F));
    dev->UnLockDevice();
    // The bytes are logged in hexadecimal without leading zeros, so 0x00 appears as 0 and 0x2C as
    // 2c.
    EXPECT_EQ(ErrorFileText(), "RawWriteData,len=5,data=0,2c,0,1,3f,err=8007001f\n");
    dev->Release();
    sti->Release();

    // The transport resets after a failed transfer: the driver's reset
    // reads the command register.
    ASSERT_EQ(SC_Open(), 1);
    // Set again only after opening, because the fault strikes the next transfer and that must be
    // the register write.
    m_sim->SetFaults(faults);
    m_sim->ClearFrames();
    EXPECT_EQ(SC_RegOut(0x2C, 0x3F), 0);
    const auto frames = m_sim->Frames();
    ASSERT_FALSE(frames.empty());
    // The failed write itself is not recorded, so the first frame is already the reset's read of
    // register 7.
    EXPECT_EQ(frames[0], Frame({0x01, 0x07, 0x00, 0x01}));
}

// Adds the virtual clock, so that debounce and sleep times pass without real waiting.
class SimDriverTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        platform::Clock::UseVirtual(0xFFFF0000u);
    }
};

TEST_F(SimDriverTest, PressedButtonsBecomeEvents) {
    const std::pair<uint8_t, platform::GUID> cases[] = {
        {0xD0, scandev::GUID_ScanButtonEvent},
        {0xE4, scandev::GUID_CopyButtonEvent},
        {0x00, platform::GUID_NULL},
    };
    // All four buttons are enabled, so 0x00 gives no event because two buttons match, not because
    // a mask is missing.
    for (const char* mask : {"EventMask1", "EventMask2", "EventMask3", "EventMask4"})
        SetDeviceData(mask, "1");
    for (const auto& [code, event] : cases) {
        SCOPED_TRACE(code);
        UsdRef usd;
        InitFake(usd, kSimPort);
        m_sim->PressButton(code);
        platform::Event signal;
        ASSERT_EQ(usd->SetNotificationHandle(&signal), S_OK);
        if (event != platform::GUID_NULL) {
            ASSERT_TRUE(signal.Wait(10000));
            platform::STINOTIFY notify{};
            ASSERT_EQ(usd->GetNotificationData(&notify), S_OK);
            EXPECT_EQ(notify.guidNotificationCode, event);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return m_control->Count("Reg2=0x0") >= 5; }));
            EXPECT_FALSE(signal.IsSet());
        }
        // Stopped before the signal goes out of scope, since the listener holds its address.
        usd->SetNotificationHandle(nullptr);
        m_sim->ReleaseButtons();
    }
}

TEST_F(SimDriverTest, LampsGoOffAfterTheSleepTime) {
    UsdRef usd;
    InitFake(usd, kSimPort);
    // Without the service nothing would switch the lamp off, and the test would only time out at
    // the end.
    ASSERT_TRUE(usd.impl()->RunsSleepService());
    auto* drv = usd.impl();
    // Lamp 1 on from count 1 to 0x3FFF, illumination mode on.
    for (const auto& [reg, value] : std::vector<std::pair<uint8_t, uint8_t>>{
             {0x2C, 0x00}, {0x2D, 0x01}, {0x2E, 0x3F}, {0x2F, 0xFF}, {0x29, 0x01}})
        ASSERT_EQ(drv->WriteDeviceRegister(reg, value), S_OK);
    ASSERT_TRUE(m_sim->LampOn());
    // The sleep time runs from the last activity, so this fixes the start just before the clock
    // jumps past it.
    ASSERT_EQ(usd->LockDevice(), S_OK); // activity now
    ASSERT_EQ(usd->UnLockDevice(), S_OK);
    platform::Clock::Advance(scandev::ModuleState::kDefaultSleepTimeMs + 10000);
    // The service waits for virtual time to pass; keep it moving.
    EXPECT_TRUE(WaitUntil([&] {
        // Each failed look moves the clock by one loop of the service, because a single jump could
        // leave it waiting for time that no longer passes.
        platform::Clock::Advance(scandev::SleepService::kLoopMs);
        return !m_sim->LampOn();
    }));
}

} // namespace
} // namespace stidriver_test
