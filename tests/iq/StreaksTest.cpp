// Lightness, the step search and the streak measurements on strips with
// dead and hot columns (and rows) of known level.
#include "IqTestSupport.h"
#include "iq/StepSearch.h"
#include "scankit/iq.h"

#include <gtest/gtest.h>

namespace {

using iq_test::Rgb;
using iq_test::TempDir;

// With noise the two comparisons that hold the streak's group (the group
// two before it against it, it against the group two after) differ a
// little; either is the streak's position.
::testing::AssertionResult EitherSide(int32_t pos, int32_t before, int32_t d) {
    if (pos == before || pos == before + 2 * d)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << pos << " is neither " << before << " nor " << before + 2 * d;
}

double Gray(int32_t v) {
    return iq::Lightness(v, v, v);
}

TEST(Lightness, LinearBelowThresholdCubeRootAbove) {
    // Level 2 gives Y = 0.784, below the 0.8856 threshold: the linear part
    // (the cube root would give 7.0474).
    EXPECT_NEAR(7.084705882, Gray(2), 1e-8);
    EXPECT_NEAR(10.382645827, Gray(3), 1e-8);
    EXPECT_NEAR(100.0, Gray(255), 1e-2);
    EXPECT_DOUBLE_EQ(0.0, Gray(0));
    // The weights: green counts most, blue least.
    EXPECT_GT(iq::Lightness(0, 100, 0), iq::Lightness(100, 0, 0));
    EXPECT_GT(iq::Lightness(100, 0, 0), iq::Lightness(0, 0, 100));
}

TEST(StepSearch, ComparesEachGroupWithTheOneTwoFurtherOn) {
    // Groups of 2: 10, 10, 30, 10, 10 (one value left over).
    const std::vector<double> p = {10, 10, 10, 10, 30, 30, 10, 10, 10, 10, 99};
    double res = -1;
    int32_t pos = -7;
    iq::LargestStep(p, 2, &res, &pos);
    EXPECT_DOUBLE_EQ(20.0, res);
    EXPECT_EQ(0, pos); // |A0 - A2| is the first of the equal maxima
    // No step above 0: the result is 0 and the position is left alone.
    const std::vector<double> flat(40, 55.0);
    pos = 123;
    iq::LargestStep(flat, 20, &res, &pos);
    EXPECT_DOUBLE_EQ(0.0, res);
    EXPECT_EQ(123, pos);

    std::vector<double> acc(p.size(), 0.0);
    std::vector<uint32_t> counts(p.size(), 0);
    iq::AccumulateSteps(p, 2, 19.0, acc, counts);
    iq::AccumulateSteps(p, 2, 20.0, acc, counts); // strictly above only
    EXPECT_DOUBLE_EQ(40.0, acc[0]);
    EXPECT_EQ(1u, counts[0]);
    EXPECT_DOUBLE_EQ(0.0, acc[2]);
    EXPECT_EQ(1u, counts[4]);
}

// 100 dpi strip 4 inches wide: bright (200) lines 0-29, dark (20) lines
// 30-59, gray noise of +-2 levels, and a streak column of the given level
// at x = 200 (-1: none).
std::string Strip(const TempDir& dir, int32_t streak, int32_t darkStreak, bool darkBand = true) {
    Rgb img(400, 60);
    img.Draw([&](int32_t x, int32_t y, int32_t) {
        const bool dark = darkBand && y >= 30;
        if (x == 200 && streak >= 0)
            return double(dark ? darkStreak : streak);
        return dark ? 20.0 : 200.0;
    });
    img.Noise(2, 7);
    const std::string path = dir.File("strip.bmp");
    img.Save(path, 100);
    return path;
}

struct StreakCase {
    const char* name;
    int32_t bright; // streak level in the bright part (-1: no streak)
    int32_t dark;   // in the dark band
};

TEST(AbruptStreaks, StreakColumnReadsItsLightnessStep) {
    const StreakCase cases[] = {
        {"dead column", 4, 4}, // a dead pixel still reads its dark level
        {"weak column", 150, 20},
        {"hot column", 250, 250},
        {"slightly hot in the dark", 200, 60},
    };
    TempDir dir;
    // Clean strip first: the bound every defect reading must clear.
    double clean[4] = {0, 0, 2.0, 0};
    int32_t pos[4] = {0, 0, 0, 0};
    int16_t counts[4] = {0, 0, 0, 0};
    ASSERT_EQ(1, IQ_CalcAbruptStreaks(100, Strip(dir, -1, -1).c_str(), clean, pos, counts));
    EXPECT_LT(clean[0], 0.8);
    EXPECT_LT(clean[1], 0.3);
    EXPECT_LT(clean[2], 1.2);
    EXPECT_LT(counts[2], 6) << "noise alone rarely passes the threshold";

    for (const StreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        double res[4] = {0, 0, 2.0, 0};
        ASSERT_EQ(
            1, IQ_CalcAbruptStreaks(100, Strip(dir, c.bright, c.dark).c_str(), res, pos, counts));
        // Top band: the 2-column group holding the streak against a clean
        // group; the reported column starts the first compared group.
        const double top = std::fabs(Gray(200) - Gray(c.bright));
        if (top > 0) {
            EXPECT_NEAR(top / 2, res[0], 0.5);
            EXPECT_NEAR(top / 20, res[1], 0.3);
            EXPECT_TRUE(EitherSide(pos[0], 4 + 192, 2));
            EXPECT_TRUE(EitherSide(pos[1], 4 + 140, 20));
        }
        // Dark band, 12 lines from line 30: every line exceeds.
        const double band = std::fabs(Gray(20) - Gray(c.dark));
        if (band > 0) {
            EXPECT_NEAR(band / 2, res[2], 0.6);
            EXPECT_TRUE(EitherSide(pos[2], 4 + 192, 2));
            EXPECT_EQ(12, counts[2]);
            if (band / 20 > 2.5) {
                EXPECT_NEAR(band / 20, res[3], 0.3);
                EXPECT_EQ(12, counts[3]);
                EXPECT_TRUE(EitherSide(pos[3], 4 + 140, 20));
            }
        }
    }
}

TEST(AbruptStreaks, UniformImageAndMissingDarkBand) {
    TempDir dir;
    Rgb flat(300, 60);
    flat.Fill(90, 90, 90);
    flat.Save(dir.File("flat.bmp"), 100);
    double res[4] = {1, 1, 0.5, 1};
    int32_t pos[4] = {0, 0, 9, 9};
    int16_t counts[4] = {9, 9, 9, 9};
    ASSERT_EQ(1, IQ_CalcAbruptStreaks(100, dir.File("flat.bmp").c_str(), res, pos, counts));
    EXPECT_EQ(0.0, res[0]);
    EXPECT_EQ(0.0, res[1]);
    // No line is dark: no band.
    EXPECT_EQ(0.0, res[2]);
    EXPECT_EQ(0.0, res[3]);
    EXPECT_EQ(0, pos[2]);
    EXPECT_EQ(0, pos[3]);
    EXPECT_EQ(0, counts[2]);
    EXPECT_EQ(0, counts[3]);
    EXPECT_EQ(9, counts[0]) << "counts[0] is not written";

    // Bright for 0.33 inch from 0.15 inch on, dark only after that: the
    // search ends before the dark lines.
    Rgb late(300, 80);
    late.Draw([](int32_t, int32_t y, int32_t) { return y >= 15 + 33 ? 10.0 : 200.0; });
    late.Save(dir.File("late.bmp"), 100);
    res[2] = 0.5;
    ASSERT_EQ(1, IQ_CalcAbruptStreaks(100, dir.File("late.bmp").c_str(), res, pos, counts));
    EXPECT_EQ(0.0, res[2]);
    EXPECT_EQ(0, counts[2]);
}

TEST(AbruptStreaksV, StreakRowReadsItsStep) {
    TempDir dir;
    for (int32_t level : {-1, 0, 120, 255}) {
        SCOPED_TRACE(level);
        Rgb img(120, 90);
        img.Draw([&](int32_t, int32_t y, int32_t) {
            return y == 30 && level >= 0 ? double(level) : 200.0;
        });
        img.Noise(2, 3);
        img.Save(dir.File("rows.bmp"), 100);
        double res[2] = {-1, -1};
        int32_t pos[2] = {0, 0};
        ASSERT_EQ(1, IQ_CalcAbruptStreaksV(0, dir.File("rows.bmp").c_str(), res, pos));
        if (level < 0) {
            EXPECT_LT(res[0], 0.3);
            EXPECT_LT(res[1], 0.1);
            continue;
        }
        const double step = Gray(200) - Gray(level);
        EXPECT_NEAR(std::fabs(step) / 2, res[0], 0.3);
        EXPECT_NEAR(std::fabs(step) / 20, res[1], 0.1);
        EXPECT_TRUE(EitherSide(pos[0], 26, 2)); // row 30 is in group 15
        EXPECT_EQ(20, pos[1]); // group 1 (rows 20-39) against group 3; nothing before it
    }
}

} // namespace
