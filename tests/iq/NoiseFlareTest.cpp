// Correlated noise and flare on synthetic strips with known column
// offsets and known veiling light.
#include "IqTestSupport.h"
#include "scankit/iq.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using iq_test::Rgb;
using iq_test::TempDir;

const int32_t kLow[3] = {60, 60, 60};
const int32_t kHigh[3] = {200, 200, 200};

// A square N x N gray patch shaded from level 100 up by one level per
// column (the fitted line takes shading out), one column offset by `offset` levels in green only,
// and noise of +-`noise` levels.
std::string NoisePatch(const TempDir& dir, int32_t n, double offset, int32_t noise) {
    Rgb img(n, n);
    img.Draw([&](int32_t x, int32_t, int32_t c) {
        return 100.0 + x + (x == n / 3 && c == 1 ? offset : 0.0);
    });
    if (noise)
        img.Noise(noise, 5);
    const std::string path = dir.File("noise.bmp");
    img.Save(path, 300);
    return path;
}

TEST(CorrNoise, ColumnOffsetReadsAsItsDeviation) {
    TempDir dir;
    const double offsets[] = {0.0, 3.0, -4.0, 8.0};
    for (double off : offsets) {
        SCOPED_TRACE(off);
        double hi[3], lo[3];
        ASSERT_EQ(1, IQ_CalcCorrNoise(1, NoisePatch(dir, 96, off, 2).c_str(), kLow, kHigh, hi, lo));
        // Column means of 96 samples of +-2 noise scatter by about 0.15; an
        // offset column pulls the line by offset / 96: the clean bound.
        for (int32_t c : {0, 2}) {
            EXPECT_LT(hi[c], 0.6);
            EXPECT_GT(lo[c], -0.6);
        }
        if (off > 0) {
            EXPECT_NEAR(off, hi[1], 0.8);
            EXPECT_GT(lo[1], -0.8);
        } else if (off < 0) {
            EXPECT_NEAR(off, lo[1], 0.8);
            EXPECT_LT(hi[1], 0.8);
        } else {
            EXPECT_LT(hi[1], 0.8);
        }
    }
    // Profiles along rows do not see a column offset.
    double hi[3], lo[3];
    ASSERT_EQ(1, IQ_CalcCorrNoise(0, NoisePatch(dir, 96, 8.0, 2).c_str(), kLow, kHigh, hi, lo));
    EXPECT_LT(hi[1], 0.8);
}

TEST(CorrNoise, StraightLineLevelRangeAndSingleProfile) {
    TempDir dir;
    // Columns on an exact line (level 100 + 2 x column): no deviation.
    Rgb line(40, 40);
    line.Draw([](int32_t x, int32_t, int32_t) { return 100.0 + 2 * x; });
    line.Save(dir.File("line.bmp"), 300);
    double hi[3] = {9, 9, 9}, lo[3] = {9, 9, 9};
    ASSERT_EQ(1, IQ_CalcCorrNoise(1, dir.File("line.bmp").c_str(), kLow, kHigh, hi, lo));
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(0.0, hi[c], 1e-9);
        EXPECT_NEAR(0.0, lo[c], 1e-9);
    }
    // Samples outside low..high count as 0: every column but the bright
    // ones above 200 has its mean, those read 0 and stand far below the line.
    const int32_t narrowHigh[3] = {150, 200, 255};
    ASSERT_EQ(1, IQ_CalcCorrNoise(1, dir.File("line.bmp").c_str(), kLow, narrowHigh, hi, lo));
    EXPECT_LT(lo[0], -50.0);
    EXPECT_NEAR(0.0, lo[2], 1e-9);
    // An empty level range (low > high) gives mean 0 everywhere.
    const int32_t reversed[3] = {200, 200, 200}, below[3] = {100, 100, 100};
    ASSERT_EQ(1, IQ_CalcCorrNoise(1, dir.File("line.bmp").c_str(), reversed, below, hi, lo));
    EXPECT_NEAR(0.0, hi[0], 1e-9);

    // One profile: no line to fit, both deviations 0.
    Rgb one(1, 1);
    one.Set(0, 0, 90, 90, 90);
    one.Save(dir.File("one.bmp"), 300);
    ASSERT_EQ(1, IQ_CalcCorrNoise(1, dir.File("one.bmp").c_str(), kLow, kHigh, hi, lo));
    EXPECT_EQ(0.0, hi[0]);
    EXPECT_EQ(0.0, lo[0]);

    // Not square: refused.
    Rgb wide(40, 39);
    wide.Save(dir.File("wide.bmp"), 300);
    hi[0] = 5;
    EXPECT_EQ(0, IQ_CalcCorrNoise(1, dir.File("wide.bmp").c_str(), kLow, kHigh, hi, lo));
    EXPECT_EQ(0.0, hi[0]);
}

// The flare target at 300 dpi, 8.5 x 0.25 inch: the left part dark (6),
// the right part bright (206); each window holds a dark half (left) and a
// bright half (right). Flare `k` veils the dark half of the window in the
// bright surround by k of the contrast, and takes q of the contrast from
// the bright half in the dark surround.
std::string FlareTarget(const TempDir& dir, double k, double q, int32_t noise = 2) {
    constexpr double kDark = 6, kBright = 206;
    Rgb img(2550, 75);
    img.Draw([&](int32_t x, int32_t, int32_t) {
        const bool w1 = x >= 759 && x < 759 + 37, w2 = x >= 1764 && x < 1764 + 37;
        if (w1)
            return x < 759 + 18 ? kDark : kBright - q * (kBright - kDark);
        if (w2)
            return x < 1764 + 18 ? kDark + k * (kBright - kDark) : kBright;
        return x < 1275 ? kDark : kBright;
    });
    if (noise)
        img.Noise(noise, 9);
    const std::string path = dir.File("flare.bmp");
    img.Save(path, 300);
    return path;
}

TEST(FlareError, VeilAndLossReadAsTheirFractionOfTheContrast) {
    TempDir dir;
    struct Case {
        double k, q;
    } cases[] = {{0, 0}, {0.02, 0}, {0.05, 0.03}, {0.1, 0.08}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        double dark[3], bright[3];
        ASSERT_EQ(1, IQ_CalcFlareError(FlareTarget(dir, c.k, c.q).c_str(), 0, 300, dark, bright));
        for (int32_t ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(c.k, dark[ch], 0.006);
            EXPECT_NEAR(-c.q, bright[ch], 0.006);
        }
    }
}

TEST(FlareError, BandAndWindowsAt300Dpi) {
    // Levels that count only inside lines 15-51 and pixels 759-795 and
    // 1764-1800; just outside them the image holds 0 (dark) and 255
    // (bright), which would move the means if the band or a window were
    // one line or pixel too large.
    TempDir dir;
    Rgb img(2550, 75);
    img.Draw([](int32_t x, int32_t y, int32_t) {
        const bool band = y >= 15 && y <= 51;
        const bool w1 = x >= 759 && x <= 795, w2 = x >= 1764 && x <= 1800;
        if (!band || !(w1 || w2))
            return (x + y) % 2 ? 0.0 : 255.0;
        if (w1)
            return x % 2 ? 10.0 : 200.0;
        return x % 2 ? 20.0 : 160.0;
    });
    img.Save(dir.File("geom.bmp"), 300);
    double dark[3], bright[3];
    ASSERT_EQ(1, IQ_CalcFlareError(dir.File("geom.bmp").c_str(), 0, 300, dark, bright));
    // D1 = 10, B1 = 200, D2 = 20, B2 = 160.
    EXPECT_DOUBLE_EQ((20.0 - 10.0) / (160.0 - 10.0), dark[0]);
    EXPECT_DOUBLE_EQ((200.0 - 160.0) / (160.0 - 10.0), bright[0]);
}

TEST(FlareError, ZeroContrastAndMissingBrightLevel) {
    TempDir dir;
    // Window 2 without bright samples: its bright level is 0; with the
    // dark level of window 1 at 0 too, there is no contrast to divide by.
    Rgb img(2550, 75);
    img.Fill(0, 0, 0);
    img.Save(dir.File("black.bmp"), 300);
    double dark[3] = {7, 7, 7}, bright[3] = {7, 7, 7};
    EXPECT_EQ(0, IQ_CalcFlareError(dir.File("black.bmp").c_str(), 0, 300, dark, bright));
    EXPECT_EQ(0.0, dark[0]);
    EXPECT_EQ(0.0, bright[2]);
    // Window 1 half at 200, everything else at 20: window 2 has no bright
    // samples, so its bright level is 0 and the contrast 0 - 20.
    img.Draw([](int32_t x, int32_t, int32_t) { return x >= 780 && x < 800 ? 200.0 : 20.0; });
    img.Save(dir.File("dim.bmp"), 300);
    ASSERT_EQ(1, IQ_CalcFlareError(dir.File("dim.bmp").c_str(), 0, 300, dark, bright));
    EXPECT_DOUBLE_EQ(0.0, dark[1]);
    EXPECT_DOUBLE_EQ((200.0 - 0.0) / (0.0 - 20.0), bright[1]);
}

} // namespace
