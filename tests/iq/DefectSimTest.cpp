// Each defect the simulator injects, at known sizes, read by the
// measurement made for it on a scan of the simulated scanner: a table of
// defect x size -> expected reading, the size 0 row being the clean scan.
#include "IqSimFixture.h"
#include "scankit/iq.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using iq_test::Rgb;

class IqDefectTest : public iq_test::IqSimFixture {};

std::string Keys(const char* format, double a, double b = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

TEST_F(IqDefectTest, MisplacedColourRowReadsAsItsOffset) {
    // A row misplaced by n optical lines (600 per inch) along the travel
    // sees the document n lines further on: its image lies n / 4 pixel
    // higher at 150 dpi.
    const double offsets[][2] = {{0, 0}, {1, -0.5}, {2, 1}, {-3, 0}, {0, 2.5}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(::testing::Message() << "red " << o[0] << " blue " << o[1]);
        ASSERT_NO_FATAL_FAILURE(
            Connect(Keys("red_row_offset=%.3f\nblue_row_offset=%.3f\n", o[0], o[1])));
        IQ_ColorRegistration r{};
        ASSERT_EQ(1,
                  IQ_MeasureColorRegistration(ScanToBmp(150, 4.6f, 6.2f, 7.8f, 9.3f).c_str(), &r));
        EXPECT_NEAR(-o[0] / 4, r.redAlong, 0.03);
        EXPECT_NEAR(-o[1] / 4, r.blueAlong, 0.03);
        EXPECT_NEAR(0.0, r.redAcross, 0.03);
        EXPECT_NEAR(0.0, r.blueAcross, 0.03);
    }
}

TEST_F(IqDefectTest, FlareReadsAsTheOpticsSpreadIt) {
    // The flare target, 2 inches tall so that both windows have a uniform
    // surround well beyond the flare's reach. The document's two windows
    // are alike: every difference between them is flare.
    const Rgb doc = iq_test::FlareTarget(600, 12.0, 210.0);
    UseDocument(doc, 300, 0.5);
    const float area[4] = {0.0f, 1.5f, 8.5f, 1.8f};
    double clean = 0;
    for (double k : {0.0, 0.02, 0.05, 0.1}) {
        SCOPED_TRACE(k);
        ASSERT_NO_FATAL_FAILURE(Connect(Keys("flare=%.3f\n", k)));
        double darkO[3], brightO[3], dark[3], bright[3];
        ASSERT_EQ(1,
                  IQ_CalcFlareError(OpticalToBmp(300, area[0], area[1], area[2], area[3]).c_str(),
                                    0, 300, darkO, brightO));
        ASSERT_EQ(1, IQ_CalcFlareError(ScanToBmp(300, area[0], area[1], area[2], area[3]).c_str(),
                                       0, 300, dark, bright));
        for (int32_t c = 0; c < 3; ++c) {
            // The scan reads what the optics did to the target.
            EXPECT_NEAR(darkO[c], dark[c], 0.008);
            EXPECT_NEAR(brightO[c], bright[c], 0.008);
        }
        // The veil grows with the flare: over half of the spread share
        // reaches the window in the bright surround; none without flare.
        if (k == 0)
            clean = dark[1];
        EXPECT_NEAR(0.0, clean, 0.003);
        if (k > 0) {
            EXPECT_GT(darkO[1], 0.5 * k);
            EXPECT_GT(dark[1], clean + 0.4 * k);
            EXPECT_LT(bright[1], -0.4 * k);
        }
    }
}

TEST_F(IqDefectTest, DeadAndHotColumnsReadAsStreaks) {
    // At 600 dpi every image column is one sensor pixel: pixel 3760 is
    // column 180 of a scan from 5.8 inches (the glass starts at pixel 100).
    // Paper above the chart's black patch, then the patch: a dead pixel
    // shows against the paper, a hot one in the dark band.
    struct Case {
        const char* keys;
        bool dead, hot;
    } cases[] = {{"", false, false},
                 {"dead_column=3760\n", true, false},
                 {"hot_column=3760\n", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Connect(c.keys));
        double res[4] = {0, 0, 3.0, 0};
        int32_t pos[4] = {0, 0, 0, 0};
        int16_t counts[4] = {0, 0, 0, 0};
        ASSERT_EQ(1, IQ_CalcAbruptStreaks(600, ScanToBmp(600, 5.8f, 6.2f, 6.5f, 7.0f).c_str(), res,
                                          pos, counts));
        // The column's 2-pixel group is compared from two groups before it
        // (columns 176-177) or against two groups after it.
        auto atStreak = [](int32_t p) { return p == 176 || p == 180; };
        if (c.dead) {
            EXPECT_GT(res[0], 10.0);
            EXPECT_TRUE(atStreak(pos[0])) << pos[0];
        }
        if (c.hot) {
            EXPECT_GT(res[2], 10.0);
            EXPECT_TRUE(atStreak(pos[2])) << pos[2];
            EXPECT_EQ(72, counts[2]) << "on every line of the 0.12-inch band";
        }
        if (!c.dead && !c.hot) {
            EXPECT_LT(res[0], 0.6);
            EXPECT_LT(res[2], 3.0);
            EXPECT_LT(counts[2], 36);
        }
    }
}

} // namespace
