// The chain on synthetic lines: for every image type and stage the
// finished image equals the whole raw image run through the toolkit in one
// block, whatever line counts the caller asks for.
#include "pipeline/PipelineSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace pipeline_test;
using pipeline::CScanPipeline;

// Runs a table of scan descriptions through the pipeline on a fake scanner and compares images. A
// case starts from the description for its type and dpi, which tweak then edits. The first scan
// takes the image in one request and is held against the reference chain. The same description is
// then scanned again in smaller requests, and each result is held against that first image. The
// reference is built from the state the first scan leaves in the pipeline and the fake, so that
// scan has to come first.
struct ChainCase {
    const char* name;
    int16_t type;
    int16_t dpi;
    std::function<void(SSScanStruct&)> tweak;
};

// gtest prints a parameter in the test list; the name, not its bytes.
void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives the four entries different values, so a stage that takes the wrong entry changes the
// image: brightness runs -5, 5, 15, 25, contrast 20, 15, 10, 5 and gamma 0, 3, 6, 9.
void Tone(SSScanStruct& s) {
    s.toneAdjust = 1;
    for (int i = 0; i < 4; ++i) {
        s.brightness[i] = int16_t(10 * i - 5);
        s.contrast[i] = int16_t(20 - 5 * i);
        s.gamma[i] = int16_t(3 * i);
    }
}

// Names become gtest test names, so they must be unique and hold only letters, digits and
// underscores.
const ChainCase kCases[] = {
    {"rgb_plain", SS_IMAGE_RGB, 300, [](SSScanStruct&) {}},
    {"rgb_reduce_150", SS_IMAGE_RGB, 150, [](SSScanStruct&) {}},
    {"rgb_reduce_odd_211", SS_IMAGE_RGB, 211, [](SSScanStruct&) {}},
    {"rgb_enlarge_600", SS_IMAGE_RGB, 600, [](SSScanStruct&) {}},
    {"rgb_average", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.filter = 1; }},
    {"rgb_blur", SS_IMAGE_RGB, 150, [](SSScanStruct& s) { s.filter = 2; }},
    {"rgb_sharp", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.filter = 3; }},
    {"rgb_edge", SS_IMAGE_RGB, 600, [](SSScanStruct& s) { s.filter = 4; }},
    {"rgb_descreen_150", SS_IMAGE_RGB, 150, [](SSScanStruct& s) { s.filter = 5; }},
    {"rgb_tone", SS_IMAGE_RGB, 300, Tone},
    {"rgb_invert", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.invert = 1; }},
    {"rgb_source3", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.request.paperSource = 3; }},
    {"rgb_dark_edge", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.removeDarkEdge = 1; }},
    {"rgb_bitmap_order", SS_IMAGE_RGB, 300, [](SSScanStruct& s) { s.outputOrder = 1; }},
    {"rgb_everything", SS_IMAGE_RGB, 200,
     [](SSScanStruct& s) {
         // Several stages at once, so that their order counts and not just each one alone.
         Tone(s);
         s.invert = 1;
         s.filter = 3;
         s.removeDarkEdge = 1;
     }},
    {"gray_plain", SS_IMAGE_GRAY, 300, [](SSScanStruct&) {}},
    {"gray_red_channel_tone", SS_IMAGE_GRAY, 300,
     [](SSScanStruct& s) {
         s.request.imageChannel = 1;
         Tone(s);
     }},
    {"gray_sharp_invert_150", SS_IMAGE_GRAY, 150,
     [](SSScanStruct& s) {
         s.filter = 3;
         s.invert = 1;
     }},
    {"gray_descreen_450", SS_IMAGE_GRAY, 450, [](SSScanStruct& s) { s.filter = 5; }},
    {"gray_dark_edge_bitmap_order", SS_IMAGE_GRAY, 300,
     [](SSScanStruct& s) {
         s.removeDarkEdge = 1;
         s.outputOrder = 1;
     }},
    {"lineart_300", SS_IMAGE_LINEART, 300, [](SSScanStruct&) {}},
    {"lineart_600_invert", SS_IMAGE_LINEART, 600, [](SSScanStruct& s) { s.invert = 1; }},
    {"lineart_601_from_gray", SS_IMAGE_LINEART, 601,
     [](SSScanStruct& s) { s.request.threshold = 90; }},
    {"lineart_dark_edge", SS_IMAGE_LINEART, 150, [](SSScanStruct& s) { s.removeDarkEdge = 1; }},
};

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, EqualsTheWholeImageThroughTheToolkitForAnySplit) {
    const ChainCase& c = GetParam();
    FakeHardware hw;
    hw.maxHardwareDpi = 300;
    hw.settings["AutoEdgeBlack"] = 30;
    // A dark frame around a light middle, so the dark-edge fill has work.
    hw.pixel = [](int32_t x, int32_t y, int32_t b) -> uint8_t {
        // The left border is 6 to 10 pixels wide and changes from row to row: at y = 7 it covers x
        // < 8. Its values are 10 to 12.
        if (x < 6 + y % 5 || y < 4)
            return uint8_t(10 + b);
        // Stays within 120 to 247, clear of the border. Raw one-bit lines are cut at 128, so the
        // middle still yields both black and white there.
        return static_cast<uint8_t>(120 + ((x * 7 + y * 13 + b * 61 + ((x ^ y) & 31) * 3) & 0x7F));
    };
    CScanPipeline p(hw);
    SSScanStruct s = Description(p, c.type, c.dpi);
    c.tweak(s);

    const Image whole = ScanAll(p, s, {32767});
    ChainOptions o;
    const Image expect = ReferenceChain(p.Current(), RawOf(hw), o);
    // Two empty images would compare equal and prove nothing.
    ASSERT_GT(expect.Height(), 0);
    EXPECT_TRUE(SameImage(whole, expect)) << FirstDifference(whole, expect);
    for (const std::vector<int32_t>& split :
         {std::vector<int32_t>{1}, {7}, {64}, {3, 1, 50, 2, 9}}) {
        // Reuses the pipeline and description, so state left over from an earlier scan would show
        // up here too.
        const Image parts = ScanAll(p, s, split);
        EXPECT_TRUE(SameImage(parts, whole))
            << "split starting " << split[0] << ": " << FirstDifference(parts, whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
