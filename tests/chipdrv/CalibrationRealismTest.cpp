// The calibration against what a real scanner does wrong: dust on the white
// strip, a black level the offset range cannot reach, a lamp that never
// warms up. Scenarios derived from the realistic default "lm9831".
#include "chipdrv/CalibSupport.h"

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

constexpr Area kGlass{0.0f, 0.0f, 8.5f, 1.0f};

class CalibRealismTest : public CalibSimTest {
protected:
    // A scenario file of the test: `lines` after the realistic base.
    std::string Scenario(const std::string& name, const std::string& lines) {
        const std::string path = Ini(name + ".sim");
        WriteText(path, "base=lm9831\n" + lines);
        return path;
    }
    std::vector<double> Gains(const chipdrv::CLM9831& d, int c) const {
        std::vector<double> g(d.CurrentPlan().nScanPPL);
        for (uint32_t p = 0; p < d.CurrentPlan().nScanPPL; ++p)
            g[p] = calibtest::Entry(d.WhiteTable(c), p) / 16384.0;
        return g;
    }
};

// A speck of dust darkens a few lines of a few columns of the strip; the
// gains of those columns are those a clean strip gives, so the speck
// leaves no streak in the scans that follow.
TEST_F(CalibRealismTest, DustOnTheStripLeavesNoStreak) {
    const std::string dusty = Scenario("dusty", "dust=40\nseed=3\n");
    const std::string clean = Scenario("clean", "dust=0\nscratch=0\nseed=3\n");
    sim::Simulator& s = Use(dusty);
    // The strip's truth from home (0.70 in above the glass) on, 600 dpi:
    // the white scan is moved onto the darkest speck, so that its 40 lines
    // (the trailing colour row 16 lines behind the leading one) see it.
    constexpr int kRows = 180, kWidth = 5100;
    const auto truth = s.OpticalTruth(0.0, -0.70, 8.5, kRows / 600.0, 600, 600);
    ASSERT_EQ(truth.size(), size_t(kWidth) * kRows * 3);
    auto at = [&](int x, int y) {
        const uint8_t* p = &truth[(size_t(y) * kWidth + x) * 3];
        return std::min({p[0], p[1], p[2]});
    };
    int darkX = 0, darkY = 0;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (at(x, y) < at(darkX, darkY))
                darkX = x, darkY = y;
    ASSERT_LT(at(darkX, darkY), 200) << "the scenario puts dust on the strip";
    const int pos = std::max(0, darkY - 12);
    SetCalib("M40C.ini", {{"Pixel_WhiteCalibration_Pos", std::to_string(pos)}});
    std::vector<int> dustColumns;
    for (int x = 0; x < kWidth; ++x) {
        for (int y = std::max(0, pos - 16); y < std::min(kRows, pos + 40); ++y) {
            if (at(x, y) < 200) {
                dustColumns.push_back(x);
                break;
            }
        }
    }
    RecordProperty("dust_columns", int(dustColumns.size()));

    auto calibrate = [&](const std::string& scenario) {
        Use(scenario);
        auto& d = Connect();
        EXPECT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 600, kGlass)));
        EXPECT_EQ(d.RunCalibration(0), 1);
        std::vector<double> g[3];
        for (int c = 0; c < 3; ++c)
            g[c] = Gains(d, c);
        drv.reset();
        SC_Close();
        return std::array<std::vector<double>, 3>{g[0], g[1], g[2]};
    };
    const auto withDust = calibrate(dusty);
    const auto without = calibrate(clean);
    double worst = 0;
    for (int x : dustColumns) {
        for (int c = 0; c < 3; ++c) {
            const double d = withDust[c][size_t(x)] / without[c][size_t(x)] - 1.0;
            worst = std::max(worst, std::abs(d));
        }
    }
    // The two runs differ by their noise (about 0.5 % at worst); a gain
    // from all of a column's samples, dust included, is off by 1.7 % here.
    RecordProperty("worst_permille", int(worst * 1000));
    EXPECT_LT(worst, 0.01);
}

// A hot pixel among the masked pixels the offset search looks at: its
// spread puts the lowest black sample at 0 whatever the offset, so the
// search raises the offset to the end of the register's range (31), where
// that channel is finished: the search converges within its passes, with
// the window put back and the offsets stored, and the run goes on (its
// per-pixel black level removes what the offset could not).
TEST_F(CalibRealismTest, OffsetSearchAtTheEndOfItsRangeConverges) {
    sim::Simulator& s = Use(Scenario("hot", "hot_column=5\n"));
    auto& d = Connect();
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 600, kGlass)));
    const uint16_t dps = Reg16(d, reg::kDps), dpe = Reg16(d, reg::kDpe);
    const uint16_t xStart = Reg16(d, reg::kXStart);
    const uint8_t pause = d.GetRegisterShadow()[reg::kPauseLimit];
    std::vector<uint8_t> area(size_t(10) * d.CurrentPlan().nScanBPL);
    s.ClearFrames();
    EXPECT_EQ(d.CalibrateAdcOffset(area.data(), 10, 0, 1), 1);
    int scans = 0;
    for (const auto& f : s.Frames())
        scans += f.size() == 5 && f[1] == reg::kCommand && f[4] == reg::kCmdScan;
    EXPECT_GT(scans, 0);
    EXPECT_LE(scans, 64);
    int pinned = 0;
    for (int c = 0; c < 3; ++c)
        pinned += d.GetRegisterShadow()[reg::kAdcOffsetRed + c] == 31;
    EXPECT_GT(pinned, 0) << "a channel at the end of the range";
    EXPECT_EQ(Reg16(d, reg::kDps), dps);
    EXPECT_EQ(Reg16(d, reg::kDpe), dpe);
    EXPECT_EQ(Reg16(d, reg::kXStart), xStart);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kPauseLimit], +pause);
    const std::string ini = ReadText(State("M40C.ini")); // the written results
    EXPECT_NE(ini.find("ROffset=" + std::to_string(d.GetRegisterShadow()[reg::kAdcOffsetRed])),
              std::string::npos);
    EXPECT_EQ(d.RunCalibration(0), 1) << "and the run goes on";
}

// A lamp that never reports warm fails the run before the gain is
// measured; with the lamp well again the next run calibrates.
TEST_F(CalibRealismTest, LampNeverWarmFailsTheRun) {
    sim::Simulator& s = Use("lm9831");
    auto& d = Connect();
    DriverTestAccess::EnableLog(d);
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 600, kGlass)));
    sim::Faults f;
    f.lampNeverWarm = true;
    s.SetFaults(f);
    EXPECT_EQ(d.RunCalibration(0), 0);
    const std::string log = ReadText(State(chipdrv::kLogFileName));
    EXPECT_NE(log.find("the lamp does not warm up"), std::string::npos);
    EXPECT_EQ(log.find("CalibrateAdcGain"), std::string::npos) << "no gain from a cold lamp";
    EXPECT_NE(s.WrittenRegister(reg::kCommand), reg::kCmdScan);
    s.SetFaults(sim::Faults{});
    // The lamp warms up again.
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 600, kGlass)));
    ASSERT_EQ(d.RunCalibration(0), 1);
    const calibtest::Flatness flat = calibtest::Judge(Columns(d, StripScan(d, 32, true), false),
                                                      d.ReadCalibrationTargets().dwGreen / 64.0);
    // The columns the strip's scratch crosses in these lines stand out
    // (calibration sees past it, this plain scan does not): fewer than one
    // in 150 at the strip's level of 251.
    EXPECT_LE(flat.outliers, flat.columns / 150);
}

} // namespace
} // namespace chiptest
