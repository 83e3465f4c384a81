// The calibration run against the simulated scanner, through the whole
// data path. Its results are judged by what the calibrated chip then
// delivers: a scan of the white strip made with the driver's own engine
// primitives through the chip's dark and white memories, as a scan start
// sends them.
#include "chipdrv/CalibSupport.h"

#include <algorithm>
#include <vector>

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

constexpr Area kGlass{0.0f, 0.0f, 8.5f, 1.0f};
constexpr uint32_t kLines = 32;

double Spread(const calibtest::ColumnMeans& cm) {
    double lo = 1e9, hi = -1e9;
    for (int c = 0; c < 3; ++c) {
        for (double m : cm.mean[c]) {
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
    }
    return hi - lo;
}

double Mean(const calibtest::ColumnMeans& cm) {
    double sum = 0;
    size_t n = 0;
    for (int c = 0; c < 3; ++c) {
        for (double m : cm.mean[c]) {
            sum += m;
            ++n;
        }
    }
    return n ? sum / n : 0.0;
}

struct ChipCase {
    const char* name;
    const char* scenario;
    bool lm9832;
    int32_t outDepth; // 1 and 2: 14-bit samples
    int16_t imageType = chipdrv::kImageColor;
    const char* colorMode = "0"; // 1: line-rate colour, three runs a line
    // 600 dpi: the white scan's 40 lines keep the middle 20 samples of
    // every column; 150 dpi: 12 lines, the brightest 8 but two.
    int16_t dpi = 600;
};

void PrintTo(const ChipCase& c, std::ostream* os) {
    *os << c.name;
}

class CalibratesTest : public CalibSimTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(CalibratesTest, WhiteStripComesOutFlatAndBlackAtZero) {
    const ChipCase& c = GetParam();
    Use(c.scenario);
    calibtest::EditIni(Ini(c.lm9832 ? "M50C.ini" : "M40C.ini"), "Misc Timing",
                       {{"Color_Mode", c.colorMode}});
    chipdrv::CLM9831& d = c.lm9832 ? Connect<chipdrv::CLM9832>() : Connect();
    d.SetImageOutDepth(c.outDepth);
    const bool wide = c.outDepth != 0;
    const auto request = Request(c.imageType, c.dpi, kGlass);
    ASSERT_TRUE(Prepare(d, request));
    ASSERT_EQ(!!(d.GetRegisterShadow()[reg::kDataMode] & reg::kDataMode16Bit), wide);

    // Before: the sensor's spread, lamp fall-off and the colours' own
    // levels make the strip anything but flat.
    const double uncalibrated = Spread(Columns(d, StripScan(d, kLines, false), wide));
    EXPECT_GT(uncalibrated, 10.0);

    ASSERT_TRUE(Prepare(d, request));
    ASSERT_EQ(d.RunCalibration(0), 1);
    // The white level the shading aims at: the target (14-bit) in 8-bit
    // levels.
    const double target = d.ReadCalibrationTargets().dwGreen / 64.0;
    const calibtest::Flatness f =
        calibtest::Judge(Columns(d, StripScan(d, kLines, true), wide), target);
    // Hot and dead pixels (and dust where the check scan looks) are all
    // that may stray.
    RecordProperty("outlier_columns", int(f.outliers));
    EXPECT_LE(f.outliers, f.columns / 200);
    EXPECT_NEAR(f.median, target, 0.5) << "the strip's level";
    // The same memories with the uncalibrated chip's registers are not.
    ASSERT_GT(uncalibrated, 10 * (f.hi - f.lo));

    // Black: the offset search leaves the raw black just above zero, the
    // dark memory takes it off.
    const double raw = Mean(Columns(d, StripScan(d, kLines, false, false), wide));
    // (Over the glass the pixels' own dark levels spread around the masked
    // pixels' the search looked at.)
    EXPECT_GT(raw, 0.0);
    EXPECT_LT(raw, 8.0);
    EXPECT_LE(Mean(Columns(d, StripScan(d, kLines, true, false), wide)), 0.5);
}

// Each colour has a white target of its own: with three different ones
// the calibrated strip comes out at each colour's own level (a target
// read from another colour's key puts that colour 3 to 4 levels off).
TEST_F(CalibSimTest, EachColourReachesItsOwnWhiteTarget) {
    Use("lm9831");
    SetCalib("M40C.ini",
             {{"red_Target", "14400"}, {"green_Target", "15360"}, {"blue_Target", "16000"}});
    chipdrv::CLM9831& d = Connect();
    const auto request = Request(chipdrv::kImageColor, 600, kGlass);
    ASSERT_TRUE(Prepare(d, request));
    ASSERT_EQ(d.RunCalibration(0), 1);
    const calibtest::ColumnMeans cm = Columns(d, StripScan(d, kLines, true), false);
    const double target[3] = {14400 / 64.0, 15360 / 64.0, 16000 / 64.0}; // 225, 240, 250
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("colour " + std::to_string(c));
        calibtest::ColumnMeans one;
        one.mean[0] = cm.mean[c];
        const calibtest::Flatness f = calibtest::Judge(one, target[c]);
        ASSERT_GT(f.columns, 0u);
        // Hot and dead pixels stray, more of them in one colour than in
        // the three together of the strip test.
        EXPECT_LE(f.outliers, f.columns / 100);
        std::vector<double> sorted = cm.mean[c];
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        EXPECT_NEAR(sorted[sorted.size() / 2], target[c], 0.5) << "the median column";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, CalibratesTest,
    ::testing::Values(ChipCase{"LM9831", "lm9831", false, 0},
                      ChipCase{"LM9832_8bit", "lm9832", true, 0},
                      ChipCase{"LM9832_14bit_as_16", "lm9832", true, 1},
                      ChipCase{"LM9832_14bit_to_8", "lm9832", true, 2},
                      ChipCase{"LM9831_gray", "lm9831", false, 0, chipdrv::kImageGray},
                      ChipCase{"LM9832_gray_14bit", "lm9832", true, 1, chipdrv::kImageGray},
                      ChipCase{"LM9831_line_rate", "lm9831", false, 0, chipdrv::kImageColor, "1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace chiptest
