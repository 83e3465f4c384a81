// A sensor defect and the calibration: a hot pixel (a dark level far above
// the others) on both chips, scanned on plain paper against the document.
// Its column is as bright as the white strip gets at a gain made for the
// other columns plus its dark level, which the dark memory can only take
// off in small steps from its neighbours' level: the gain must leave room
// for it, or it clips on the strip, gets a shading gain for a white it never
// saw and streaks bright on every page darker than the strip.
#include "e2e/StackFixture.h"
#include "support/FidelityScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace {

class CalibrationStreakTest : public e2e::StackFixture {};

// The worst column of a scan against the document: each column's mean
// error, less the median of its 16 neighbours' (what is left is the
// column's own streak), in levels.
double WorstStreak(const fidelity::Rgb& scan, const std::vector<uint8_t>& truth, bool gray) {
    const int w = scan.width, h = scan.height;
    double worst = 0;
    for (int c = 0; c < (gray ? 1 : 3); ++c) {
        std::vector<double> e(size_t(w), 0.0);
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 3;
                e[size_t(x)] += (scan.px[at + size_t(c)] - double(truth[at + size_t(2 - c)])) / h;
            }
        }
        for (int x = 0; x < w; ++x) {
            std::vector<double> around;
            for (int d = -8; d <= 8; ++d)
                if (d != 0 && x + d >= 0 && x + d < w)
                    around.push_back(e[size_t(x + d)]);
            std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
            worst = std::max(worst, std::fabs(e[size_t(x)] - around[around.size() / 2]));
        }
    }
    return worst;
}

TEST_F(CalibrationStreakTest, AHotPixelLeavesNoBrightStreakOnPaper) {
    struct Case {
        const char* base;
        int dpi;
        bool gray;
        int depth; // 2: the LM9832's 14-bit samples, delivered as 8 bits
        double most;
    };
    // What is left (2.2 to 6.7 levels): the part of the dark level the dark
    // memory cannot take off, which the shading then treats as light. A
    // gain that lets the hot column clip on the strip leaves 12 to 18.
    const Case cases[] = {{"lm9831", 600, false, 0, 9.0},
                          {"lm9831", 300, false, 0, 3.5},
                          {"lm9831", 600, true, 0, 9.0},
                          {"lm9832", 600, false, 2, 9.0},
                          {"lm9832", 300, true, 2, 3.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + std::to_string(c.dpi) + " dpi" +
                     (c.gray ? " gray" : " colour") + " depth " + std::to_string(c.depth));
        // Sensor pixel 2000 lies at (2000 - 100) / 600 inch on the glass.
        const std::string scenario = m_dir + "/" + c.base + "-hot.scn";
        std::ofstream(scenario) << "base=" << c.base << "\nhot_column=2000\n";
        UseScenario(scenario);
        void* port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr);
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
        if (c.depth) {
            ASSERT_EQ(SS_SetImageOutDepth(c.depth), 1);
        }
        fidelity::Area area;
        area.dpi = c.dpi;
        area.gray = c.gray;
        area.left = 2.9, area.top = 10.0;
        fidelity::Rgb scan;
        ASSERT_TRUE(fidelity::ScanChart(area, 3.4, 10.4, 64, scan));
        const std::vector<uint8_t> truth =
            m_sim->GroundTruth(area.left, area.top, double(scan.width) / c.dpi,
                               double(scan.height) / c.dpi, c.dpi, c.dpi);
        ASSERT_EQ(truth.size(), scan.px.size());
        const double streak = WorstStreak(scan, truth, c.gray);
        std::printf("hot pixel streak (%s, %d dpi %s, depth %d): %.2f levels\n", c.base, c.dpi,
                    c.gray ? "gray" : "colour", c.depth, streak);
        EXPECT_LE(streak, c.most);
        if (c.depth)
            SS_SetImageOutDepth(0);
        EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    }
}

} // namespace
