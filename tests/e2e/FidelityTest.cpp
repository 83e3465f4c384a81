// Fidelity of a finished scan: scans of the chart on the simulated
// scanners, calibration on, through the whole stack and the pipeline,
// judged against the document (tone and colour) and against the document
// through the optics (what no driver can undo: blur and flare limit PSNR
// on edges). The figures are printed in the test log.
#include "e2e/StackFixture.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "scankit/Dib.h"
#include "scankit/GammaFilter.h"
#include "support/FidelityScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>

namespace {

class FidelityTest : public e2e::StackFixture {};

TEST_F(FidelityTest, ChartAt300DpiAgainstTheGroundTruth) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    fidelity::Figures f;
    ASSERT_TRUE(fidelity::MeasureChart(*m_sim, 300, 64, f));
    std::printf("fidelity (lm9831, 300 dpi colour): %s\n", f.Text().c_str());
    // Against the optics, measured where the scan should lie (a start a
    // motor step above the requested top alone costs 5 dB here): 42.5 dB.
    EXPECT_GE(f.psnr, 40.0);
    EXPECT_LE(std::fabs(f.offsetY), 0.25) << "the image lies off its nominal position";
    EXPECT_EQ(f.patches, 6);
    EXPECT_EQ(f.steps, 11);
    // The driver's own colour error, beside what the optics did: 0.08.
    EXPECT_LE(f.meanDeltaEOptical, 0.5);
    // Against the document the sensor's colour crosstalk remains (mixed in
    // light, it pulls saturated sRGB patches far toward gray): mean 3.8,
    // worst 5.5; without crosstalk 0.3.
    EXPECT_LE(f.meanDeltaE, 4.5);
    EXPECT_LE(f.maxDeltaE, 6.5);
    // The model's colour correction (the shipped characterisation: input
    // curves and a 3 x 3 matrix in linear light, fitted to another chart)
    // takes it out: mean 0.24, worst 0.58.
    fidelity::Figures c;
    ASSERT_TRUE(fidelity::MeasureChart(*m_sim, 300, 64, c, false, true));
    std::printf("fidelity (lm9831, 300 dpi colour, corrected): %s\n", c.Text().c_str());
    EXPECT_EQ(c.patches, 6);
    EXPECT_LE(c.meanDeltaE, 0.6);
    EXPECT_LE(c.maxDeltaE, 1.2);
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
        const std::vector<uint8_t> truth =
            m_sim->GroundTruth(area.left, area.top, double(scan.width) / area.dpi,
                               double(scan.height) / area.dpi, area.dpi, area.dpi);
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

// Tone options keep their meaning on sRGB images: the pipeline applies
// brightness, contrast, gamma, highlight and shadow to the sRGB values the
// scanner delivers, as an image editor would. Each gray step comes out at
// the option's curve applied to the step as the optics deliver it (within
// 2 levels of the curve's input, so the tolerance grows with its slope).
TEST_F(FidelityTest, ToneOptionsActOnTheSrgbImage) {
    struct ToneCase {
        const char* name;
        int16_t brightness, contrast, highlight, gamma, shadow;
    };
    const ToneCase cases[] = {{"brightness +20", 20, 0, 0, 0, 0},
                              {"contrast +30", 0, 30, 0, 0, 0},
                              {"gamma 2.0", 0, 0, 0, 10, 0},
                              {"highlight 20", 0, 0, 20, 0, 0},
                              {"shadow 20", 0, 0, 0, 0, 20}};
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    fidelity::Area area;
    area.dpi = 100;
    area.left = 0.4;
    area.top = 1.5;
    const double right = 7.8, bottom = 2.1;
    for (const ToneCase& t : cases) {
        SCOPED_TRACE(t.name);
        fidelity::Rgb scan;
        ASSERT_TRUE(fidelity::ScanChart(area, right, bottom, 64, scan, [&](SSScanStruct& s) {
            // Colour scans take the red, green and blue tone channels.
            s.toneAdjust = 1;
            for (int k = 0; k < 4; ++k) {
                s.brightness[k] = t.brightness;
                s.contrast[k] = t.contrast;
                s.highlight[k] = t.highlight;
                s.gamma[k] = t.gamma;
                s.shadow[k] = t.shadow;
            }
        }));
        const auto optical =
            m_sim->OpticalTruth(area.left, area.top, double(scan.width) / area.dpi,
                                double(scan.height) / area.dpi, area.dpi, area.dpi);
        ASSERT_EQ(optical.size(), scan.px.size());
        uint8_t curve[256];
        imgtk::CGammaFilter::CalcTable(curve, 8, t.brightness, t.contrast, t.highlight, t.gamma,
                                       t.shadow);
        std::string figures;
        for (int i = 0; i < 11; ++i) {
            const int x0 = int((0.5 + 0.65 * (i + 0.2) - area.left) * area.dpi);
            const int x1 = int((0.5 + 0.65 * (i + 0.8) - area.left) * area.dpi);
            const int y0 = int(0.15 * area.dpi), y1 = int(0.45 * area.dpi);
            double s = 0, o = 0;
            const double n = double(x1 - x0) * double(y1 - y0);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const size_t at = (size_t(y) * size_t(scan.width) + size_t(x)) * 3;
                    s += scan.px[at + 1] / n;
                    o += optical[at + 1] / n;
                }
            const int in = int(std::lround(o));
            const double want = curve[in];
            const double slope = (curve[std::min(in + 2, 255)] - curve[std::max(in - 2, 0)]) / 4.0;
            EXPECT_NEAR(s, want, 2.0 * std::max(slope, 1.0) + 1.0) << "step " << i;
            char buf[48];
            std::snprintf(buf, sizeof buf, " %d->%.1f(%.0f)", in, s, want);
            figures += buf;
        }
        std::printf("tone (%s, optics -> scan (curve)):%s\n", t.name, figures.c_str());
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// The chart's eleven gray steps (0, 25, ..., 250 at y 1.5 - 2.1 in, 0.65 in
// wide from x 0.5): the middle of each step within 2 levels of the
// document through the optics, and within 5 of the document itself
// wherever the optics leave it within 3. A perfect driver cannot undo the
// flare: its veil (2 % of the light, about 0.5 % of white over this
// chart) is 4 linear levels at black, but sRGB's slope there makes it 15
// levels at step 0 and 5 at step 25.
struct RampCase {
    const char* chip;
    const char* mode; // "Colour", "Gray", "LineRate"
};

void PrintTo(const RampCase& c, std::ostream* os) {
    *os << c.chip << c.mode;
}

class GrayRampTest : public e2e::StackFixture, public ::testing::WithParamInterface<RampCase> {};

TEST_P(GrayRampTest, EveryStepScansAtItsValue) {
    const RampCase& c = GetParam();
    const bool lineRate = std::string(c.mode) == "LineRate", gray = std::string(c.mode) == "Gray";
    if (lineRate) {
        const std::string model = std::string(c.chip) == "lm9831" ? "M40C" : "M50C";
        PrivateSection(model, "Misc Timing");
        platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                     SectionKey(model, "Misc Timing"), "Color_Mode", 1);
    }
    UseScenario(c.chip);
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    fidelity::Area area;
    area.dpi = 150;
    area.gray = gray;
    area.left = 0.4;
    area.top = 1.5;
    const double right = 7.8, bottom = 2.1;
    fidelity::Rgb scan;
    ASSERT_TRUE(fidelity::ScanChart(area, right, bottom, 64, scan));
    const double w = double(scan.width) / area.dpi, h = double(scan.height) / area.dpi;
    const auto doc = m_sim->GroundTruth(area.left, area.top, w, h, area.dpi, area.dpi);
    const auto optical = m_sim->OpticalTruth(area.left, area.top, w, h, area.dpi, area.dpi);
    ASSERT_EQ(doc.size(), scan.px.size());
    ASSERT_EQ(optical.size(), scan.px.size());
    std::string figures;
    double worstDoc = 0, worstOptical = 0;
    for (int i = 0; i < 11; ++i) {
        // The middle 60 % of the step.
        const double x0 = 0.5 + 0.65 * (i + 0.2), x1 = 0.5 + 0.65 * (i + 0.8);
        const int px0 = int((x0 - area.left) * area.dpi), px1 = int((x1 - area.left) * area.dpi);
        const int py0 = int(0.15 * area.dpi), py1 = int(0.45 * area.dpi);
        double s[3] = {}, d[3] = {}, o[3] = {};
        const double n = double(px1 - px0) * double(py1 - py0);
        for (int y = py0; y < py1; ++y)
            for (int x = px0; x < px1; ++x) {
                const size_t at = (size_t(y) * size_t(scan.width) + size_t(x)) * 3;
                for (int k = 0; k < 3; ++k) {
                    // A gray scan is the green row's image.
                    const int t = gray ? 1 : k;
                    s[k] += scan.px[at + size_t(k)] / n;
                    d[k] += doc[at + size_t(2 - t)] / n;
                    o[k] += optical[at + size_t(2 - t)] / n;
                }
            }
        char buf[96];
        std::snprintf(buf, sizeof buf, " %.0f:(%.1f %.1f %.1f|%.1f)", d[1], s[0], s[1], s[2], o[1]);
        figures += buf;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(s[k], o[k], 2.0) << "step " << i << " channel " << k << " optical";
            worstOptical = std::max(worstOptical, std::fabs(s[k] - o[k]));
            if (std::fabs(o[k] - d[k]) > 3.0)
                continue;
            EXPECT_NEAR(s[k], d[k], 5.0) << "step " << i << " channel " << k << " document";
            worstDoc = std::max(worstDoc, std::fabs(s[k] - d[k]));
        }
    }
    std::printf("gray ramp (%s %s, document: scan r g b | optical):%s\n", c.chip, c.mode,
                figures.c_str());
    std::printf("gray ramp (%s %s): worst %.2f levels from the optical truth, %.2f from the "
                "document where the optics leave it within 3\n",
                c.chip, c.mode, worstOptical, worstDoc);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Chips, GrayRampTest,
                         ::testing::Values(RampCase{"lm9831", "Colour"}, RampCase{"lm9831", "Gray"},
                                           RampCase{"lm9831", "LineRate"},
                                           RampCase{"lm9832", "Colour"}, RampCase{"lm9832", "Gray"},
                                           RampCase{"lm9832", "LineRate"}),
                         [](const ::testing::TestParamInfo<RampCase>& i) {
                             return std::string(i.param.chip) + i.param.mode;
                         });

} // namespace
