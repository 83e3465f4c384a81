// Histogram counting per channel, automatic threshold, target densities,
// and the tables derived from a histogram.
#include "scankit/Histogram.h"
#include "scankit/HistoFilter.h"

#include "imgtk/TestImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using imgtk::CDib;
using imgtk::CHistoFilter;
using imgtk::CHistogram;

namespace {

// Bins that are not listed are zero, because the braces on b clear the array first. A level listed
// twice keeps its last value, and levels must lie in 0 to 255, as the index is not checked.
std::array<double, 256> Bins(std::initializer_list<std::pair<int, double>> set) {
    std::array<double, 256> b{};
    for (const auto& [i, v] : set)
        b[size_t(i)] = v;
    return b;
}

using imgtk_test::MakeImage;

} // namespace

TEST(Histogram, CountsChannelsAndAccumulates) {
    CDib img = MakeImage(24, 9, 4, 21);
    const uint8_t* p = img.GetImgBuf();
    const int stride = img.GetLineByte();
    for (int16_t channel : {0, 1, 2, 3}) {
        std::array<double, 256> expect{};
        for (int l = 0; l < 4; ++l)
            for (int x = 0; x < 9; ++x) {
                const uint8_t* px = p + l * stride + 3 * x;
                // Channel 0 is a weighted sum cut to a whole number: blue 10, green 100, red 200
                // give 0.1063 + 81.24 + 35.394, so bin 116. For channels 1, 2 and 3 the index 3 -
                // channel picks byte 2 (red), 1 (green) and 0 (blue).
                const int v = channel == 0 ? int(0.17697 * px[2] + 0.8124 * px[1] + 0.01063 * px[0])
                                           : px[3 - channel];
                expect[size_t(v)] += 1;
            }
        CHistogram h;
        h.SetChannel(channel);
        ASSERT_EQ(1, h.Reset(&img));
        // Counting one line and then three matches the expected bins only if Count adds to what is
        // there and steps over the padding at each line end.
        ASSERT_EQ(1, h.Count(p, 1));
        ASSERT_EQ(1, h.Count(p + stride, 3));
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(expect[size_t(i)], h.GetTable()[i]) << channel << " bin " << i;
        // Reset clears the counts.
        ASSERT_EQ(1, h.Reset(&img));
        // For channel 3 this bin held at least the first pixel's blue, so zero shows that it was
        // cleared.
        EXPECT_EQ(0.0, h.GetTable()[p[0]]);
    }
}

TEST(Histogram, GrayIgnoresChannelAndBadInputs) {
    CDib gray = MakeImage(8, 5, 1, 2), w16 = MakeImage(16, 5, 1, 2), pal;
    ASSERT_EQ(1, pal.NewPixelBmp(8, 1, 5, 300, 300));
    pal.GetRgbQuad()[3].rgbBlue = 9;
    CHistogram h;
    h.SetChannel(3);
    ASSERT_EQ(1, h.Reset(&gray));
    ASSERT_EQ(1, h.Count(gray.GetImgBuf(), 1));
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += h.GetTable()[i];
    EXPECT_EQ(5.0, sum);
    EXPECT_EQ(0, h.Reset(&pal));
    ASSERT_EQ(1, h.Reset(&w16));
    EXPECT_EQ(0, h.Count(w16.GetImgBuf(), 1));
}

struct ThresholdCase {
    std::array<double, 256> bins;
    int expect;
    const char* name;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << c.name;
}

class AutoThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(AutoThreshold, MidpointOfPeaks) {
    CHistogram h;
    h.SetTable(GetParam().bins.data());
    // The mean splits the levels, the tallest bin on each side is a peak, and the threshold is
    // their midpoint. In tie_keeps_20 the mean is 2070 / 14, about 147.9; 20 and 30 tie below it
    // and the first stays, so (20 + 240) / 2 = 130. In one_peak level 100 equals the mean and
    // counts as the upper peak.
    EXPECT_EQ(GetParam().expect, h.CalcAutoThreshold());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoThreshold,
    ::testing::Values(ThresholdCase{Bins({{10, 5}, {200, 5}}), 105, "bimodal"},
                      ThresholdCase{Bins({}), 0, "empty"},
                      ThresholdCase{Bins({{20, 3}, {30, 3}, {240, 8}}), 130, "tie_keeps_20"},
                      ThresholdCase{Bins({{50, 1}, {60, 9}, {250, 4}}), 155, "high_low_peak"},
                      // nothing below the mean: low peak 0
                      ThresholdCase{Bins({{100, 7}}), 50, "one_peak"}),
    [](const ::testing::TestParamInfo<ThresholdCase>& i) { return std::string(i.param.name); });

TEST(Densities, Generators) {
    // The array is reused, so zeros outside a density's range must be written by its generator:
    // d[10] still holds 0.5 from the exponential when the Rayleigh call has to clear it.
    double d[256];
    CHistogram::CalcLinear(d, 1, 1);
    for (double v : d)
        ASSERT_EQ(1.0, v);
    CHistogram::CalcLinear(d, 0, 255);
    EXPECT_NEAR(255.0, d[255], 1e-9);
    CHistogram::CalcGaussian(d, 128, 10);
    EXPECT_EQ(1.0, d[128]);
    EXPECT_NEAR(std::exp(-0.5), d[138], 1e-12);
    CHistogram::CalcExponential(d, 0.5, 10);
    EXPECT_EQ(0.0, d[9]);
    EXPECT_EQ(0.5, d[10]);
    CHistogram::CalsRayleight(d, 2, 10);
    EXPECT_EQ(0.0, d[10]);
    EXPECT_NEAR(0.5 * std::exp(-0.5), d[12], 1e-12);
    CHistogram::CalsHyperbolicCubicRoot(d, 8, 27);
    EXPECT_EQ(0.0, d[7]);
    EXPECT_NEAR((1.0 / 3) * std::pow(8.0, -2.0 / 3) / (3 - 2), d[8], 1e-12);
    EXPECT_EQ(0.0, d[28]);
    CHistogram::CalcHyperbolicLog(d, 1, 100);
    EXPECT_EQ(0.0, d[0]);
    EXPECT_NEAR(1.0 / (5 * std::log(100.0)), d[5], 1e-12);
}

TEST(HistoFilter, EqualizationOfKnownHistogram) {
    CHistoFilter f;
    // Cumulative 0, 4, 6, 10 over levels 0, 1, 2, 3: C[0] = 0, C[255] = 10.
    auto bins = Bins({{1, 4}, {2, 2}, {3, 4}});
    f.SetHistoTable(bins.data());
    f.HistoEqualization();
    EXPECT_EQ(0, f[0]);
    EXPECT_EQ(102, f[1]); // ceil(0.4 x 255)
    EXPECT_EQ(153, f[2]); // 0.6 x 255
    EXPECT_EQ(255, f[3]);
    EXPECT_EQ(255, f[200]);

    // All samples in bin 0: the table stays.
    CHistoFilter g;
    // A threshold table goes in first so that an untouched table can be told from a rebuilt one:
    // 59 and 60 must still map to 0 and 255.
    g.ThresholdTable(60);
    auto flat = Bins({{0, 100}});
    g.SetHistoTable(flat.data());
    g.HistoEqualization();
    EXPECT_EQ(0, g[59]);
    EXPECT_EQ(255, g[60]);
}

TEST(HistoFilter, StretchAndThreshold) {
    CHistoFilter f;
    auto bins = Bins({{50, 1}, {100, 3}, {150, 2}});
    f.SetHistoTable(bins.data());
    f.HistoScaling();
    EXPECT_EQ(0, f[50]);
    EXPECT_EQ(128, f[100]); // ceil(127.5)
    EXPECT_EQ(255, f[150]);
    EXPECT_EQ(0, f[10]);
    EXPECT_EQ(255, f[200]);

    uint8_t level = 0;
    // The mean is 650 / 6, about 108.3, the peaks are 100 and 150, and the level becomes 125. The
    // call replaces the stretch table but leaves the histogram, so CalcAutoThreshold gives the
    // same level afterwards.
    f.HistoAutoThreshold(&level);
    EXPECT_EQ(f.CalcAutoThreshold(), level);
    EXPECT_EQ(0, f[uint8_t(level - 1)]);
    EXPECT_EQ(255, f[level]);

    // One occupied level: nothing to stretch.
    CHistoFilter g;
    auto one = Bins({{80, 5}});
    g.SetHistoTable(one.data());
    g.HistoScaling();
    EXPECT_TRUE(g.IsDefault());
}

TEST(HistoFilter, LinearizeAndPrescribe) {
    auto bins = Bins({{0, 2}, {10, 3}, {20, 1}, {255, 4}});
    CHistoFilter eq;
    eq.SetHistoTable(bins.data());
    eq.HistoEqualization();

    // Linear density 1..1: the equalization map lowered by one level.
    CHistoFilter lin;
    lin.SetHistoTable(bins.data());
    lin.HistoLinearize(1, 1);
    // Levels that equalize to 0 stay at 0, as there is no level below; the others drop by one.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(eq[uint8_t(i)] == 0 ? 0 : eq[uint8_t(i)] - 1, lin[uint8_t(i)]) << i;
    EXPECT_EQ(254, lin[255]);

    // A target without weight beyond entry 0 defines no mapping.
    CHistoFilter none;
    none.SetHistoTable(bins.data());
    double zero[256] = {5.0};
    none.HistoPreScribe(zero);
    EXPECT_TRUE(none.IsDefault());
    double nan[256] = {};
    // Ordered comparisons with NaN are false, so a plain check for a total of zero or less would
    // let this target through.
    nan[9] = std::nan("");
    none.HistoPreScribe(nan);
    EXPECT_TRUE(none.IsDefault());
}

TEST(HistoFilter, CountingThroughTheFilterIsBlockInvariant) {
    CDib img = MakeImage(32, 13, 7, 8);
    CHistoFilter whole, blocks;
    whole.SetChannel(0);
    blocks.SetChannel(0);
    ASSERT_EQ(1, whole.HistoReset(&img));
    ASSERT_EQ(1, blocks.HistoReset(&img));
    ASSERT_EQ(1, whole.HistoCount(img.GetImgBuf(), 7));
    const int stride = img.GetLineByte();
    for (int l = 0; l < 7; l += 3)
        ASSERT_EQ(1, blocks.HistoCount(img.GetImgBuf() + l * stride, std::min(3, 7 - l)));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(whole.GetHistoTable()[i], blocks.GetHistoTable()[i]) << i;
}
