// The RGB correction: its initial state, the correction file (sound and
// damaged), the output curve, the fixed-point arithmetic, and the stage in
// the chain with and without a file.
#include "pipeline/RGBCorrect.h"
#include "pipeline/PipelineSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace pipeline_test;
using pipeline::CRGBCorrect;

// A correction file: tables t[i] (the stored value is 4 x t), then the nine
// coefficients as the file holds them (1/256 of the matrix value).
std::string FileText(const std::function<double(int table, int i)>& table, const double (&c)[9]) {
    std::ostringstream out;
    out.precision(17);
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 256; ++i)
            out << "T" << t << "_" << i << " " << table(t, i) << "\n";
    for (int k = 0; k < 9; ++k)
        out << "c" << k << " " << c[k] << "\n";
    return out.str();
}

const double kUnit[9] = {0.00390625, 0, 0, 0, 0.00390625, 0, 0, 0, 0.00390625};

TEST(RGBCorrect, StartsAsIdentity) {
    CRGBCorrect c;
    EXPECT_EQ(c.IsIdentity(), 1);
    for (int t = 0; t < 3; ++t)
        for (int i : {0, 1, 128, 255})
            EXPECT_EQ(c.InputTable(t, i), 4 * i);
    EXPECT_EQ(c.Coefficient(0), 4096);
    EXPECT_EQ(c.Coefficient(4), 4096);
    EXPECT_EQ(c.Coefficient(8), 4096);
    EXPECT_EQ(c.Coefficient(1), 0);
}

TEST(RGBCorrect, FileValuesAreScaledAndTruncated) {
    CRGBCorrect c;
    double m[9] = {0.00390625, 0.001, -0.0005, 0, 0.004, 0, 0.0001, 0, 0.00390625};
    const std::string text = FileText([](int t, int i) { return i * 0.9 + t + 0.3; }, m);
    ASSERT_EQ(c.LoadText(text.data(), text.size()), 1);
    EXPECT_EQ(c.Coefficient(0), 4096) << "0.00390625 is 1.0";
    EXPECT_EQ(c.Coefficient(1), int32_t(0.001 * 1048576)); // 1048 (truncated)
    EXPECT_EQ(c.Coefficient(2), -524);
    EXPECT_EQ(c.InputTable(0, 10), int32_t((10 * 0.9 + 0.3) * 4));
    EXPECT_EQ(c.InputTable(2, 255), int32_t((255 * 0.9 + 2.3) * 4));
    EXPECT_EQ(c.IsIdentity(), 0);

    const std::string unit = FileText([](int, int i) { return i; }, kUnit);
    ASSERT_EQ(c.LoadText(unit.data(), unit.size()), 1);
    EXPECT_EQ(c.IsIdentity(), 1) << "the identity flag follows the matrix";
}

TEST(RGBCorrect, DamagedFilesLeaveTheCorrectionAsItWas) {
    const std::string good = FileText([](int, int i) { return i; }, kUnit);
    std::string damaged[] = {
        "",
        good.substr(0, good.size() / 2),    // ends early
        good.substr(0, good.rfind("c8")),   // last coefficient missing
        good + "",                          // (replaced below)
        std::string("T0_0 nan\n") + good,   // not a number
        std::string("T0_0 1e300\n") + good, // beyond 32 bits once scaled
        std::string("T0_0 12abc\n") + good, // trailing garbage
        std::string(1000, '\0'),            // binary
    };
    damaged[3] = good;
    damaged[3].replace(damaged[3].find("c4 "), 3, "c4 inf ");
    CRGBCorrect c;
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_EQ(c.LoadText(text.data(), text.size()), 0);
        EXPECT_EQ(c.IsIdentity(), 1);
        EXPECT_EQ(c.InputTable(1, 200), 800);
    }
    EXPECT_EQ(c.Load("/nonexistent/dir/model.dat"), 0);
}

TEST(RGBCorrect, OutputCurve) {
    CRGBCorrect c;
    c.MakeOutputCurve(1.0, 1.0);
    EXPECT_EQ(c.CurveEntry(0), 0);
    // The abscissa is a running sum of 1/8191 steps, which ends just below
    // 1: the top entry truncates to 254.
    EXPECT_EQ(c.CurveEntry(8191), 254);
    EXPECT_EQ(c.CurveEntry(4096), int(4096.0 / 8191 * 255));
    c.MakeOutputCurve(2.2, 0.9);
    EXPECT_EQ(c.CurveEntry(2000), int(std::pow(2000.0 / 8191, 1 / 2.2) * 0.9 * 255));
    // Settings that are no curve at all still give bytes: clamped to the
    // byte range, a value that is not a number as 0 (mid = entry 4096).
    const struct {
        double gamma, highlight;
        int mid;
    } odd[] = {{1.0, 1e300, 255}, {-1.0, 1e300, 255},    {-1.0, -5.0, 0},
               {0.0, 1e300, 0},   {double(NAN), 1.0, 0}, {2.2, double(NAN), 0}};
    for (const auto& o : odd) {
        c.MakeOutputCurve(o.gamma, o.highlight);
        EXPECT_EQ(c.CurveEntry(4096), o.mid) << o.gamma << " " << o.highlight;
    }
}

TEST(RGBCorrect, ApplyIsTheFixedPointFormula) {
    CRGBCorrect c;
    const double m[9] = {0.005, -0.001, 0.0003, 0.0002, 0.0035, -0.0004, 0, 0.0007, 0.0031};
    const std::string text = FileText([](int t, int i) { return i * (1.0 + 0.01 * t); }, m);
    ASSERT_EQ(c.LoadText(text.data(), text.size()), 1);
    c.MakeOutputCurve(1.8, 1.0);
    imgtk::CDib dib;
    ASSERT_TRUE(dib.NewPixelBmp(24, 2, 5, 300, 300));
    ASSERT_EQ(c.Reset(&dib), 1);
    uint8_t px[2 * 16] = {};
    const uint8_t sample[5][3] = {
        {0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {128, 64, 250}, {1, 2, 3}};
    for (int x = 0; x < 5; ++x)
        std::memcpy(px + 3 * x, sample[x], 3);
    ASSERT_EQ(c.Apply(px, 1), 1);
    for (int x = 0; x < 5; ++x) {
        const int32_t x2 = c.InputTable(0, sample[x][2]);
        const int32_t x1 = c.InputTable(1, sample[x][1]);
        const int32_t x0 = c.InputTable(2, sample[x][0]);
        auto out = [&](int row) {
            const int32_t y = c.Coefficient(3 * row) * x2 + c.Coefficient(3 * row + 1) * x1 +
                              c.Coefficient(3 * row + 2) * x0;
            return y <= 0 ? 0 : y >= 0x400000 ? 255 : c.CurveEntry(y >> 9);
        };
        EXPECT_EQ(px[3 * x + 2], out(0)) << "red of pixel " << x;
        EXPECT_EQ(px[3 * x + 1], out(1)) << "green of pixel " << x;
        EXPECT_EQ(px[3 * x + 0], out(2)) << "blue of pixel " << x;
    }
    imgtk::CDib gray;
    gray.NewPixelBmp(8, 1, 4, 300, 300);
    c.Reset(&gray);
    EXPECT_EQ(c.Apply(px, 1), 0) << "only 24-bit lines";
}

// The stage in the chain: connect reads the model's file beside the library
// and builds the curve from its settings; a scan with RGB correction on
// equals the reference with that correction, and one without a file uses
// the identity tables (still through the curve).
TEST(RGBCorrect, ConnectLoadsTheModelFileAndTheChainAppliesIt) {
    testsupport::TempDir dir;
    for (bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "with .dat" : "without .dat");
        FakeHardware hw;
        hw.moduleDir = dir.Path() + "/";
        hw.can[pipeline::kCanRGBCorrect] = 1;
        hw.settings["Gamma"] = 1500;
        hw.settings["HLight"] = 950;
        const double m[9] = {0.0042, -0.0002, 0, 0, 0.0039, 0.0001, -0.0001, 0, 0.004};
        const std::string path = dir.File("TestModel.dat");
        std::remove(path.c_str());
        if (withFile) {
            std::ofstream(path) << FileText([](int t, int i) { return i + t; }, m);
        }
        pipeline::CScanPipeline p(hw);
        ASSERT_EQ(p.ConnectSetup(), 1);
        EXPECT_EQ(p.RGBCorrect().IsIdentity(), withFile ? 0 : 1);
        EXPECT_DOUBLE_EQ(p.RGBCorrect().GetGamma(), 1.5);
        EXPECT_DOUBLE_EQ(p.RGBCorrect().GetHighlight(), 0.95);
        EXPECT_EQ(p.PreviewExposure()[0], 41);
        EXPECT_EQ(p.PreviewExposure()[3], 44);

        SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
        s.rgbCorrectOff = 0;
        const Image img = ScanAll(p, s, {9});
        ChainOptions o;
        o.rgb = &p.RGBCorrect();
        const Image expect = ReferenceChain(p.Current(), RawOf(hw), o);
        EXPECT_TRUE(SameImage(img, expect)) << FirstDifference(img, expect);
        // And it did change the image.
        const Image plain = ReferenceChain(p.Current(), RawOf(hw), ChainOptions{});
        EXPECT_FALSE(SameImage(img, plain));

        // Off, or a gray image: no correction.
        s.rgbCorrectOff = 1;
        EXPECT_TRUE(SameImage(ScanAll(p, s, {9}), plain));
    }
}

TEST(RGBCorrect, AKeyThatLeavesTheDirectoryNamesNoFile) {
    testsupport::TempDir dir;
    FakeHardware hw;
    hw.moduleDir = dir.Path() + "/sub/";
    hw.key = "../Evil";
    hw.can[pipeline::kCanRGBCorrect] = 1;
    const double m[9] = {0.005, 0, 0, 0, 0.005, 0, 0, 0, 0.005};
    std::ofstream(dir.File("Evil.dat")) << FileText([](int, int i) { return i; }, m);
    pipeline::CScanPipeline p(hw);
    ASSERT_EQ(p.ConnectSetup(), 1);
    EXPECT_EQ(p.RGBCorrect().IsIdentity(), 1);
}

} // namespace
