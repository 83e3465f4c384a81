// The measurements on scans of the simulated scanner, judged against the
// same measurement on the simulator's ground truth of the same area: a
// clean scan reads what the ideal image reads, within a stated bound.
#include "IqSimFixture.h"
#include "scankit/iq.h"

#include <gtest/gtest.h>

namespace {

using iq_test::Rgb;

class IqScanTest : public iq_test::IqSimFixture {
protected:
    void SetUp() override {
        IqSimFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
};

TEST_F(IqScanTest, CleanChartScanIsRegistered) {
    // The chart's black patch and its surround; the chart is neutral, so
    // its ideal image is registered exactly.
    const std::string path = ScanToBmp(150, 4.6f, 6.2f, 7.8f, 9.3f);
    IQ_ColorRegistration r{};
    ASSERT_EQ(1, IQ_MeasureColorRegistration(path.c_str(), &r));
    EXPECT_GT(r.acrossCount, 200);
    EXPECT_GT(r.alongCount, 200);
    EXPECT_NEAR(0.0, r.redAcross, 0.05);
    EXPECT_NEAR(0.0, r.blueAcross, 0.05);
    EXPECT_NEAR(0.0, r.redAlong, 0.05);
    EXPECT_NEAR(0.0, r.blueAlong, 0.05);
}

TEST_F(IqScanTest, MisplacedColourRowsReadAsTheirOffset) {
    // The scanner's CCD rows sit `separation` optical lines apart while the
    // driver aligns them for the model's 8: green then trails its place by
    // separation - 8 lines and red by twice that. Seen from green, red lies
    // that many lines further down the image and blue as many further up;
    // one optical line (600 per inch) is a quarter of a pixel at 150 dpi.
    for (int32_t separation : {-8, -9, -10, -6}) {
        SCOPED_TRACE(separation);
        ASSERT_NO_FATAL_FAILURE(Connect("line_separation=" + std::to_string(separation) + "\n"));
        IQ_ColorRegistration r{};
        ASSERT_EQ(1,
                  IQ_MeasureColorRegistration(ScanToBmp(150, 4.6f, 6.2f, 7.8f, 9.3f).c_str(), &r));
        const double lines = -(separation + 8) * 150.0 / 600.0;
        EXPECT_NEAR(lines, r.redAlong, 0.05);
        EXPECT_NEAR(-lines, r.blueAlong, 0.05);
        EXPECT_NEAR(0.0, r.redAcross, 0.05);
        EXPECT_NEAR(0.0, r.blueAcross, 0.05);
    }
}

TEST_F(IqScanTest, CleanScanHasNoStreaks) {
    // Paper above the chart's black patch, then the patch (the dark band);
    // inside the patch across, so the profile sees no edge of the target.
    const float area[4] = {5.1f, 6.2f, 7.4f, 7.0f};
    double scan[4] = {0, 0, 1.0, 0}, truth[4] = {0, 0, 1.0, 0};
    int32_t pos[4] = {0, 0, 0, 0};
    int16_t counts[4] = {0, 0, 0, 0}, truthCounts[4] = {0, 0, 0, 0};
    ASSERT_EQ(1,
              IQ_CalcAbruptStreaks(150, TruthToBmp(150, area[0], area[1], area[2], area[3]).c_str(),
                                   truth, pos, truthCounts));
    ASSERT_EQ(1,
              IQ_CalcAbruptStreaks(150, ScanToBmp(150, area[0], area[1], area[2], area[3]).c_str(),
                                   scan, pos, counts));
    EXPECT_NEAR(truth[0], scan[0], 0.5);
    EXPECT_NEAR(truth[1], scan[1], 0.2);
    // The dark band was found (its mean step is noise, not 0) and no
    // position passes the threshold on most of its 18 lines.
    EXPECT_GT(scan[2], 0.0);
    EXPECT_NEAR(truth[2], scan[2], 1.2);
    EXPECT_LT(counts[2], 9);
}

TEST_F(IqScanTest, CleanGrayPatchHasLittleCorrelatedNoise) {
    // Inside the chart's gray step of level 125 (3.75-4.40 x 1.5-2.1
    // inches): 50 x 50 pixels at 100 dpi.
    const float area[4] = {3.8f, 1.55f, 4.3f, 2.05f};
    const int32_t low[3] = {60, 60, 60}, high[3] = {200, 200, 200};
    const std::string truth = TruthToBmp(100, area[0], area[1], area[2], area[3]);
    const std::string scan = ScanToBmp(100, area[0], area[1], area[2], area[3]);
    for (int32_t columns : {1, 0}) {
        SCOPED_TRACE(columns);
        double hiT[3], loT[3], hi[3], lo[3];
        ASSERT_EQ(1, IQ_CalcCorrNoise(columns, truth.c_str(), low, high, hiT, loT));
        ASSERT_EQ(1, IQ_CalcCorrNoise(columns, scan.c_str(), low, high, hi, lo));
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(hiT[c], hi[c], 1.0);
            EXPECT_NEAR(loT[c], lo[c], 1.0);
        }
    }
}

TEST_F(IqScanTest, CleanFlareTargetReadsAsItsIdealImage) {
    // The flare target; the document itself makes window 2's dark half
    // lighter (20 against 12) and its bright half darker (200 against 210),
    // so the ideal image reads dark 8/188 and bright 10/188, and a scan
    // without flare must read the same.
    const Rgb doc = iq_test::FlareTarget(120, 20.0, 200.0);
    UseDocument(doc, 300, 0.5);
    ASSERT_NO_FATAL_FAILURE(Connect());
    const float area[4] = {0.0f, 0.5f, 8.5f, 0.8f};
    double darkT[3], brightT[3], dark[3], bright[3];
    ASSERT_EQ(1, IQ_CalcFlareError(TruthToBmp(300, area[0], area[1], area[2], area[3]).c_str(), 0,
                                   300, darkT, brightT));
    ASSERT_EQ(1, IQ_CalcFlareError(ScanToBmp(300, area[0], area[1], area[2], area[3]).c_str(), 0,
                                   300, dark, bright));
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(8.0 / 188.0, darkT[c], 0.002);
        EXPECT_NEAR(10.0 / 188.0, brightT[c], 0.002);
        EXPECT_NEAR(darkT[c], dark[c], 0.01);
        EXPECT_NEAR(brightT[c], bright[c], 0.02);
    }
}

} // namespace
