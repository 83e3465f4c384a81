// The scan description: layout, defaults, the safety rules, refusals that
// never reach the hardware, and the set-up rules that are easy to get wrong
// (hardware record, request sizing, order of rows and bytes).
#include "pipeline/PipelineSupport.h"
#include "scankit/ss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

// The description is packed: a unary + hands its fields to the test macros
// by value (a reference to a packed field would be misaligned).

namespace {

using namespace pipeline_test;
using pipeline::CScanPipeline;

// A description filled by GetDefaultScanStruct is checked in two parts: named fields with a known
// default, then the bytes after the request, which must be 0 apart from the two flags that default
// to 1.
TEST(ScanStruct, DefaultsOfThePipelineFields) {
    FakeHardware hw;
    CScanPipeline p(hw);
    SSScanStruct s;
    // The fill is nonzero, so a field that the call leaves unwritten shows up as 0x5A below
    // instead of passing for a default of 0. The 9 in reserved serves the same end.
    std::memset(&s, 0x5A, sizeof s);
    int16_t reserved = 9;
    ASSERT_EQ(p.GetDefaultScanStruct(&reserved, &s), 1);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(+s.request.resolution, 300);
    EXPECT_EQ(+s.request.threshold, 128);
    EXPECT_EQ(+s.pixelCalibration, 1);
    EXPECT_EQ(+s.rgbCorrectOff, 1);
    // Everything else of the pipeline's part is 0.
    SSScanStruct z = s;
    // The two flags that default to 1 are cleared in a copy, so that the byte loop can demand 0
    // throughout with no exceptions by offset.
    z.pixelCalibration = 0;
    z.rgbCorrectOff = 0;
    // The walk starts behind the request because that part holds nonzero defaults such as
    // resolution 300 and threshold 128.
    const uint8_t* own = reinterpret_cast<const uint8_t*>(&z) + SH_SCAN_REQUEST_SIZE;
    for (size_t i = 0; i < SS_SCAN_STRUCT_SIZE - SH_SCAN_REQUEST_SIZE; ++i)
        EXPECT_EQ(own[i], 0) << "offset " << i + SH_SCAN_REQUEST_SIZE;
}

// Each bad field: what the safety rules make of it, or a refusal (error
// code 1) before anything reaches the scanner.
struct BadCase {
    const char* name;
    // Applied to a good RGB description at 300 dpi, so that what the lambda changes is the cause
    // of the outcome.
    std::function<void(SSScanStruct&)> spoil;
    // Concerns RealScanInit and CalcScanInfo. GetSafeScanStruct is expected to return 1 for
    // refused cases too.
    bool refused;
    // Run twice when set: on the result of GetSafeScanStruct and on the description the pipeline
    // keeps after RealScanInit. It is null for the refused cases.
    std::function<void(const SSScanStruct&)> check;
};

// gtest prints a parameter in the test list; the name, not its bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

// Ordered comparisons with NaN are false, so a check such as right < left does not catch a NaN
// edge; it has to be looked for on its own.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Resolutions show the two treatments side by side: 0 and -300 are raised to 50 and scanned, while
// 1201 and 30000 are refused. A new row needs a check if its field is to be repaired, or refused
// set to true if it is to be turned down.
const BadCase kBad[] = {
    {"image_type_9", [](SSScanStruct& s) { s.request.imageType = 9; }, true, nullptr},
    {"image_type_negative", [](SSScanStruct& s) { s.request.imageType = -1; }, true, nullptr},
    {"resolution_0", [](SSScanStruct& s) { s.request.resolution = 0; }, false,
     [](const SSScanStruct& s) { EXPECT_EQ(+s.request.resolution, 50); }},
    // Above the model's top resolution: refused, never lowered unasked.
    {"resolution_30000", [](SSScanStruct& s) { s.request.resolution = 30000; }, true, nullptr},
    {"resolution_1201", [](SSScanStruct& s) { s.request.resolution = 1201; }, true, nullptr},
    {"resolution_negative", [](SSScanStruct& s) { s.request.resolution = -300; }, false,
     [](const SSScanStruct& s) { EXPECT_EQ(+s.request.resolution, 50); }},
    {"negative_area",
     [](SSScanStruct& s) {
         // The width becomes 1.0 - 2.0 = -1.0, while top and bottom keep their good values.
         s.request.left = 2.0f;
         s.request.right = 1.0f;
     },
     true, nullptr},
    {"empty_height", [](SSScanStruct& s) { s.request.bottom = s.request.top; }, true, nullptr},
    {"filter_77", [](SSScanStruct& s) { s.filter = 77; }, false,
     [](const SSScanStruct& s) { EXPECT_EQ(+s.filter, 0); }},
    {"filter_negative", [](SSScanStruct& s) { s.filter = -2; }, false,
     [](const SSScanStruct& s) { EXPECT_EQ(+s.filter, 0); }},
    {"pattern_99",
     [](SSScanStruct& s) {
         // The type is changed as well, since the description starts as RGB and a halftone pattern
         // belongs to a halftone scan.
         s.request.imageType = SS_IMAGE_HALFTONE;
         s.halftonePattern = 99;
     },
     false, [](const SSScanStruct& s) { EXPECT_EQ(+s.halftonePattern, 0); }},
    {"nan_edges",
     [](SSScanStruct& s) {
         // One horizontal and one vertical edge are spoiled. The check asks just that they become
         // numbers, not which; the scan that follows shows that the repaired area can be scanned.
         s.request.left = kNaN;
         s.request.bottom = kNaN;
     },
     false,
     [](const SSScanStruct& s) {
         EXPECT_FALSE(std::isnan(s.request.left));
         EXPECT_FALSE(std::isnan(s.request.bottom));
     }},
    {"histogram_equalization", [](SSScanStruct& s) { s.histoEqualization = 1; }, false,
     [](const SSScanStruct& s) { EXPECT_EQ(+s.histoEqualization, 0); }},
    {"paper_source_3_inverts",
     [](SSScanStruct& s) {
         // invert is set to 0 explicitly, so the 1 expected afterwards must come from the rule for
         // this paper source.
         s.request.paperSource = 3;
         s.invert = 0;
     },
     false, [](const SSScanStruct& s) { EXPECT_EQ(+s.invert, 1); }},
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Each case goes through the safety rules alone, then through a real set-up. A refused case must
// leave zeroed outputs and an untouched device; a repaired one must scan to its last line.
TEST_P(BadInput, MadeSafeOrRefusedBeforeAnyDeviceTraffic) {
    const BadCase& c = GetParam();
    FakeHardware hw;
    CScanPipeline p(hw);
    SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
    c.spoil(s);

    // The rules run on a copy. RealScanInit below still gets the spoiled description and so has to
    // apply them itself.
    SSScanStruct safe = s;
    EXPECT_EQ(p.GetSafeScanStruct(&safe), 1);
    if (c.check)
        c.check(safe);
    EXPECT_EQ(hw.DeviceCalls(), 0) << "the safety rules talk to no device";

    // info, stride and order start with values no set-up would report, so the zeros expected after
    // a refusal prove that the outputs were written.
    uint8_t info[40];
    std::memset(info, 0x77, sizeof info);
    int32_t stride = -1, order = -1;
    const int32_t r = p.RealScanInit(&s, info, &stride, &order, 1);
    if (c.refused) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(p.GetErrCode(), pipeline::kErrFormat);
        EXPECT_EQ(hw.DeviceCalls(), 0);
        EXPECT_EQ(stride, 0);
        int32_t w = -1;
        // Bytes 4 to 7 of the 40-byte bitmap header are biWidth, right behind the 4-byte biSize.
        // memcpy avoids an aligned read from a byte array.
        std::memcpy(&w, info + 4, 4);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(p.CalcScanInfo(&s, info, &stride), 0);
        EXPECT_EQ(hw.DeviceCalls(), 0);
    } else {
        ASSERT_EQ(r, 1);
        if (c.check)
            c.check(p.Current());
        // The scan runs to its end within the buffer it was given.
        uint8_t buf[64 * 4096];
        int32_t lines = 0;
        // The bound ends the loop even if Scan keeps returning lines; the line total below then
        // fails instead of the test hanging.
        for (int i = 0; i < 10000; ++i) {
            // Asks for as many whole lines as fit in the buffer: a stride of 360 bytes gives
            // 262144 / 360 = 728 lines. The stride must be nonzero here, which the successful
            // set-up is relied on for.
            const int32_t n = p.Scan(buf, int16_t(sizeof buf / size_t(stride)));
            if (n <= 0)
                break;
            lines += n;
        }
        EXPECT_EQ(lines, p.FinalFormat().GetHeight());
        EXPECT_EQ(p.ScanEnd(), 1);
    }
}

// The name becomes part of the test name, so gtest needs it unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanStruct, NullArgumentsAreRefused) {
    FakeHardware hw;
    CScanPipeline p(hw);
    EXPECT_EQ(p.GetSafeScanStruct(nullptr), 0);
    EXPECT_EQ(p.GetDefaultScanStruct(nullptr, nullptr), 0);
    EXPECT_EQ(p.RealScanInit(nullptr, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_EQ(p.CalcScanInfo(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(p.GetErrCode(), pipeline::kErrFormat);
    uint8_t buf[16];
    EXPECT_EQ(p.Scan(buf, 1), 0) << "no scan set up";
    EXPECT_EQ(p.Scan(nullptr, 10), 0);
    EXPECT_EQ(hw.DeviceCalls(), 0);
}

// A description that passes the rules but fails at the hardware gives kErrHardware, in contrast to
// the kErrFormat of a refused description.
TEST(ScanStruct, HardwareFailuresSetMinusOne) {
    FakeHardware hw;
    CScanPipeline p(hw);
    SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
    hw.maxHardwareDpi = 0; // the fake cannot describe any scan
    uint8_t info[40] = {};
    int32_t stride = 7, order = 5;
    EXPECT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 0);
    EXPECT_EQ(p.GetErrCode(), pipeline::kErrHardware);
    EXPECT_EQ(stride, 0);
    EXPECT_EQ(order, 1) << "the line-order flag is reported also on failure";
    // Clears the code left by RealScanInit, so the one read next must have been set by
    // CalcScanInfo.
    p.SetErrCode(0);
    EXPECT_EQ(p.CalcScanInfo(&s, info, &stride), 0);
    EXPECT_EQ(p.GetErrCode(), pipeline::kErrHardware);
}

TEST(ScanStruct, SetImageOutDepthOneNeverReachesTheHardware) {
    FakeHardware hw;
    CScanPipeline p(hw);
    // Depth 1 is turned down by the pipeline itself, which the call count of 0 shows; depth 2 is
    // passed on and counted once.
    EXPECT_EQ(p.SetImageOutDepth(1), 0);
    EXPECT_EQ(hw.Count("SetImageOutDepth"), 0);
    EXPECT_EQ(p.SetImageOutDepth(2), 1);
    EXPECT_EQ(hw.Count("SetImageOutDepth"), 1);
}

// What reaches the hardware for a description (optical resolution 300).
struct RecordCase {
    int16_t type, dpi, filter;
    int16_t hwType, hwDpi;
    bool calcSame; // SS_CalcScanInfo sends the description's own type and dpi
};

TEST(ScanStruct, HardwareRecordOfEachDescription) {
    // Halftone is scanned as gray, and line art turns to gray just above 600 dpi. The descreen
    // rows fit rounding the resolution up to a multiple of the optical 300: 150 becomes 300, 450
    // becomes 600, and 900 stays.
    const RecordCase cases[] = {
        {SS_IMAGE_RGB, 300, 0, SS_IMAGE_RGB, 300, true},
        {SS_IMAGE_HALFTONE, 300, 0, SS_IMAGE_GRAY, 300, false},
        {SS_IMAGE_LINEART, 600, 0, SS_IMAGE_LINEART, 600, true},
        {SS_IMAGE_LINEART, 601, 0, SS_IMAGE_GRAY, 601, true},
        {SS_IMAGE_RGB, 150, SS_FILTER_DESCREEN, SS_IMAGE_RGB, 300, true},
        {SS_IMAGE_GRAY, 450, SS_FILTER_DESCREEN, SS_IMAGE_GRAY, 600, true},
        {SS_IMAGE_GRAY, 900, SS_FILTER_DESCREEN, SS_IMAGE_GRAY, 900, true},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " at " + std::to_string(c.dpi) +
                     " filter " + std::to_string(c.filter));
        FakeHardware hw;
        CScanPipeline p(hw);
        SSScanStruct s = Description(p, c.type, c.dpi);
        s.filter = c.filter;
        // Cleared here so that the 1 found in the record must have been put there by the pipeline.
        s.request.padLines = 0;
        uint8_t info[40];
        int32_t stride = 0, order = 0;
        ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
        EXPECT_EQ(+hw.lastRequest.imageType, c.hwType);
        EXPECT_EQ(+hw.lastRequest.resolution, c.hwDpi);
        EXPECT_EQ(+hw.lastRequest.padLines, 1) << "the chain needs padded lines";
        ASSERT_EQ(p.CalcScanInfo(&s, info, &stride), 1);
        // CalcScanInfo is held to the caller's own resolution: descreen at 150 is described at 150
        // although the scan ran at 300. Line art at 601 likewise goes out as line art, not as the
        // gray of the real scan.
        EXPECT_EQ(+hw.lastRequest.imageType,
                  c.calcSame ? c.type : (c.type == SS_IMAGE_HALFTONE ? 1 : c.type));
        EXPECT_EQ(+hw.lastRequest.resolution, c.dpi);
    }
}

TEST(ScanStruct, LineArtAbove600AsksForAnEighthOfTheBuffer) {
    FakeHardware hw;
    CScanPipeline p(hw);
    // 601 dpi: gray from the hardware, thresholded here; at 600 the
    // hardware's own 1-bit lines pass through.
    for (int16_t dpi : {int16_t(601), int16_t(600)}) {
        SSScanStruct s = Description(p, SS_IMAGE_LINEART, dpi);
        uint8_t info[40];
        int32_t stride = 0, order = 0;
        ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
        EXPECT_EQ(p.FinalFormat().GetNBit(), 1);
        EXPECT_EQ(p.RawFormat().GetNBit(), dpi == 601 ? 8 : 1);
        // Sized by the finished 1-bit stride. A gray line takes about eight times as many bytes,
        // so at 601 dpi the room for 80 finished lines holds about 80 / 8 = 10 raw ones.
        std::vector<uint8_t> buf(size_t(80) * size_t(stride));
        ASSERT_GT(p.Scan(buf.data(), 80), 0);
        // The line count of the first request the fake received; at() throws if Scan asked the
        // hardware for nothing.
        const int32_t asked = hw.scanRequests.at(0);
        if (dpi == 601) {
            EXPECT_LE(asked, 80 / 8);
            EXPECT_GT(asked, 0);
        } else {
            EXPECT_GT(asked, 80 / 8);
        }
        p.ScanEnd();
    }
}

// The hardware delivers 300 dpi for a 150 dpi request. The filter must see those full-resolution
// lines, so the reduction to 150 has to come after it, not in the first stage.
TEST(ScanStruct, DeScreenFiltersAtTheHardwareResolutionAndAveragesDown) {
    FakeHardware hw;
    CScanPipeline p(hw);
    SSScanStruct s = Description(p, SS_IMAGE_GRAY, 150);
    s.filter = SS_FILTER_DESCREEN;
    uint8_t info[40];
    int32_t stride = 0, order = 0;
    ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
    uint16_t first = 0, final = 0;
    p.FirstFormat().GetDPI(&first, nullptr);
    p.FinalFormat().GetDPI(&final, nullptr);
    EXPECT_EQ(first, 300) << "no first scaling";
    EXPECT_EQ(final, 150);
    EXPECT_EQ(p.SpatialFilter().GetMaskID(), SS_FILTER_DESCREEN);
}

// A sliver a pixel wide at the scanning resolution that reduces to no
// pixel at the caller's: both set-ups refuse it, and the started scan is
// stopped.
TEST(ScanStruct, AnImageThatScalesToNoPixelIsRefused) {
    FakeHardware hw;
    CScanPipeline p(hw);
    SSScanStruct s = Description(p, SS_IMAGE_GRAY, 200);
    s.filter = SS_FILTER_DESCREEN;
    // At the 300 dpi used for descreen the width is 0.0039 x 300 = 1.17, enough for one pixel. At
    // the caller's 200 dpi it is 0.78, less than a whole one.
    s.request.right = s.request.left + 0.0039f;
    uint8_t info[40];
    int32_t stride = -1, order = 0;
    EXPECT_EQ(p.CalcScanInfo(&s, info, &stride), 0);
    EXPECT_EQ(stride, 0);
    EXPECT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 0);
    EXPECT_EQ(p.GetErrCode(), pipeline::kErrFormat);
    EXPECT_EQ(stride, 0);
    int32_t w = -1;
    std::memcpy(&w, info + 4, 4);
    EXPECT_EQ(w, 0);
    // The test calls no ScanEnd itself, so this one comes from the pipeline giving up its own
    // scan. One is the total over both set-ups.
    EXPECT_EQ(hw.Count("ScanEnd"), 1);
}

// Output order x line-order flag on one block of one RGB line pair.
TEST(ScanStruct, OutputOrderTable) {
    struct Row {
        int32_t outputOrder, lineOrder;
        bool rowsFlipped, redFirst;
    };
    // Rows are flipped when the two settings are equal, and red comes first when outputOrder is 0.
    // Together, outputOrder 0 puts the top image line first and 1 the bottom line, whichever way
    // the hardware delivers.
    const Row rows[] = {
        {0, 0, true, true},
        {0, 1, false, true},
        {1, 1, true, false},
        {1, 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("order " + std::to_string(r.outputOrder) + " flag " +
                     std::to_string(r.lineOrder));
        FakeHardware hw;
        hw.lineOrder = r.lineOrder;
        // Each raw line: blue = line number, green 100, red 200.
        hw.pixel = [](int32_t, int32_t y, int32_t b) -> uint8_t {
            // The area is about 0.35 x 300 = 105 lines high, so the line number fits in a byte and
            // identifies its row without wrapping.
            return b == 0 ? uint8_t(y) : b == 1 ? 100 : 200;
        };
        CScanPipeline p(hw);
        SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
        s.outputOrder = r.outputOrder;
        uint8_t info[40];
        int32_t stride = 0, order = 0;
        ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
        EXPECT_EQ(order, r.lineOrder);
        const int32_t h = p.FinalFormat().GetHeight();
        std::vector<uint8_t> buf(size_t(h) * size_t(stride));
        // The whole image is taken as one block because rows are reversed within a block; with
        // smaller blocks the first row would not be the image's first or last line.
        ASSERT_EQ(p.Scan(buf.data(), int16_t(h)), h);
        // The hardware's delivery order: line y of the block is image line
        // y (flag 1) or h - 1 - y (flag 0).
        const int32_t deliveredFirst = r.lineOrder ? 0 : h - 1;
        const int32_t firstRow = r.rowsFlipped ? (h - 1 - deliveredFirst) : deliveredFirst;
        const uint8_t* px = buf.data();
        // Blue carries the line number. It is byte 2 of a red-first pixel and byte 0 of a
        // blue-first one, with red's 200 at the opposite end.
        EXPECT_EQ(px[r.redFirst ? 2 : 0], firstRow);
        EXPECT_EQ(px[r.redFirst ? 0 : 2], 200);
    }
}

TEST(ScanStruct, DarkEdgeThresholdFromTheModel) {
    struct Row {
        bool key;
        bool setting;
        uint8_t threshold;
    };
    // With a key, the threshold is 40 by default and 60 when AutoEdgeBlack is 50; without a key it
    // is 30. The scan is set up without ConnectSetup, so the threshold must not depend on that
    // call.
    for (const Row& r : {Row{true, false, 40}, Row{true, true, 60}, Row{false, false, 30}}) {
        FakeHardware hw;
        if (!r.key)
            hw.key.clear();
        if (r.setting)
            hw.settings["AutoEdgeBlack"] = 50;
        CScanPipeline p(hw);
        SSScanStruct s = Description(p, SS_IMAGE_GRAY, 300);
        s.removeDarkEdge = 1;
        // Nonzero on purpose: the zeros expected in Current show that the set-up clears both
        // fields.
        s.reserved129 = 5;
        s.reserved133 = 6;
        uint8_t info[40];
        int32_t stride = 0, order = 0;
        ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
        EXPECT_EQ(p.FillArea().GetThreshold(), r.threshold);
        EXPECT_EQ(+p.Current().reserved129, 0);
        EXPECT_EQ(+p.Current().reserved133, 0);
    }
}

TEST(ScanStruct, UserPatternIsCopiedNotReadFromTheRecord) {
    FakeHardware hw;
    CScanPipeline p(hw);
    const uint8_t pattern[4] = {10, 200, 150, 60};
    EXPECT_EQ(p.SetUserPattern(nullptr, 2), 0);
    EXPECT_EQ(p.SetUserPattern(pattern, 0), 0);
    // The side is limited before anything is copied: 9 would mean reading 81 bytes from an array
    // of 4.
    EXPECT_EQ(p.SetUserPattern(pattern, 9), 0);

    SSScanStruct s = Description(p, SS_IMAGE_HALFTONE, 300);
    s.halftonePattern = SS_USER_PATTERN_ID;
    s.userPattern = 0xDEADBEEF; // an address nobody may follow
    // Disagrees with the side of 2 given to SetUserPattern below, so a pattern of side 2 shows
    // that this field was not used.
    s.userPatternSide = 7;
    uint8_t info[40];
    int32_t stride = 0, order = 0;
    // Without a user pattern: pattern 0.
    ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
    uint8_t got[64] = {};
    uint8_t zero[64] = {};
    imgtk::CHalftone reference;
    reference.SetPattern(int16_t(0));
    // GetPattern returns the side and fills side x side bytes, which is why n0 * n0 bytes are
    // compared. The 64-byte arrays have room for 8 x 8.
    const int16_t n0 = reference.GetPattern(zero);
    ASSERT_EQ(p.Halftone().GetPattern(got), n0);
    EXPECT_EQ(std::memcmp(got, zero, size_t(n0 * n0)), 0);

    ASSERT_EQ(p.SetUserPattern(pattern, 2), 1);
    // The description is unchanged from the first set-up; the stored pattern alone makes the
    // difference between pattern 0 and the caller's.
    ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
    ASSERT_EQ(p.Halftone().GetPattern(got), 2);
    EXPECT_EQ(std::memcmp(got, pattern, 4), 0);

    // And the finished image is that pattern applied.
    const Image img = ScanAll(p, s, {5});
    ChainOptions o;
    o.userPattern = pattern;
    o.userSide = 2;
    const Image expect = ReferenceChain(p.Current(), RawOf(hw), o);
    EXPECT_TRUE(SameImage(img, expect)) << FirstDifference(img, expect);
}

TEST(ScanStruct, EveryHalftonePatternThroughTheChain) {
    FakeHardware hw;
    CScanPipeline p(hw);
    for (int16_t id = 0; id < imgtk::CHalftone::Count; ++id) {
        SCOPED_TRACE("pattern " + std::to_string(id));
        SSScanStruct s = Description(p, SS_IMAGE_HALFTONE, 200);
        s.halftonePattern = id;
        // Odd pattern numbers are scanned inverted, so both polarities are covered without
        // doubling the number of scans.
        s.invert = id % 2;
        const Image img = ScanAll(p, s, {3, 17});
        // The reference works from the description as the pipeline adjusted it and from the raw
        // image of the latest hardware record, so it must be built before the next pattern is
        // scanned.
        const Image expect = ReferenceChain(p.Current(), RawOf(hw), ChainOptions{});
        EXPECT_TRUE(SameImage(img, expect)) << FirstDifference(img, expect);
    }
}

} // namespace
