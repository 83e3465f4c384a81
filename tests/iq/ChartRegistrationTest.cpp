// The registration measurement on the simulator's chart as its ground
// truth renders it (the black patch and the border: the target a
// technician scans), each colour taken from the bed displaced by a known
// amount. The bed grid is 600 dpi across and 1200 rows per inch along, so
// at 150 dpi shifts come in quarters of a pixel across and eighths along.
#include "IqTestSupport.h"
#include "scankit/iq.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

namespace {

using iq_test::TempDir;

constexpr int kDpi = 150;
// Around the chart's black patch (5.0-7.5 x 6.5-9.0 inches).
constexpr double kLeft = 4.6, kTop = 6.2, kWidth = 3.2, kHeight = 3.1;

// The chart area with channel c taken from the bed moved by (dx[c], dy[c])
// output pixels.
std::string ShiftedChart(const TempDir& dir, const double (&dx)[3], const double (&dy)[3]) {
    // The chart as reflectances (linear): the measurement interpolates light.
    sim::Simulator* s = sim::Simulator::Instance("ideal");
    EXPECT_NE(nullptr, s);
    const int32_t w = int32_t(kWidth * kDpi), h = int32_t(kHeight * kDpi);
    iq_test::Rgb img(w, h);
    for (int32_t c = 0; c < 3; ++c) {
        const std::vector<uint8_t> truth =
            s->GroundTruth(kLeft - dx[c] / kDpi, kTop - dy[c] / kDpi, kWidth, kHeight, kDpi, kDpi);
        EXPECT_EQ(size_t(w) * size_t(h) * 3, truth.size());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                img.At(x, y, c) = truth[(size_t(y) * w + x) * 3 + (2 - c)];
    }
    const std::string path = dir.File("chart.bmp");
    img.Save(path, kDpi);
    return path;
}

TEST(ChartRegistration, ReadsShiftsOfTheChartsColours) {
    struct Case {
        double redX, blueX, redY, blueY;
    } cases[] = {
        {0, 0, 0, 0},
        {0.25, -0.5, 0.125, -0.375},
        {1.0, 0.75, -0.5, 0.25},
        {-2.5, 4.0, 3.125, -1.0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.redX << " " << c.blueX << " " << c.redY << " " << c.blueY);
        const double dx[3] = {c.redX, 0, c.blueX}, dy[3] = {c.redY, 0, c.blueY};
        IQ_ColorRegistration r{};
        ASSERT_EQ(1, IQ_MeasureColorRegistration(ShiftedChart(dir, dx, dy).c_str(), &r));
        EXPECT_NEAR(c.redX, r.redAcross, 0.03);
        EXPECT_NEAR(c.blueX, r.blueAcross, 0.03);
        EXPECT_NEAR(c.redY, r.redAlong, 0.03);
        EXPECT_NEAR(c.blueY, r.blueAlong, 0.03);
        EXPECT_GT(r.acrossCount, 300);
        EXPECT_GT(r.alongCount, 300);
    }
}

} // namespace
