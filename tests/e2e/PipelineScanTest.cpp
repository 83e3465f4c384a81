// The scan pipeline on the whole stack: descriptions of every image type
// and stage scanned through SS_ on the simulated scanner ('ideal' scenario,
// so two scans of one area are the same) give exactly the raw scan of
// their hardware record run through the toolkit chain in one piece, for any
// cut into SS_Scan blocks, and come close to the simulator's ground truth
// run through the same chain; bad descriptions never reach the device.
#include "e2e/PipelineSupport.h"
#include "e2e/StackFixture.h"
#include "pipeline/RGBCorrect.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;

constexpr int32_t kOptical = 600; // the shipped models

class PipelineScanTest : public PipelineFixture {
protected:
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
        // And the document itself through the same chain: the truth in the
        // raw geometry, at the best of a few sub-line positions (where the
        // first line starts is geometry).
        double best = 0;
        for (double dy : {-0.5, -0.25, 0.0, 0.25}) {
            const Image truth = TruthAsRaw(*m_sim, raw, HardwareRecord(safe, kOptical), dy);
            best = std::max(best,
                            Closeness(whole, pipeline_test::ReferenceChain(safe, truth, options)));
        }
        m_closeness = best;
    }
    double m_closeness = 0;
    // The model's settings with a higher top resolution (the shipped
    // M40C's is 1200), connected anew.
    void RaiseTopResolution(uint32_t dpi) {
        SH_ReleaseScanPort(m_port);
        PrivateSection("M40C", "Scanner Caps");
        platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                     SectionKey("M40C", "Scanner Caps"), "ScanDPImax", dpi);
        m_port = SH_GetScanPort(0);
        ASSERT_NE(m_port, nullptr);
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
    }
};

struct Case {
    const char* name;
    int16_t type, dpi;
    std::function<void(SSScanStruct&)> tweak;
    // Closeness to the ground truth through the same chain: what the
    // exact scenario's optics and sampling leave, with a margin.
    double minPsnr = 34, minBits = 97;
};

// gtest prints a parameter in the test list; the name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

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
    if (c.dpi > 1200) {
        ASSERT_NO_FATAL_FAILURE(RaiseTopResolution(2400));
    }
    SSScanStruct s = Chart(c.type, c.dpi);
    c.tweak(s);
    ChainOptions o;
    o.optical = kOptical;
    o.edgeThreshold = 40; // "AutoEdgeBlack" absent from the model: 30 + 10
    CheckChain(s, o);
    const bool bits = c.type == SS_IMAGE_LINEART || c.type == SS_IMAGE_HALFTONE;
    std::printf("%s against the ground truth through the chain: %.2f %s\n", c.name, m_closeness,
                bits ? "% equal pixels" : "dB");
    EXPECT_GE(m_closeness, bits ? c.minBits : c.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineChain, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace e2e;

// The model's settings give its top resolution: with 2400 there, every
// image type scans at 1201 and 2400 dpi (line art above twice the optical
// resolution through the gray path, the rest enlarged), in any cut into
// blocks, with the size the area and the resolution make.
//
// The widths, by hand, for 0.1 in: the hardware scans 60 pixels at the
// optical 600 dpi (line art up to 1200 dpi 1-bit, exactly 60). Enlarging
// n pixels by r ends on the last one: round((n - 1) r) + 1. Halftoning and
// thresholding keep whole bytes of the line they are given (a multiple of
// 8 pixels): halftone works at 600 dpi before the enlargement (56 pixels),
// the thresholding of high-resolution line art after it.
TEST_F(PipelineScanTest, EveryTypeScansUpToTheTopResolutionOfTheSettings) {
    ASSERT_NO_FATAL_FAILURE(RaiseTopResolution(2400));
    struct Width {
        int16_t type, dpi;
        int32_t width;
    };
    // clang-format off
    const Width kWidths[] = {
        {SS_IMAGE_RGB, 600, 60},        {SS_IMAGE_GRAY, 600, 60},
        {SS_IMAGE_LINEART, 600, 60},    {SS_IMAGE_HALFTONE, 600, 56},
        {SS_IMAGE_RGB, 1200, 119},      {SS_IMAGE_LINEART, 1200, 119},
        {SS_IMAGE_HALFTONE, 1200, 111}, // 56 enlarged
        {SS_IMAGE_RGB, 1201, 119},      {SS_IMAGE_GRAY, 1201, 119},
        {SS_IMAGE_LINEART, 1201, 112},  // 119 in whole bytes
        {SS_IMAGE_HALFTONE, 1201, 111},
        {SS_IMAGE_RGB, 2400, 237},      {SS_IMAGE_GRAY, 2400, 237},
        {SS_IMAGE_LINEART, 2400, 232},  // 237 in whole bytes
        {SS_IMAGE_HALFTONE, 2400, 221}, // 56 enlarged
    };
    // clang-format on
    for (const Width& c : kWidths) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " at " + std::to_string(c.dpi));
        SSScanStruct s = Chart(c.type, c.dpi);
        s.request.right = s.request.left + 0.1f;
        s.request.bottom = s.request.top + 0.05f;
        const Image whole = PipelineScan(s, {32767});
        ASSERT_GT(whole.Height(), 0);
        EXPECT_EQ(whole.format.GetWidth(), c.width);
        EXPECT_NEAR(whole.Height(), 0.05 * c.dpi, c.dpi / kOptical + 1);
        for (const int32_t block : {1, 7}) {
            const Image parts = PipelineScan(s, {block});
            EXPECT_TRUE(pipeline_test::SameImage(parts, whole))
                << "blocks of " << block << ": " << pipeline_test::FirstDifference(parts, whole);
        }
    }
}

// Descriptions no rule can make scannable are refused with error code 1
// before anything reaches the scanner; the rest are made safe and scan.
TEST_F(PipelineScanTest, BadDescriptionsNeverReachTheDevice) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::function<void(SSScanStruct&)> refused[] = {
        [](SSScanStruct& s) {
            s.request.left = 3.0f;
            s.request.right = 2.0f;
        },
        [](SSScanStruct& s) { s.request.bottom = s.request.top; },
        // Above the model's top resolution (1200).
        [](SSScanStruct& s) { s.request.resolution = 1201; },
        [](SSScanStruct& s) { s.request.resolution = 30000; },
    };
    for (const auto& spoil : refused) {
        SSScanStruct s = Chart(SS_IMAGE_RGB, 300);
        spoil(s);
        m_sim->ClearFrames();
        uint8_t info[SH_SCAN_INFO_SIZE];
        int32_t stride = -1, order = -1;
        EXPECT_EQ(SS_ScanInit(&s, info, &stride, &order), 0);
        EXPECT_EQ(SS_GetErrCode(), 1);
        EXPECT_EQ(stride, 0);
        EXPECT_EQ(SS_CalcScanInfo(&s, info, &stride), 0);
        EXPECT_TRUE(m_sim->Frames().empty()) << "a refused description reached the chip";
        uint8_t buf[4096];
        EXPECT_EQ(SS_Scan(buf, 1), 0);
    }
    // Made safe: image type 9, resolution 0, filter 77, pattern 99, NaN
    // edges.
    const std::function<void(SSScanStruct&)> safe[] = {
        [](SSScanStruct& s) { s.request.imageType = 9; },
        [](SSScanStruct& s) { s.request.resolution = 0; },
        [](SSScanStruct& s) { s.filter = 77; },
        [](SSScanStruct& s) {
            s.request.imageType = SS_IMAGE_HALFTONE;
            s.halftonePattern = 99;
        },
        [nan](SSScanStruct& s) {
            s.request.left = nan;
            s.request.right = nan;
            s.request.top = 1.0f;
            s.request.bottom = 1.05f;
        },
    };
    for (const auto& spoil : safe) {
        SSScanStruct s = Chart(SS_IMAGE_RGB, 300);
        s.request.bottom = s.request.top + 0.05f;
        spoil(s);
        SSScanStruct checked = s;
        ASSERT_EQ(SS_GetSafeScanStruct(&checked), 1);
        EXPECT_GE(+checked.request.resolution, 50);
        EXPECT_LE(+checked.request.resolution, 1200);
        EXPECT_TRUE(checked.filter >= 0 && checked.filter <= 5);
        EXPECT_TRUE(checked.halftonePattern >= 0 && checked.halftonePattern <= 12);
        EXPECT_FALSE(std::isnan(checked.request.left) || std::isnan(checked.request.right));
        const Image img = PipelineScan(s, {64});
        EXPECT_GT(img.Height(), 0)
            << "resolution " << checked.request.resolution << " type " << checked.request.imageType
            << " area " << checked.request.left << "," << checked.request.top << " "
            << checked.request.right << "," << checked.request.bottom;
    }
}

TEST_F(PipelineScanTest, SetImageOutDepthOneIsRefusedWithoutTheDevice) {
    m_sim->ClearFrames();
    EXPECT_EQ(SS_SetImageOutDepth(1), 0);
    EXPECT_TRUE(m_sim->Frames().empty());
    EXPECT_EQ(SS_SetImageOutDepth(0), 1);
}

// RGB correction on a model that asks for it: the finished image is the
// raw scan through the correction read from the model's ".dat" file in the
// state directory (where a characterisation puts it), else from the one
// shipped beside the library, else through the identity tables (and still
// the model's output curve). What another user of a shared state directory
// can plant in its place (a symbolic or hard link, a FIFO, a file of their
// own) is never read: the shipped file applies.
TEST_F(PipelineScanTest, RGBCorrectionFromTheStateDirectoryOrTheShippedFile) {
    const std::string model = SH_GetInitKey();
    // RGB correction switched on in the model's settings overlay.
    std::ofstream(m_dir + "/" + model + ".ini") << "[Scanner Can]\nCanRGBCorrect=1\n";
    const std::string dat = m_dir + "/" + model + ".dat";
    const std::string shipped = std::string(SCANKIT_BUILD_LIB_DIR) + "/" + model + ".dat";
    std::ostringstream text;
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 256; ++i)
            text << "t" << t << " " << std::min(255.0, i * (0.95 + 0.04 * t) + 3) << "\n";
    const double m[9] = {0.0043, -0.0003, 0, -0.0002, 0.0041, 0, 0, -0.0002, 0.0042};
    for (double c : m)
        text << "c " << c << "\n";
    // A sound correction elsewhere, which a link must not bring in.
    const std::string other = m_dir + "/other.dat";
    std::ofstream(other) << text.str();

    struct Case {
        const char* name;
        std::function<bool()> plant; // makes `dat`; false when it cannot be made here
        bool own;                    // read as the scanner's own correction
    };
    const Case cases[] = {
        {"own file", [&] { return bool(std::ofstream(dat) << text.str()); }, true},
        {"symbolic link", [&] { return symlink(other.c_str(), dat.c_str()) == 0; }, false},
        {"hard link", [&] { return link(other.c_str(), dat.c_str()) == 0; }, false},
        {"FIFO", [&] { return mkfifo(dat.c_str(), 0600) == 0; }, false},
        {"another user's file",
         [&] {
             return geteuid() == 0 && bool(std::ofstream(dat) << text.str()) &&
                    chown(dat.c_str(), 65534, 65534) == 0;
         },
         false},
        {"no file", [] { return true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dat.c_str());
        if (!c.plant()) {
            ASSERT_NE(geteuid(), 0u) << "could not plant";
            continue; // another user's file needs root to make
        }
        pipeline::CRGBCorrect expectCorrection;
        if (c.own)
            ASSERT_EQ(expectCorrection.Load(dat), 1);
        else
            expectCorrection.Load(shipped); // the identity when none ships
        char curve[16] = {};
        uint32_t size = sizeof curve;
        platform::RegType type{};
        if (platform::Registry::QueryValue(platform::RegRoot::LocalMachine,
                                           SectionKey(model, "Calibration"), "Gamma_Curve", type,
                                           curve, size) &&
            std::string(curve) == "sRGB")
            expectCorrection.MakeSrgbOutputCurve();
        else
            expectCorrection.MakeOutputCurve(1.0, 1.0); // "Gamma", "HLight" absent: 1000
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
        SSScanStruct s = Chart(SS_IMAGE_RGB, 300);
        s.rgbCorrectOff = 0;
        ChainOptions o;
        o.optical = kOptical;
        o.rgb = &expectCorrection;
        CheckChain(s, o);
    }
}

} // namespace
