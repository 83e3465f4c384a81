// Fidelity of a finished scan: a 300 dpi colour scan of the chart on the
// default simulated scanner, calibration on, through the whole stack and
// the pipeline, against the simulator's ground truth. The figures are
// printed in the test log.
#include "e2e/StackFixture.h"
#include "support/FidelityScan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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
    // requested top alone costs 5 dB here.
    EXPECT_GE(f.psnr, 40.0);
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
        EXPECT_GE(f.psnr, 40.0) << (gray ? "gray" : "colour");
        EXPECT_LE(std::fabs(f.offsetY), 0.25) << (gray ? "gray" : "colour");
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

} // namespace
