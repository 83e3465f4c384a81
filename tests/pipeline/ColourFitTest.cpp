// Finding a chart on a scan, reading its patches and fitting the colour
// correction, on scans drawn here: the calibration chart turned a little
// on a light lid, as a scanner with a known colour fault (a channel mix, a
// black offset, a gain that is not linear) and some noise would deliver
// it in sRGB codes.
#include "pipeline/ColourFit.h"
#include "pipeline/ChartReader.h"
#include "pipeline/RGBCorrect.h"
#include "scankit/Dib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace pipeline;

const std::string kCharts = std::string(SCANKIT_SOURCE_DIR) + "/data/charts/";

struct Fault {
    double mix[3][3]; // what each channel sees of the linear colour
    double offset;    // linear light added (a black level left over)
    double bow;       // s -> s + bow s (1 - s)
};
const Fault kScanner = {{{0.86, 0.10, 0.04}, {0.07, 0.85, 0.08}, {0.03, 0.09, 0.88}}, 0.004, 0.05};

// The scan of a chart whose outline's centre lies at (cx, cy) mm on a
// glass of w x h mm, turned by `degrees`, at `dpi`.
ScanImage Draw(const ColourReference& ref, const Fault& f, double dpi, double degrees,
               double cx = 110, double cy = 150, double w = 216, double h = 297) {
    ScanImage img;
    img.Allocate(int32_t(w / 25.4 * dpi), int32_t(h / 25.4 * dpi), dpi);
    const double rad = degrees * M_PI / 180, cs = std::cos(rad), sn = std::sin(rad);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) {
            const double px = (x + 0.5) * 25.4 / dpi - cx, py = (y + 0.5) * 25.4 / dpi - cy;
            // Back into the chart's frame, mm from its top-left corner.
            const double u = px * cs + py * sn + ref.ChartWidth() / 2;
            const double v = -px * sn + py * cs + ref.ChartHeight() / 2;
            double lin[3] = {0.80, 0.80, 0.80}; // the lid
            if (u >= 0 && v >= 0 && u < ref.ChartWidth() && v < ref.ChartHeight()) {
                const bool frame =
                    u < 5 || v < 5 || u >= ref.ChartWidth() - 5 || v >= ref.ChartHeight() - 5;
                const double field = srgb::Decode(128 / 255.0);
                for (double& l : lin)
                    l = frame ? 0.0 : field;
                for (const ColourPatch& p : ref.Patches())
                    if (u >= p.left && u < p.left + p.width && v >= p.top && v < p.top + p.height)
                        for (int c = 0; c < 3; ++c)
                            lin[c] = p.linear[c];
            }
            uint8_t* px8 = img.Row(y) + 3 * x;
            for (int c = 0; c < 3; ++c) {
                double s = f.offset;
                for (int k = 0; k < 3; ++k)
                    s += f.mix[c][k] * lin[k];
                s += f.bow * s * (1 - s);
                noise = noise * 1103515245u + 12345u;
                const double n = ((noise >> 16) % 1000) / 1000.0 - 0.5; // +-0.5 code
                const long code = std::lround(srgb::Encode(s) * 255 + n);
                px8[2 - c] = static_cast<uint8_t>(std::clamp(code, 0L, 255L));
            }
        }
    return img;
}

ScanImage Corrected(const ScanImage& scan, CRGBCorrect c) {
    ScanImage out = scan;
    imgtk::CDib dib;
    EXPECT_TRUE(
        dib.NewPixelBmp(24, scan.height, scan.width, uint16_t(scan.dpi), uint16_t(scan.dpi)));
    EXPECT_TRUE(c.Reset(&dib));
    c.Apply(out.lines.data(), out.height);
    return out;
}

TEST(ColourFit, FindsTheChartAndUndoesTheScannersFault) {
    ColourReference ref;
    ASSERT_TRUE(ref.Read(kCharts + "colour-calibration.cgats")) << ref.Error();
    for (double degrees : {0.0, 1.5, -2.0}) {
        SCOPED_TRACE(degrees);
        const ScanImage scan = Draw(ref, kScanner, 100, degrees);
        ChartReader reader;
        ASSERT_TRUE(reader.Locate(scan, ref)) << reader.Error();
        EXPECT_NEAR(reader.CentreX(), 110 / 25.4 * 100, 2.0);
        EXPECT_NEAR(reader.CentreY(), 150 / 25.4 * 100, 2.0);
        EXPECT_NEAR(reader.Angle(), degrees, 0.3);
        std::vector<PatchReading> readings;
        ASSERT_TRUE(reader.Measure(scan, readings)) << reader.Error();
        const DeltaE before = ColourFit::Judge(readings, ref.Patches());

        ColourFit fit;
        ASSERT_TRUE(fit.Fit(readings, ref.Patches(), srgb::Decode, srgb::Encode)) << fit.Error();
        // The matrix undoes the mix: their product is the unit matrix.
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) {
                double p = 0;
                for (int i = 0; i < 3; ++i)
                    p += fit.Matrix(k, i) * kScanner.mix[i][j];
                EXPECT_NEAR(p, k == j ? 1.0 : 0.0, 0.03) << k << "," << j;
            }
        // Through the pipeline's own fixed-point stage.
        CRGBCorrect c;
        const std::string dat = fit.DatText("made by a test\nsecond line");
        ASSERT_EQ(c.LoadText(dat.data(), dat.size()), 1);
        c.MakeSrgbOutputCurve();
        std::vector<PatchReading> after;
        ASSERT_TRUE(reader.Measure(Corrected(scan, c), after)) << reader.Error();
        const DeltaE d = ColourFit::Judge(after, ref.Patches());
        EXPECT_GT(before.mean, 3.0);
        EXPECT_LT(d.mean, 0.4);
        EXPECT_LT(d.worst, 1.5) << d.worstPatch;
    }
}

TEST(ColourFit, RefusesWhatIsNoChartOrNoFit) {
    ColourReference ref, test;
    ASSERT_TRUE(ref.Read(kCharts + "colour-calibration.cgats"));
    ASSERT_TRUE(test.Read(kCharts + "colour-test.cgats"));
    ChartReader reader;
    // Nothing on the lid.
    ScanImage lid;
    lid.Allocate(400, 500, 50);
    std::fill(lid.lines.begin(), lid.lines.end(), uint8_t(230));
    EXPECT_FALSE(reader.Locate(lid, ref));
    EXPECT_NE(reader.Error().find("no chart"), std::string::npos) << reader.Error();
    // Another chart than the reference describes.
    const ScanImage other = Draw(test, kScanner, 50, 0);
    EXPECT_FALSE(reader.Locate(other, ref));
    EXPECT_NE(reader.Error().find("is 189 x 130 mm"), std::string::npos) << reader.Error();
    // The chart partly off the scan.
    const ScanImage cut = Draw(ref, kScanner, 50, 0, 110, 150, 216, 200);
    std::vector<PatchReading> none;
    EXPECT_FALSE(reader.Locate(cut, ref) && reader.Measure(cut, none));
    // Too coarse a scan for 12 mm patches.
    const ScanImage coarse = Draw(ref, kScanner, 12, 0);
    std::vector<PatchReading> readings;
    ASSERT_TRUE(reader.Locate(coarse, ref)) << reader.Error();
    EXPECT_FALSE(reader.Measure(coarse, readings));
    EXPECT_NE(reader.Error().find("too few pixels"), std::string::npos) << reader.Error();

    // A chart of grays alone cannot tell the channels apart.
    ScanImage scan = Draw(ref, kScanner, 50, 0);
    ASSERT_TRUE(reader.Locate(scan, ref) && reader.Measure(scan, readings)) << reader.Error();
    std::vector<ColourPatch> grays;
    std::vector<PatchReading> grayReadings;
    for (size_t i = 0; i < ref.Patches().size(); ++i) {
        const ColourPatch& p = ref.Patches()[i];
        if (p.linear[0] == p.linear[1] && p.linear[1] == p.linear[2]) {
            grays.push_back(p);
            grayReadings.push_back(readings[i]);
        }
    }
    ASSERT_GE(grays.size(), ColourFit::kMinPatches);
    ColourFit fit;
    EXPECT_FALSE(fit.Fit(grayReadings, grays, srgb::Decode, srgb::Encode));
    EXPECT_NE(fit.Error().find("too alike"), std::string::npos) << fit.Error();
    // Too few patches.
    std::vector<ColourPatch> few(ref.Patches().begin(), ref.Patches().begin() + 11);
    std::vector<PatchReading> fewReadings(readings.begin(), readings.begin() + 11);
    EXPECT_FALSE(fit.Fit(fewReadings, few, srgb::Decode, srgb::Encode));
    EXPECT_TRUE(fit.Fit(readings, ref.Patches(), srgb::Decode, srgb::Encode)) << fit.Error();
}

TEST(ColourFit, CorrectionFileRoundsAsTheReaderTruncates) {
    ColourReference ref;
    ASSERT_TRUE(ref.Read(kCharts + "colour-calibration.cgats"));
    const ScanImage scan = Draw(ref, kScanner, 50, 0);
    ChartReader reader;
    std::vector<PatchReading> readings;
    ASSERT_TRUE(reader.Locate(scan, ref) && reader.Measure(scan, readings));
    ColourFit fit;
    ASSERT_TRUE(fit.Fit(readings, ref.Patches(), srgb::Decode, srgb::Encode));
    CRGBCorrect c;
    const std::string dat = fit.DatText("a note");
    ASSERT_EQ(c.LoadText(dat.data(), dat.size()), 1);
    for (int t = 0; t < 3; ++t)
        for (int v : {0, 1, 17, 128, 254, 255})
            EXPECT_EQ(c.InputTable(t, v), std::lround(fit.Input(t, v) * 1024)) << t << " " << v;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(c.Coefficient(k), std::lround(fit.Matrix(k / 3, k % 3) * 4096)) << k;
    EXPECT_NE(dat.find("\n# a note\n"), std::string::npos);
}

} // namespace
