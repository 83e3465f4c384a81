// The scan pipeline on the whole stack: descriptions of every image type
// and stage scanned through SS_ on the simulated scanner ('ideal' scenario,
// so two scans of one area are the same) give exactly the raw scan of
// their hardware record run through the toolkit chain in one piece, for any
// cut into SS_Scan blocks; bad descriptions never reach the device.
#include "e2e/PipelineSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

using namespace e2e;

constexpr int32_t kOptical = 600; // the shipped models

class PipelineScanTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        UseScenario("ideal");
        m_port = SH_GetScanPort(0);
        ASSERT_NE(m_port, nullptr);
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
        // Two scans of one area are the same only with the lamp at its
        // full light: a warming lamp brightens from scan to scan.
        SH_SetLampNow(1, 0);
        for (int i = 0; i < 600 && !SH_IsScannerHot(); ++i)
            platform::Clock::Sleep(1000);
        ASSERT_NE(SH_IsScannerHot(), 0);
    }
    void TearDown() override {
        if (m_port)
            SH_ReleaseScanPort(m_port);
        StackFixture::TearDown();
    }
    // A patch of the chart: bars, colour patches and gray steps.
    SSScanStruct Chart(int16_t type, int16_t dpi) {
        SSScanStruct s;
        SS_GetDefaultScanStruct(nullptr, &s);
        s.request.imageType = type;
        s.request.resolution = dpi;
        s.request.left = 1.0f;
        s.request.top = 1.0f;
        s.request.right = 1.6f;
        s.request.bottom = 1.5f;
        return s;
    }
    // Scans the description and checks it against the reference chain on
    // its own raw scan, for several cuts into blocks.
    void CheckChain(const SSScanStruct& desc, const ChainOptions& options) {
        SSScanStruct safe = desc;
        SS_GetSafeScanStruct(&safe);
        const Image whole = PipelineScan(desc, {32767});
        const Image raw = RawScan(HardwareRecord(safe, kOptical));
        const Image expect = pipeline_test::ReferenceChain(safe, raw, options);
        ASSERT_GT(expect.Height(), 0);
        EXPECT_TRUE(pipeline_test::SameImage(whole, expect))
            << pipeline_test::FirstDifference(whole, expect);
        for (const std::vector<int32_t>& split : {std::vector<int32_t>{1}, {7}, {64}}) {
            const Image parts = PipelineScan(desc, split);
            EXPECT_TRUE(pipeline_test::SameImage(parts, whole))
                << "blocks of " << split[0] << ": " << pipeline_test::FirstDifference(parts, whole);
        }
    }
    void* m_port = nullptr;
};

struct Case {
    const char* name;
    int16_t type, dpi;
    std::function<void(SSScanStruct&)> tweak;
};

void ToneOn(SSScanStruct& s) {
    s.toneAdjust = 1;
    for (int i = 0; i < 4; ++i) {
        s.brightness[i] = int16_t(12 - 4 * i);
        s.contrast[i] = int16_t(10 + 3 * i);
        s.highlight[i] = 5;
        s.gamma[i] = int16_t(2 * i);
        s.shadow[i] = 3;
    }
}

const Case kCases[] = {
    {"rgb_300", SS_IMAGE_RGB, 300, [](SSScanStruct&) {}},
    {"rgb_150_below_optical", SS_IMAGE_RGB, 150, [](SSScanStruct&) {}},
    {"rgb_600_at_optical", SS_IMAGE_RGB, 600, [](SSScanStruct&) {}},
    {"rgb_1200_above_optical", SS_IMAGE_RGB, 1200, [](SSScanStruct&) {}},
    {"rgb_average", SS_IMAGE_RGB, 200, [](SSScanStruct& s) { s.filter = 1; }},
    {"rgb_blur", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.filter = 2; }},
    {"rgb_sharp", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.filter = 3; }},
    {"rgb_edge_enhance", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.filter = 4; }},
    {"rgb_descreen_150", SS_IMAGE_RGB, 150, [](SSScanStruct& s) { s.filter = 5; }},
    {"rgb_descreen_450", SS_IMAGE_RGB, 450, [](SSScanStruct& s) { s.filter = 5; }},
    {"rgb_tone", SS_IMAGE_RGB, 300, ToneOn},
    {"rgb_invert", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.invert = 1; }},
    {"rgb_paper_source_3", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.request.paperSource = 3; }},
    {"rgb_dark_edge", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.removeDarkEdge = 1; }},
    {"rgb_bitmap_order", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.outputOrder = 1; }},
    {"gray_300", SS_IMAGE_GRAY, 300, [](SSScanStruct&) {}},
    {"gray_1200_sharp_tone", SS_IMAGE_GRAY, 1200,
     [](SSScanStruct& s) {
         s.filter = 3;
         ToneOn(s);
     }},
    {"gray_red_invert_dark_edge", SS_IMAGE_GRAY, 200,
     [](SSScanStruct& s) {
         s.request.imageChannel = 1;
         s.invert = 1;
         s.removeDarkEdge = 1;
     }},
    {"gray_bitmap_order", SS_IMAGE_GRAY, 300, [](SSScanStruct& s) { s.outputOrder = 1; }},
    {"lineart_300", SS_IMAGE_LINEART, 300, [](SSScanStruct&) {}},
    {"lineart_600_invert", SS_IMAGE_LINEART, 600, [](SSScanStruct& s) { s.invert = 1; }},
    {"lineart_1201_from_gray", SS_IMAGE_LINEART, 1201,
     [](SSScanStruct& s) { s.request.threshold = 100; }},
    {"lineart_dark_edge", SS_IMAGE_LINEART, 150, [](SSScanStruct& s) { s.removeDarkEdge = 1; }},
    {"halftone_pattern_0", SS_IMAGE_HALFTONE, 300, [](SSScanStruct&) {}},
    {"halftone_pattern_5_tone", SS_IMAGE_HALFTONE, 200,
     [](SSScanStruct& s) {
         s.halftonePattern = 5;
         ToneOn(s);
     }},
    {"halftone_pattern_11_invert_sharp", SS_IMAGE_HALFTONE, 300,
     [](SSScanStruct& s) {
         s.halftonePattern = 11;
         s.invert = 1;
         s.filter = 3;
     }},
};

class PipelineChain : public PipelineScanTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PipelineChain, EqualsItsRawScanThroughTheToolkit) {
    const Case& c = GetParam();
    SSScanStruct s = Chart(c.type, c.dpi);
    c.tweak(s);
    ChainOptions o;
    o.optical = kOptical;
    o.edgeThreshold = 40; // "AutoEdgeBlack" absent from the model: 30 + 10
    CheckChain(s, o);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineChain, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
