// The transfer-rate measurement against the simulated scanner on the
// virtual clock, and its use by the clock-divider choice.
#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/ScanComputeSupport.h"
#include "sim/Simulator.h"

#include <cmath>

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

class TransferRateSimTest : public DriverEnv {
protected:
    void SetUp() override {
        DriverEnv::SetUp();
        SC_ClearSTIHandle();
        for (const char* f : {"qddrv.ini", "M40C.ini"})
            std::filesystem::copy_file(std::string(SCANKIT_BUILD_LIB_DIR) + "/" + f, Ini(f));
        // The exact chip rate below is arithmetic on the line timing: the
        // exact scenario, where no USB-rate limit caps the stream.
        setenv("SCANKIT_SIMULATOR", "ideal", 1);
        m_sim = sim::Simulator::Instance("ideal");
        ASSERT_NE(m_sim, nullptr);
        m_sim->Reset();
        m_sim->RecordFrames(true);
    }
    void TearDown() override {
        drv.reset();
        SC_Close();
        unsetenv("SCANKIT_SIMULATOR");
        DriverEnv::TearDown();
    }
    chipdrv::CLM9831& Connect(const std::string& rate) {
        std::string text = ReadText(std::string(SCANKIT_BUILD_LIB_DIR) + "/M40C.ini");
        const std::string key = "USB_TransferRate=1000000";
        const size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos);
        text.replace(at, key.size(), "USB_TransferRate=" + rate);
        WriteText(Ini("M40C.ini"), text);
        drv.reset();
        drv = std::make_unique<chipdrv::CLM9831>(Ini("qddrv.ini").c_str());
        EXPECT_EQ(drv->ConnectScanner(0), 1);
        m_sim->ClearFrames();
        return *drv;
    }

    sim::Simulator* m_sim = nullptr;
    std::unique_ptr<chipdrv::CLM9831> drv;
};

// Gray 600 dpi over the whole glass: 5100 pixels, chip lines of 5100 + 2
// bytes, line length 5420. The measurement runs at the divider
// ceil(6 / HDiv 1) = 6, where the chip streams 48e6 x 5102 / (5420 x 6 x 8)
// = 941,328 bytes per second; the simulator delivers them as its lines
// complete, and the read lasts a virtual second.
constexpr double kChipRate = 941328.0;
constexpr Area kGlass{0.0f, 0.0f, 8.5f, 1.0f};

TEST_F(TransferRateSimTest, MeasuredRateFeedsTheDividerChoice) {
    auto& d = Connect("-500000");
    imgtk::CDib dib;
    const auto gray600 = Request(chipdrv::kImageGray, 600, kGlass);
    const uint32_t t0 = platform::Clock::TickCount();
    ASSERT_EQ(d.CalcScanInfo(gray600, &dib, 0), 1);
    EXPECT_GE(platform::Clock::TickCount() - t0, 1000u) << "the read lasts a virtual second";
    EXPECT_FALSE(m_sim->Frames().empty()) << "the measurement scanned";
    EXPECT_EQ(m_sim->Register(reg::kCommand), 0) << "and stopped the chip";
    EXPECT_EQ(m_sim->CarriagePosition(), 0) << "without moving the carriage";
    const double measured = d.CurrentPlan().nXferRate;
    EXPECT_NEAR(measured, kChipRate, 0.05 * kChipRate);
    EXPECT_NE(d.GetRegisterShadow()[reg::kMotorControl] & reg::kMotorEnable, 0);

    // Bounds of this scan: LB = 4.0, UB = 8.5 (one channel, 4 and 8 ms); the
    // link bound sits between them, so the divider is the link's:
    // ceil(2 x 5100 x 48e6 / (rate x 5420 x 8)) / 2.
    const double link = std::ceil(2.0 * 5100 * 48e6 / (measured * 5420 * 8)) / 2;
    // 6.0 and 6.5 at HDiv 1 already give the sensor's product of 6: no ITA.
    EXPECT_EQ(d.CurrentPlan().dMclkDiv, link);
    EXPECT_EQ(d.CurrentPlan().nITA, 0);
    EXPECT_GE(link, 6.0);
    EXPECT_LE(link, 6.5);
    EXPECT_EQ(d.GetRegisterShadow()[reg::kMclkDivider], static_cast<uint8_t>((link - 1) * 2));
    const auto image = std::vector<uint8_t>(d.GetRegisterShadow(), d.GetRegisterShadow() + 128);

    // The same scan again, or with only threshold or channel changed, does
    // not measure again and computes the same image.
    auto same = gray600;
    for (int step = 0; step < 3; ++step) {
        if (step == 1)
            same.byThreshold = 10;
        if (step == 2)
            same.nImageChannel = chipdrv::kChannelRed;
        m_sim->ClearFrames();
        ASSERT_EQ(d.CalcScanInfo(same, &dib, 0), 1);
        EXPECT_TRUE(m_sim->Frames().empty()) << step;
        EXPECT_EQ(d.CurrentPlan().nXferRate, static_cast<uint32_t>(measured));
        EXPECT_EQ(d.CurrentPlan().dMclkDiv, link);
        // Only the channel's bits of 0x26 follow the channel.
        if (step < 2) {
            EXPECT_EQ(std::vector<uint8_t>(d.GetRegisterShadow(), d.GetRegisterShadow() + 128),
                      image);
        }
    }

    // A new resolution measures again.
    m_sim->ClearFrames();
    ASSERT_EQ(d.CalcScanInfo(Request(chipdrv::kImageGray, 400, kGlass), &dib, 0), 1);
    EXPECT_FALSE(m_sim->Frames().empty());

    // A configured link of half that rate doubles the link bound (12 or
    // 13) beyond UB1: the divider becomes 8.5.
    auto& slow = Connect(std::to_string(static_cast<uint32_t>(measured / 2)));
    ASSERT_EQ(slow.CalcScanInfo(gray600, &dib, 0), 1);
    EXPECT_TRUE(m_sim->Frames().empty()) << "a configured rate measures nothing";
    EXPECT_EQ(slow.CurrentPlan().dMclkDiv, 8.5);
}

TEST_F(TransferRateSimTest, ChipWithoutDataKeepsTheConfiguredMagnitude) {
    auto& d = Connect("-500000");
    DriverTestAccess::EnableLog(d);
    sim::Faults f;
    f.noDataEver = true;
    m_sim->SetFaults(f);
    imgtk::CDib dib;
    ASSERT_EQ(d.CalcScanInfo(Request(chipdrv::kImageGray, 600, kGlass), &dib, 0), 1);
    EXPECT_EQ(d.CurrentPlan().nXferRate, 500000u);
    const std::string log = ReadText(State("LM9831Log.txt"));
    EXPECT_NE(log.find("CLM9831::ComputeTransferRate(), data is not available!"),
              std::string::npos);
    EXPECT_EQ(log.find("transfer rate ="), std::string::npos);
    m_sim->SetFaults(sim::Faults{});
}

} // namespace
} // namespace chiptest
