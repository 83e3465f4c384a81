// Colour characterisation on the realistic simulator: the correction that
// `calibrate --colour` fits from the 192-patch calibration chart, judged on
// a different chart (the 24-patch test chart) scanned with the correction
// on, patch by patch against the document itself (GroundTruth), in
// CIEDE2000, at 150, 300 and 600 dpi, on both chips.
#include "e2e/StackFixture.h"
#include "scankit/Cielab.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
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

// The rectangles (mm on the chart) of a chart's reference file, whose rows
// are SAMPLE_ID RGB_R RGB_G RGB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH
// PATCH_HEIGHT; its colours are not read: the document itself is the
// reference.
struct Chart {
    double width = 0, height = 0;
    struct Rect {
        double left, top, width, height;
    };
    std::vector<Rect> patches;
};
Chart ReadChart(const std::string& path) {
    std::istringstream in(testsupport::ReadText(path));
    Chart c;
    bool data = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "CHART_WIDTH")
            words >> c.width;
        else if (w == "CHART_HEIGHT")
            words >> c.height;
        else if (w == "BEGIN_DATA")
            data = true;
        else if (w == "END_DATA")
            data = false;
        else if (data) {
            double rgb[3];
            Chart::Rect r{};
            words >> rgb[0] >> rgb[1] >> rgb[2] >> r.left >> r.top >> r.width >> r.height;
            c.patches.push_back(r);
        }
    }
    return c;
}

// Scans the test chart's area with the model's correction on (or off) and
// compares every patch's middle with the document there.
Patches JudgeTestChart(sim::Simulator& sim, const Chart& ref, int dpi, bool correct) {
    const double mm = 1 / 25.4;
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s);
    s.request.imageType = SS_IMAGE_RGB;
    s.request.resolution = static_cast<int16_t>(dpi);
    s.request.left = static_cast<float>(kOffsetX);
    s.request.top = static_cast<float>(kOffsetY);
    s.request.right = static_cast<float>(kOffsetX + ref.width * mm);
    s.request.bottom = static_cast<float>(kOffsetY + ref.height * mm);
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
    for (const Chart::Rect& p : ref.patches) {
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
        out.mean += e / double(ref.patches.size());
        out.worst = std::max(out.worst, e);
    }
    return out;
}

TEST_P(ColourCharacterisationTest, CorrectionFromOneChartHoldsOnAnother) {
    const Chart test = ReadChart(kCharts + "colour-test.cgats");
    ASSERT_EQ(test.patches.size(), 24u);

    UseScenario(ChartScenario("colour-calibration"));
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    SSColourResult r;
    ASSERT_EQ(SS_CalibrateColour((kCharts + "colour-calibration.cgats").c_str(), 0, &r), 1)
        << r.error;
    std::printf("%s calibration chart: CIEDE2000 mean %.2f worst %.2f (%s) before, mean %.2f "
                "worst %.2f (%s) after\n",
                GetParam(), r.meanBefore, r.worstBefore, r.worstBeforePatch, r.meanAfter,
                r.worstAfter, r.worstAfterPatch);
    EXPECT_EQ(r.patches, 192);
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
