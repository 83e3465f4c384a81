// Fidelity of a finished scan: a 300 dpi colour scan of the chart on the
// default simulated scanner, calibration on, through the whole stack and
// the pipeline, against the simulator's ground truth. The figures are
// printed in the test log.
#include "e2e/StackFixture.h"
#include "platform/File.h"
#include "scankit/Dib.h"
#include "support/FidelityScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

class FidelityTest : public e2e::StackFixture {};

TEST_F(FidelityTest, ChartAt300DpiAgainstTheGroundTruth) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    fidelity::Figures f;
    ASSERT_TRUE(fidelity::MeasureChart(*m_sim, 300, 64, f));
    std::printf("fidelity (lm9831, 300 dpi colour): %s\n", f.Text().c_str());
    // Measured where the scan should lie: a start a motor step above the
    // requested top alone costs 5 dB here. The images are sRGB, whose
    // slope near black (up to 12.92) multiplies the sensor's dark noise:
    // 38 dB where linear images made 41.
    EXPECT_GE(f.psnr, 37.0);
    EXPECT_LE(std::fabs(f.offsetY), 0.25) << "the image lies off its nominal position";
    EXPECT_EQ(f.patches, 6);
    EXPECT_LE(f.meanDeltaE, 1.5);
    EXPECT_LE(f.registration, 0.3);
    EXPECT_LT(f.seam, 0.5) << "a row whose error stands out from its neighbours'";
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// At 75 dpi the motor makes about two raw lines per output line: an output
// line stands for both, and an image sampled at the first of them lies a
// quarter of a line above its area (35 dB instead of 43).
TEST_F(FidelityTest, ReducedResolutionSitsOnItsArea) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    for (bool gray : {false, true}) {
        fidelity::Figures f;
        ASSERT_TRUE(fidelity::MeasureChart(*m_sim, 75, 64, f, gray));
        std::printf("fidelity (lm9831, 75 dpi %s): %s\n", gray ? "gray" : "colour",
                    f.Text().c_str());
        EXPECT_GE(f.psnr, 37.0) << (gray ? "gray" : "colour");
        EXPECT_LE(std::fabs(f.offsetY), 0.25) << (gray ? "gray" : "colour");
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// White stays white: paper scans at its value within 3 levels on both
// chips, the chart's paper (235) and papers of 245 and 255, whiter than
// the white strip the calibration sees (250 of 255 in light, 252.6 as
// sRGB): a scanner that put the strip at full scale would clip them, one
// whose targets are low makes every white grayish.
TEST_F(FidelityTest, WhitePaperScansAtItsValue) {
    struct Case {
        const char* base;
        int paper; // 0: the built-in chart
    };
    const Case cases[] = {
        {"lm9831", 0}, {"lm9831", 245}, {"lm9831", 255}, {"lm9832", 0}, {"lm9832", 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " paper " + std::to_string(c.paper));
        fidelity::Area area;
        area.dpi = 150;
        double right = 0, bottom = 0;
        std::string scenario = c.base;
        if (c.paper == 0) {
            // Between the chart's border and its ramp.
            area.left = 1.0, area.top = 0.22, right = 7.5, bottom = 0.43;
        } else {
            // A 4 x 4 inch sheet at (1, 1) on the glass, measured inside.
            imgtk::CDib page;
            ASSERT_TRUE(page.NewPixelBmp(24, 400, 400, 100, 100));
            ASSERT_TRUE(page.AllocBuffer(400));
            std::memset(page.GetImgBuf(), c.paper, size_t(page.GetLineByte()) * 400);
            const std::string doc = m_dir + "/paper" + std::to_string(c.paper) + ".bmp";
            platform::File f;
            ASSERT_TRUE(f.Open(doc, platform::File::Mode::Create));
            ASSERT_TRUE(page.WriteBmp(f));
            f.Close();
            scenario = m_dir + "/" + c.base + "-paper" + std::to_string(c.paper) + ".scn";
            std::ofstream(scenario) << "base=" << c.base << "\ndocument=" << doc
                                    << "\ndoc_offset_x=1\ndoc_offset_y=1\n";
            area.left = 2.0, area.top = 2.0, right = 4.0, bottom = 4.0;
        }
        UseScenario(scenario);
        void* port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr);
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
        fidelity::Rgb scan;
        ASSERT_TRUE(fidelity::ScanChart(area, right, bottom, 64, scan));
        const std::vector<uint8_t> truth = m_sim->GroundTruth(
            area.left, area.top, right - area.left, bottom - area.top, area.dpi, area.dpi);
        ASSERT_EQ(truth.size(), scan.px.size());
        double got[3] = {}, want[3] = {};
        const size_t n = size_t(scan.width) * size_t(scan.height);
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                got[k] += scan.px[3 * i + size_t(k)] / double(n);
                want[k] += truth[3 * i + size_t(2 - k)] / double(n);
            }
        std::printf("white (%s, paper %.1f): scanned %.2f %.2f %.2f\n", c.base, want[1], got[0],
                    got[1], got[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], want[k], 3.0) << "channel " << k;
        EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    }
}

} // namespace
