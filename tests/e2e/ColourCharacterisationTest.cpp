// Colour characterisation on the realistic simulator: the correction that
// `calibrate --colour` fits from the 192-patch calibration chart, judged on
// a different chart (the 24-patch test chart) scanned with the correction
// on, patch by patch against the document itself (GroundTruth), in
// CIEDE2000, at 150, 300 and 600 dpi, on both chips.
#include "pipeline/ColourCharacterisation.h"
#include "e2e/StackFixture.h"
#include "scankit/Cielab.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kCharts = std::string(SCANKIT_SOURCE_DIR) + "/data/charts/";
// Where each chart lies on the glass, inches.
constexpr double kOffsetX = 0.45, kOffsetY = 0.6;

class ColourCharacterisationTest : public e2e::StackFixture,
                                   public ::testing::WithParamInterface<const char*> {
protected:
    // A scenario of the chip's realistic built-in with a chart on the glass.
    std::string ChartScenario(const std::string& chart) {
        const std::string path = m_dir + "/" + chart + "-" + GetParam() + ".scn";
        std::ofstream(path) << "base=" << GetParam() << "\ndocument=" << kCharts << chart
                            << ".bmp\ndoc_offset_x=" << kOffsetX << "\ndoc_offset_y=" << kOffsetY
                            << "\n";
        return path;
    }
};

struct Patches {
    double mean = 0, worst = 0;
};

// Scans the test chart's area with the model's correction on (or off) and
// compares every patch's middle with the document there.
Patches JudgeTestChart(sim::Simulator& sim, const pipeline::ColourReference& ref, int dpi,
                       bool correct) {
    const double mm = 1 / 25.4;
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s);
    s.request.imageType = SS_IMAGE_RGB;
    s.request.resolution = static_cast<int16_t>(dpi);
    s.request.left = static_cast<float>(kOffsetX);
    s.request.top = static_cast<float>(kOffsetY);
    s.request.right = static_cast<float>(kOffsetX + ref.ChartWidth() * mm);
    s.request.bottom = static_cast<float>(kOffsetY + ref.ChartHeight() * mm);
    s.rgbCorrectOff = correct ? 0 : 1;
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0, order = 0;
    Patches out{99, 99};
    if (SS_ScanInit(&s, info, &stride, &order) != 1)
        return out;
    int32_t w = 0, h = 0;
    std::memcpy(&w, info + 4, 4);
    std::memcpy(&h, info + 8, 4);
    std::vector<uint8_t> img(size_t(h) * size_t(stride));
    int32_t rows = 0;
    while (rows < h) {
        const int32_t n = SS_Scan(img.data() + size_t(rows) * size_t(stride),
                                  static_cast<int16_t>(std::min(64, h - rows)));
        if (n <= 0)
            break;
        rows += n;
    }
    SS_ScanEnd();
    if (rows != h)
        return out;
    out = {};
    for (const pipeline::ColourPatch& p : ref.Patches()) {
        // The middle half of the patch, on the glass.
        const double l = kOffsetX + (p.left + p.width / 4) * mm,
                     t = kOffsetY + (p.top + p.height / 4) * mm;
        const double pw = p.width / 2 * mm, ph = p.height / 2 * mm;
        const std::vector<uint8_t> doc = sim.GroundTruth(l, t, pw, ph, 50, 50);
        double d[3] = {0, 0, 0}, m[3] = {0, 0, 0};
        for (size_t i = 0; i < doc.size(); i += 3)
            for (int c = 0; c < 3; ++c)
                d[c] += doc[i + size_t(2 - c)];
        const int x0 = int((l - kOffsetX) * dpi), y0 = int((t - kOffsetY) * dpi);
        const int x1 = int((l + pw - kOffsetX) * dpi), y1 = int((t + ph - kOffsetY) * dpi);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c)
                    m[c] += img[size_t(y) * size_t(stride) + size_t(3 * x + c)];
        const double nd = double(doc.size() / 3), nm = double(x1 - x0) * double(y1 - y0);
        const double e = cielab::DeltaE2000(cielab::FromSrgb8(d[0] / nd, d[1] / nd, d[2] / nd),
                                            cielab::FromSrgb8(m[0] / nm, m[1] / nm, m[2] / nm));
        out.mean += e / double(ref.Patches().size());
        out.worst = std::max(out.worst, e);
    }
    return out;
}

TEST_P(ColourCharacterisationTest, CorrectionFromOneChartHoldsOnAnother) {
    pipeline::ColourReference calibration, test;
    ASSERT_TRUE(calibration.Read(kCharts + "colour-calibration.cgats")) << calibration.Error();
    ASSERT_TRUE(test.Read(kCharts + "colour-test.cgats")) << test.Error();

    UseScenario(ChartScenario("colour-calibration"));
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    pipeline::ColourCharacterisation cc;
    pipeline::ScanImage glass;
    ASSERT_TRUE(cc.ScanGlass(pipeline::ColourCharacterisation::kDefaultDpi, 0, glass))
        << cc.Error();
    ASSERT_TRUE(cc.Characterise(glass, calibration)) << cc.Error();
    std::printf("%s calibration chart: CIEDE2000 mean %.2f worst %.2f (%s) before, mean %.2f "
                "worst %.2f (%s) after\n",
                GetParam(), cc.Before().mean, cc.Before().worst, cc.Before().worstPatch.c_str(),
                cc.After().mean, cc.After().worst, cc.After().worstPatch.c_str());
    ASSERT_TRUE(cc.Install("test")) << cc.Error();
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);

    // The same scanner with the other chart on its glass.
    UseScenario(ChartScenario("colour-test"));
    port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    ASSERT_EQ(SH_CanScanner(1018), 1) << "the correction is not switched on";
    for (int dpi : {150, 300, 600}) {
        const Patches off = JudgeTestChart(*m_sim, test, dpi, false);
        const Patches on = JudgeTestChart(*m_sim, test, dpi, true);
        std::printf("%s test chart at %d dpi: CIEDE2000 mean %.2f worst %.2f corrected, mean "
                    "%.2f worst %.2f uncorrected\n",
                    GetParam(), dpi, on.mean, on.worst, off.mean, off.worst);
        EXPECT_LE(on.mean, 1.0) << dpi << " dpi";
        EXPECT_LE(on.worst, 2.5) << dpi << " dpi";
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Chips, ColourCharacterisationTest, ::testing::Values("lm9831", "lm9832"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

} // namespace
