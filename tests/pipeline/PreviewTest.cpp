// Preview and preview effects: what the preview asks of the hardware, and
// the effect of any description on the stored preview against the toolkit
// applied to the same lines, with the histograms it counts.
#include "pipeline/PipelineSupport.h"
#include "scankit/Histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace pipeline_test;
using pipeline::CScanPipeline;

struct Stored {
    Image preview; // bitmap order: bottom line first, blue byte first
    uint8_t info[40];
};

Stored TakePreview(CScanPipeline& p, const SSScanStruct& s) {
    Stored st;
    int32_t stride = 0;
    SSScanStruct d = s;
    EXPECT_EQ(p.PreviewScanInit(&d, st.info, &stride), 1);
    st.preview.format = p.FinalFormat();
    const int32_t h = st.preview.Height();
    st.preview.lines.assign(size_t(h) * size_t(stride), 0);
    // One block: the whole preview, bottom line first.
    EXPECT_EQ(p.Scan(st.preview.lines.data(), h), h);
    p.ScanEnd();
    return st;
}

TEST(Preview, ScanIsAColourPreviewInBitmapOrder) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast preview" : "normal preview");
        FakeHardware hw;
        if (fast)
            hw.settings["CanFastPreview"] = 1;
        CScanPipeline p(hw);
        ASSERT_EQ(p.ConnectSetup(), 1);
        SSScanStruct s = Description(p, SS_IMAGE_LINEART, 600);
        s.invert = 1;
        s.filter = 3;
        s.toneAdjust = 1;
        const Stored st = TakePreview(p, s);
        EXPECT_EQ(+hw.lastRequest.imageType, SS_IMAGE_RGB);
        EXPECT_EQ(+hw.lastRequest.resolution, 50) << "the model's preview resolution";
        EXPECT_EQ(+hw.lastRequest.reserved33, 0xFFFF) << "calibration mode -1";
        EXPECT_EQ(+hw.lastRequest.reserved20[0], 41) << "the preview exposures read at connect";
        EXPECT_EQ(+hw.lastRequest.reserved20[3], 44);
        EXPECT_EQ(hw.Count("PreviewInit"), fast ? 1 : 0);
        EXPECT_EQ(hw.Count("PreviewScan") > 0, fast);
        // Bitmap order: the first row delivered is the image's bottom line,
        // blue byte first; nothing of the caller's effects applied.
        const Image raw = RawOf(hw);
        const int32_t h = raw.Height();
        ASSERT_EQ(st.preview.Height(), h);
        EXPECT_EQ(std::memcmp(st.preview.Line(0), raw.Line(h - 1), size_t(raw.format.GetWByte())),
                  0);
    }
}

struct EffectCase {
    const char* name;
    int16_t type;
    std::function<void(SSScanStruct&)> tweak;
};

// gtest prints a parameter in the test list; the name, not its bytes.
void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.name;
}

const EffectCase kEffects[] = {
    {"rgb_tone_sharp", SS_IMAGE_RGB,
     [](SSScanStruct& s) {
         s.toneAdjust = 1;
         s.brightness[1] = 20;
         s.contrast[2] = 15;
         s.filter = 3;
     }},
    {"gray_green_invert", SS_IMAGE_GRAY,
     [](SSScanStruct& s) {
         s.request.imageChannel = 2;
         s.invert = 1;
     }},
    {"gray_true_gray_blur", SS_IMAGE_GRAY,
     [](SSScanStruct& s) {
         s.request.imageChannel = 0;
         s.filter = 2;
     }},
    {"lineart", SS_IMAGE_LINEART, [](SSScanStruct& s) { s.request.threshold = 120; }},
    {"halftone_pattern_3", SS_IMAGE_HALFTONE, [](SSScanStruct& s) { s.halftonePattern = 3; }},
};

class PreviewEffect : public ::testing::TestWithParam<EffectCase> {};

TEST_P(PreviewEffect, EqualsTheToolkitOnTheStoredPreview) {
    const EffectCase& c = GetParam();
    FakeHardware hw;
    hw.settings["PreviewFactor"] = 12;
    CScanPipeline p(hw);
    ASSERT_EQ(p.ConnectSetup(), 1);
    SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
    s.request.right = 3.0f; // 125 preview pixels across
    s.request.bottom = 2.0f;
    const Stored st = TakePreview(p, s);

    SSScanStruct e = Description(p, c.type, 300);
    c.tweak(e);
    e.outputOrder = 1;
    e.request.reserved33 = 0; // count the histograms
    uint8_t info[40];
    std::memcpy(info, st.info, 40);
    ASSERT_EQ(p.PreviewEffectInit(&e, info), 1);
    const int32_t w = st.preview.format.GetWidth(), h = st.preview.Height();
    std::vector<uint8_t> buf(size_t(h) * size_t(imgtk::CDib::StrideOf(3 * w)) + 64, 0);
    std::memcpy(buf.data(), st.preview.lines.data(), st.preview.lines.size());
    ASSERT_EQ(p.PreviewEffect(buf.data(), int16_t(h + 50)), 1) << "more lines than the preview";

    Image toned;
    const Image expect = PreviewEffectReference(p.Current(), st.preview, 12, &toned);
    // The effect output: bitmap order, gray widened to three bytes.
    EXPECT_EQ(info[14], c.type == SS_IMAGE_GRAY ? 24 : expect.format.GetNBit());
    Image got;
    ASSERT_TRUE(EffectAsImage(buf.data(), expect, c.type == SS_IMAGE_GRAY, got));
    EXPECT_TRUE(SameImage(got, expect)) << FirstDifference(got, expect);

    // The histograms: the lines after the first stage, counted on their own.
    EXPECT_EQ(
        HistogramMismatch(toned, [&](double* bins, int16_t k) { return p.GetHistoCount(bins, k); }),
        "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewEffect, ::testing::ValuesIn(kEffects),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored preview through an effect in blocks, bottom region first as
// it is stored, against the whole preview in one call: every byte the
// same (padding included), whatever the cut. Only a spatial filter cannot
// finish the top line of a block before the last (its last stored line):
// the line above it comes with the next call, and the call gives its lines
// back in place, so that line is filtered as if at the image's top.
TEST(PreviewEffectBlocks, AFilterKeepsItsNeighboursAcrossCalls) {
    struct Case {
        const char* name;
        int16_t type;
        int16_t filter;
        int16_t pattern = 0;
    };
    const Case cases[] = {
        {"colour sharp", SS_IMAGE_RGB, 3},           {"gray sharp", SS_IMAGE_GRAY, 3},
        {"gray descreen", SS_IMAGE_GRAY, 5},         {"gray", SS_IMAGE_GRAY, 0},
        {"halftone", SS_IMAGE_HALFTONE, 0, 3},       {"halftone 8x8", SS_IMAGE_HALFTONE, 0, 0},
        {"halftone sharp", SS_IMAGE_HALFTONE, 3, 3}, {"line art", SS_IMAGE_LINEART, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHardware hw;
        CScanPipeline p(hw);
        ASSERT_EQ(p.ConnectSetup(), 1);
        SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
        s.request.right = 3.0f;
        s.request.bottom = 2.0f;
        const Stored st = TakePreview(p, s);
        SSScanStruct e = Description(p, c.type, 300);
        e.filter = c.filter;
        e.halftonePattern = c.pattern;
        e.outputOrder = 1;
        const int32_t w = st.preview.format.GetWidth(), h = st.preview.Height();
        const size_t stored = size_t(st.preview.format.GetLineByte());
        // Room for the widest output line: colour, or gray widened to it.
        const size_t room = size_t(imgtk::CDib::StrideOf(3 * w));
        size_t stride = 0;
        auto run = [&](int32_t block, std::vector<int32_t>& ends) {
            uint8_t info[40];
            std::memcpy(info, st.info, 40);
            EXPECT_EQ(p.PreviewEffectInit(&e, info), 1);
            imgtk::BITMAPINFOHEADER bi;
            std::memcpy(&bi, info, sizeof bi);
            stride = size_t(imgtk::CDib::StrideOf((bi.biWidth * bi.biBitCount + 7) / 8));
            std::vector<uint8_t> out;
            for (int32_t at = 0; at < h; at += block) {
                const int32_t n = std::min(block, h - at);
                // Whatever the caller's buffer held beyond the stored lines.
                std::vector<uint8_t> buf(size_t(n) * room, 0xA5);
                std::memcpy(buf.data(), st.preview.lines.data() + size_t(at) * stored,
                            size_t(n) * stored);
                EXPECT_EQ(p.PreviewEffect(buf.data(), int16_t(n)), 1);
                out.insert(out.end(), buf.begin(),
                           buf.begin() + std::ptrdiff_t(size_t(n) * stride));
                ends.push_back(at + n - 1);
            }
            return out;
        };
        std::vector<int32_t> ends;
        const std::vector<uint8_t> whole = run(h, ends);
        for (const int32_t block : {1, 7, h / 3}) {
            // A filter leaves no line of one-line blocks whole.
            if (c.filter != 0 && c.type != SS_IMAGE_LINEART && block == 1)
                continue;
            SCOPED_TRACE("blocks of " + std::to_string(block));
            ends.clear();
            const std::vector<uint8_t> split = run(block, ends);
            ASSERT_EQ(whole.size(), split.size());
            int32_t differ = 0;
            for (int32_t y = 0; y < h; ++y) {
                const bool provisional = c.filter != 0 && c.type != SS_IMAGE_LINEART &&
                                         y != h - 1 &&
                                         std::find(ends.begin(), ends.end(), y) != ends.end();
                if (provisional)
                    continue;
                if (std::memcmp(whole.data() + size_t(y) * stride,
                                split.data() + size_t(y) * stride, stride) != 0 &&
                    ++differ <= 3)
                    ADD_FAILURE() << "stored line " << y << " of " << h;
            }
            EXPECT_EQ(differ, 0);
        }
    }
}

} // namespace
