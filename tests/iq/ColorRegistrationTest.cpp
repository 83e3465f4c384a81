// The colour registration measurement on black squares whose red and blue
// images are displaced from the green one by known fractions of a pixel,
// and the older, computing-nothing export.
#include "IqTestSupport.h"
#include "scankit/iq.h"

#include <gtest/gtest.h>

namespace {

using iq_test::Rgb;
using iq_test::TempDir;

struct Shift {
    double dx = 0, dy = 0;
};

// 220 x 200 pixels of paper (230) with two black (15) squares, soft-edged
// by a 0.8-pixel blur; channel c displaced by shift[c]; +-2 levels of
// noise.
std::string Squares(const TempDir& dir, const Shift (&shift)[3], const char* name = "reg.bmp") {
    Rgb img(220, 200);
    img.Draw([&](int32_t x, int32_t y, int32_t c) {
        double ink = 0;
        for (const double ox : {30.0, 130.0}) {
            const double cx = iq_test::SoftSpan(x - shift[c].dx, ox, ox + 60, 0.8);
            const double cy = iq_test::SoftSpan(y - shift[c].dy, 40.0, 160.0, 0.8);
            ink += cx * cy;
        }
        return 230.0 - 215.0 * ink;
    });
    img.Noise(2, 21);
    const std::string path = dir.File(name);
    img.Save(path, 300);
    return path;
}

TEST(MeasureColorRegistration, ReadsKnownShiftsOfRedAndBlue) {
    struct Case {
        Shift red, blue;
    } cases[] = {
        {{0, 0}, {0, 0}},        {{0.25, 0}, {-0.5, 0}},
        {{0, 0.33}, {0, -0.33}}, {{1.5, -0.75}, {-2.25, 1.0}},
        {{3.0, 0}, {0, -5.5}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.red.dx << "," << c.red.dy << " " << c.blue.dx << "," << c.blue.dy);
        const Shift shift[3] = {c.red, {}, c.blue};
        IQ_ColorRegistration r{};
        ASSERT_EQ(1, IQ_MeasureColorRegistration(Squares(dir, shift).c_str(), &r));
        EXPECT_NEAR(c.red.dx, r.redAcross, 0.05);
        EXPECT_NEAR(c.blue.dx, r.blueAcross, 0.05);
        EXPECT_NEAR(c.red.dy, r.redAlong, 0.05);
        EXPECT_NEAR(c.blue.dy, r.blueAlong, 0.05);
        // Four vertical edges on ~110 lines, four horizontal ones on ~50
        // columns each.
        EXPECT_GT(r.acrossCount, 300);
        EXPECT_GT(r.alongCount, 200);
        EXPECT_LT(r.redAcrossSpread, 0.1);
        EXPECT_LT(r.blueAlongSpread, 0.1);
    }
}

TEST(MeasureColorRegistration, NoNeutralEdgeIsAFailure) {
    TempDir dir;
    // A red square on paper: no edge where all three channels step alike.
    Rgb img(120, 120);
    img.Draw([](int32_t x, int32_t y, int32_t c) {
        const bool in = x >= 30 && x < 90 && y >= 30 && y < 90;
        return in && c != 0 ? 20.0 : 230.0;
    });
    img.Save(dir.File("red.bmp"), 300);
    IQ_ColorRegistration r;
    r.redAcross = 7;
    EXPECT_EQ(0, IQ_MeasureColorRegistration(dir.File("red.bmp").c_str(), &r));
    EXPECT_EQ(0.0, r.redAcross);
    EXPECT_EQ(0, r.acrossCount);
    EXPECT_EQ(0, IQ_MeasureColorRegistration(dir.File("missing.bmp").c_str(), &r));
    EXPECT_EQ(0, IQ_MeasureColorRegistration(dir.File("red.bmp").c_str(), nullptr));
}

TEST(CalcColorRegistration, ReadsTheImageAndComputesNothing) {
    TempDir dir;
    const Shift none[3] = {};
    const std::string path = Squares(dir, none);
    IQ_Region regions[3] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}, {{9, 10, 11, 12}}};
    EXPECT_EQ(1, IQ_CalcColorRegistration(0, path.c_str(), 0, 3, regions));
    EXPECT_EQ(8, regions[1].value[3]) << "regions are not written";
    EXPECT_EQ(1, IQ_CalcColorRegistration(0, path.c_str(), 0, 0, nullptr));
    EXPECT_EQ(0, IQ_CalcColorRegistration(0, dir.File("missing.bmp").c_str(), 0, 3, regions));
}

} // namespace
