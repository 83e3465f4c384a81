// The edge follower, its statistics and the start/stop measurement on
// strips with slanted lines whose carriage "landed" a known fraction of a
// line off after a pause.
#include "iq/StartStop.h"
#include "IqTestSupport.h"
#include "iq/EdgeFollower.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

using iq::EdgeWindow;
using iq_test::Rgb;
using iq_test::TempDir;

TEST(EdgeStatistics, SkipsFirstAndLastEntry) {
    const iq::EdgeStats s = iq::EdgeStatistics({1.0, 2.0, 2.5, 3.0, 10.0});
    EXPECT_DOUBLE_EQ(2.0, s.min);
    EXPECT_DOUBLE_EQ(3.0, s.max);
    EXPECT_DOUBLE_EQ(2.5, s.mean);
    EXPECT_DOUBLE_EQ(0.5, s.dev);
    // Three entries leave one: no spread (the deviation would divide by 0).
    const iq::EdgeStats one = iq::EdgeStatistics({-4.0, 1.5, 9.0});
    EXPECT_DOUBLE_EQ(1.5, one.min);
    EXPECT_DOUBLE_EQ(1.5, one.max);
    EXPECT_DOUBLE_EQ(0.0, one.dev);
    // The maximum starts at 0: advances that are all negative read 0.
    EXPECT_DOUBLE_EQ(0.0, iq::EdgeStatistics({-1, -2, -3, -4}).max);
}

// Rows of one channel (byte 0 of 3-byte pixels) with one falling edge per
// window: bright (200) up to the edge pixel, which holds `level` (200 puts
// the crossing half a pixel past it, 100 on the next pixel's start), dark
// after it. Three padding rows at each end, as the follower skips them.
struct EdgeRows {
    static constexpr int32_t kPixels = 100, kStride = 3 * kPixels;
    std::vector<uint8_t> buf;
    int32_t rows = 0;
    explicit EdgeRows(int32_t dataRows)
        : buf(size_t(dataRows + 6) * kStride, 0), rows(dataRows + 6) {
        // The padding rows hold no edge but keep nothing bright.
    }
    void Edge(int32_t dataRow, int32_t from, int32_t pixel, uint8_t level) {
        uint8_t* r = &buf[size_t(dataRow + 3) * kStride];
        for (int32_t x = from; x < pixel; ++x)
            r[3 * x] = 200;
        r[3 * pixel] = level;
    }
};

TEST(EdgeFollower, DropsRowsWhereTheWindowsDisagree) {
    // Left window pixels 0-39, right window 50-89. Left edges advance 2.0
    // per row; the right edge jumps once by `jump` (a pixel step plus the
    // move of the crossing from half past the pixel to its start).
    struct Case {
        int32_t jumpPixels;
        double jump;
        bool dropped;
    } cases[] = {
        {8, 7.5, true},  // |int(2.0 - 7.5)| = 5 > 3
        {6, 5.5, false}, // |int(2.0 - 5.5)| = 3: kept (truncated, not rounded)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jump);
        EdgeRows e(6);
        int32_t right = 55;
        uint8_t level = 200;
        for (int32_t r = 0; r < 6; ++r) {
            e.Edge(r, 0, 5 + 2 * r, 200);
            if (r == 3) {
                right += c.jumpPixels - 2;
                level = 100;
            }
            e.Edge(r, 50, right + 2 * r, level);
        }
        const EdgeWindow win[2] = {{0, 120}, {150, 270}};
        std::vector<double> lists[2];
        EXPECT_TRUE(iq::FollowEdge(e.buf.data(), e.rows, e.kStride, win, 2, lists));
        const std::vector<double> twos(c.dropped ? 4 : 5, 2.0);
        if (c.dropped) {
            EXPECT_EQ(twos, lists[0]);
            EXPECT_EQ(twos, lists[1]);
        } else {
            EXPECT_EQ(twos, lists[0]);
            EXPECT_EQ((std::vector<double>{2.0, 2.0, c.jump, 2.0, 2.0}), lists[1]);
        }
        // The bright pixels walked over are marked; the edge pixel is not.
        EXPECT_EQ(255, e.buf[size_t(3 + 0) * e.kStride + 3 * 4]);
        EXPECT_EQ(200, e.buf[size_t(3 + 0) * e.kStride + 3 * 5]);
    }
}

TEST(EdgeFollower, EdgeOnTheWindowsLastPixelStartsOver) {
    EdgeRows e(7);
    const int32_t edges[7] = {33, 35, 37, 39, 5, 7, 9};
    for (int32_t r = 0; r < 7; ++r)
        e.Edge(r, 0, edges[r], 200);
    const EdgeWindow win = {0, 120}; // pixels 0-39
    std::vector<double> list[1];
    EXPECT_TRUE(iq::FollowEdge(e.buf.data(), e.rows, e.kStride, &win, 1, list));
    // 33->35->37 and 5->7->9; the advance onto pixel 39 is not kept and
    // the line after it has no previous edge.
    EXPECT_EQ((std::vector<double>{2.0, 2.0, 2.0, 2.0}), list[0]);

    // Two advances are not enough.
    EdgeRows few(3);
    for (int32_t r = 0; r < 3; ++r)
        few.Edge(r, 0, 5 + 2 * r, 200);
    EXPECT_FALSE(iq::FollowEdge(few.buf.data(), few.rows, few.kStride, &win, 1, list));
    EXPECT_EQ(2u, list[0].size());
}

// A 100 dpi start/stop strip, 7 inches wide, 150 lines: dark lines 10
// pixels wide every 30 pixels, slanted so that their falling edges move
// right by 2 pixels per line going up the image, softened by a 0.7-pixel
// blur, with +-1 level of noise. After the pause at buffer row 60 the
// carriage resumed `jitter` lines off, displacing every later line.
std::string Target(const TempDir& dir, double jitter, const char* name = "ss.bmp") {
    constexpr double kAdvance = 2.0, kPeriod = 30.0, kWidth = 10.0;
    Rgb img(700, 150);
    img.Draw([&](int32_t x, int32_t y, int32_t) {
        const int32_t r = 149 - y; // buffer row
        const double lineUp = r + (r >= 60 ? jitter : 0.0);
        const double e0 = std::fmod(kAdvance * lineUp, kPeriod);
        double dark = 0;
        // Only the stripes near x reach it through the blur.
        const int32_t k0 = int32_t(std::floor((x - e0 - kWidth - 4) / kPeriod));
        for (int32_t k = k0; k <= k0 + 2; ++k) {
            const double a = e0 + k * kPeriod;
            dark += iq_test::SoftSpan(x, a, a + kWidth, 0.7);
        }
        return 220.0 - 200.0 * dark;
    });
    img.Noise(1, 11);
    const std::string path = dir.File(name);
    img.Save(path, 100);
    return path;
}

iq::StartStopGeometry TwoWindows() {
    iq::StartStopGeometry g;
    g.twoWindows = true;
    g.left = 0.0;
    g.dpi = 100;
    return g;
}

TEST(StartStopMeasure, JitterOnResumeReadsAsTheSpreadOfTheAdvance) {
    // jitter (lines) -> expected max - min of the advance: 2 px/line x jitter.
    const double jitters[] = {0.0, 0.25, 0.5, 1.0, -0.5};
    TempDir dir;
    for (double j : jitters) {
        SCOPED_TRACE(j);
        double r[18];
        ASSERT_EQ(1, iq::MeasureStartStop(Target(dir, j).c_str(), TwoWindows(), true, "", r));
        for (int32_t w = 0; w < 2; ++w) {
            for (int32_t c = 0; c < 3; ++c) {
                const double* v = r + 9 * w + 3 * c;
                EXPECT_NEAR(2.0 * std::fabs(j), v[1] - v[0], 0.12) << "window " << w << " ch " << c;
                EXPECT_NEAR(2.0, j >= 0 ? v[0] : v[1], 0.08);
                if (j == 0.0)
                    EXPECT_LT(v[2], 0.04);
                else
                    EXPECT_GT(v[2], 0.04);
            }
        }
    }
}

TEST(StartStopMeasure, DataFileAndMarkedCopy) {
    TempDir dir;
    const std::string path = Target(dir, 0.5);
    const std::string data = dir.File("ss.dat");
    double r[18];
    ASSERT_EQ(1, iq::MeasureStartStop(path.c_str(), TwoWindows(), false, data, r));

    // Per channel, left then right: a statistics line whose first number
    // is the maximum, then every advance of the list.
    std::istringstream in(testsupport::ReadText(data));
    const char* labels[6] = {"Left-R", "Right-R", "Left-G", "Right-G", "Left-B", "Right-B"};
    const int32_t resultAt[6] = {0, 9, 3, 12, 6, 15};
    std::string line;
    std::getline(in, line);
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(labels[i]);
        ASSERT_EQ(line.rfind(std::string(labels[i]) + ": max- ", 0), 0u) << line;
        ASSERT_EQ('\r', line.back()) << "CR LF line ends";
        char want[128];
        std::snprintf(want, sizeof want, "%s: max- %.2f  min- %.2f  dev- %.2f\r", labels[i],
                      r[resultAt[i] + 1], r[resultAt[i]], r[resultAt[i] + 2]);
        EXPECT_EQ(want, line);
        int32_t values = 0;
        while (std::getline(in, line) && line.find(':') == std::string::npos) {
            double v = 0;
            const auto parsed = std::from_chars(line.c_str(), line.c_str() + line.size(), v);
            ASSERT_EQ(std::errc(), parsed.ec) << line;
            ASSERT_EQ("\r", std::string(parsed.ptr, line.c_str() + line.size()));
            EXPECT_GE(v, r[resultAt[i]] - 0.5); // every raw advance, first and last too
            ++values;
        }
        EXPECT_GT(values, 50);
    }
    EXPECT_TRUE(in.eof());

    // The marked copy beside the measured file: its headers, and white
    // where the follower walked over bright pixels.
    ASSERT_FALSE(std::filesystem::exists(dir.File("ss_stopchk.bmp")));
    const std::vector<uint8_t> src = iq_test::ReadAll(path);
    const std::vector<uint8_t> copy = iq_test::ReadAll(dir.File("ss_nostopchk.bmp"));
    ASSERT_EQ(src.size(), copy.size());
    EXPECT_EQ(0, std::memcmp(src.data(), copy.data(), 54));
    size_t marked[3] = {0, 0, 0};
    for (size_t i = 54; i < src.size(); ++i)
        if (copy[i] != src[i]) {
            EXPECT_EQ(255, copy[i]);
            ++marked[(i - 54) % 3];
        }
    for (size_t c = 0; c < 3; ++c)
        EXPECT_GT(marked[c], 300u) << "channel byte " << c;

    iq::MeasureStartStop(path.c_str(), TwoWindows(), true, "", r);
    EXPECT_TRUE(std::filesystem::exists(dir.File("ss_stopchk.bmp")));
}

TEST(StartStopMeasure, OneWindowFromTo) {
    TempDir dir;
    iq::StartStopGeometry g;
    g.twoWindows = false;
    g.from = 2.0;
    g.to = 3.0;
    g.dpi = 100;
    double r[9];
    ASSERT_EQ(1, iq::MeasureStartStop(Target(dir, 0.5).c_str(), g, true, "", r));
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(1.0, r[3 * c + 1] - r[3 * c], 0.12);
}

TEST(StartStopMeasure, NoEdgeGivesZeroAndBadInputFails) {
    TempDir dir;
    Rgb flat(700, 40);
    flat.Fill(200, 200, 200);
    flat.Save(dir.File("flat.bmp"), 100);
    double r[18];
    std::fill(r, r + 18, 7.0);
    EXPECT_EQ(1, iq::MeasureStartStop(dir.File("flat.bmp").c_str(), TwoWindows(), true, "", r));
    for (double v : r)
        EXPECT_EQ(0.0, v);

    // Windows outside the image, missing file, 1 x 1, 8-bit.
    Rgb narrow(150, 40);
    narrow.Save(dir.File("narrow.bmp"), 100);
    Rgb one(1, 1);
    one.Save(dir.File("one.bmp"), 100);
    iq_test::SaveGray8(dir.File("gray.bmp"));
    // Windows from absurd positions (the caller's floats) measure nothing.
    const std::string strip = Target(dir, 0.0);
    for (double from : {-3.0, 1e30, std::nan("")}) {
        iq::StartStopGeometry g;
        g.twoWindows = false;
        g.from = from;
        g.to = 1e30;
        g.dpi = 100;
        EXPECT_EQ(0, iq::MeasureStartStop(strip.c_str(), g, true, "", r)) << from;
        iq::StartStopGeometry two = TwoWindows();
        two.left = -from;
        EXPECT_EQ(0, iq::MeasureStartStop(strip.c_str(), two, true, "", r)) << from;
    }
    for (const char* name : {"narrow.bmp", "missing.bmp", "one.bmp", "gray.bmp"}) {
        SCOPED_TRACE(name);
        std::fill(r, r + 18, 7.0);
        EXPECT_EQ(0, iq::MeasureStartStop(dir.File(name).c_str(), TwoWindows(), true, "", r));
        EXPECT_EQ(0.0, r[17]);
    }
}

} // namespace
