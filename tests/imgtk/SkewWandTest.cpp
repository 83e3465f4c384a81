#include "scankit/SkewWand.h"
#include "imgtk/CalibTestImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using imgtk::CDib;
using imgtk::CSkewWand;

namespace {

// Reaches the extents to set up the angle and rectangle cases.
class WandWithExtents : public CSkewWand {
public:
    Extents& Ext() { return m_Ext; }
};

// One 24-bit line of gray pixels.
struct Line24 {
    CDib dib;
    std::vector<uint8_t> bytes;
    explicit Line24(const std::vector<uint8_t>& gray) {
        dib.NewPixelBmp(24, 1, int32_t(gray.size()), 300, 300);
        bytes.assign(size_t(dib.GetLineByte()), 0);
        for (size_t x = 0; x < gray.size(); ++x)
            std::memset(&bytes[x * 3], gray[x], 3);
    }
};

constexpr uint8_t D = 10;  // dark
constexpr uint8_t B = 200; // bright

} // namespace

// Ends of the bright span of one line under the darkness test.
TEST(SkewWandTest, LineEnds) {
    struct Case {
        std::vector<uint8_t> line;
        int16_t runLength;
        int found, left, right;
    };
    const Case cases[] = {
        {{D, D, B, B, B, B, B, B, D, D}, 3, 1, 2, 7},
        {{B, B, B, B, B, B, B, B, B, B}, 3, 1, 0, 10}, // no hit: span width + 1
        {{B, D, B, B, B, B, B, D, B, B}, 3, 1, 2, 6},  // short bright runs are margin
        {{D, D, D, B, B, B, D, D, D, D}, 3, 0, 0, 0},  // span 3 is not above 3
        {{D, D, D, D, D, D, D, D, D, D}, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Line24 l(c.line);
        CSkewWand wand;
        ASSERT_EQ(wand.Reset(&l.dib, 0, c.runLength, 50), 1);
        ASSERT_EQ(wand.FindEdge(l.bytes.data(), 1), 1);
        EXPECT_EQ(wand.IsFound(), c.found);
        EXPECT_EQ(wand.GetExtents().leftEdge, c.left);
        EXPECT_EQ(wand.GetExtents().rightEdge, c.right);
    }
}

TEST(SkewWandTest, Lightness) {
    EXPECT_NEAR(CSkewWand::Lightness(255, 255, 255), 100.0, 1e-3);
    EXPECT_NEAR(CSkewWand::Lightness(128, 128, 128), 76.069, 5e-4);
    EXPECT_DOUBLE_EQ(CSkewWand::Lightness(2, 2, 2), 0.0);
    // Byte 1 weighs most: green-only is lighter than blue-only.
    EXPECT_GT(CSkewWand::Lightness(0, 255, 0), CSkewWand::Lightness(255, 0, 0));
}

// A negative threshold selects the lightness test (hits are pixels lighter
// than its magnitude) and forces run length 3, for good.
TEST(SkewWandTest, LightnessTestMode) {
    // A dark document (lightness 0) on a light bed (lightness 100).
    Line24 l({255, 255, 0, 0, 0, 0, 0, 255});
    CSkewWand wand;
    ASSERT_EQ(wand.Reset(&l.dib, 0, 5, -50), 1);
    ASSERT_EQ(wand.FindEdge(l.bytes.data(), 1), 1);
    EXPECT_EQ(wand.GetThreshold(), 50);
    EXPECT_EQ(wand.GetRunLength(), 3);
    EXPECT_EQ(wand.IsFound(), 1); // span 2 ... 6 exceeds run length 3, not 5
    EXPECT_EQ(wand.GetExtents().leftEdge, 2);
    EXPECT_EQ(wand.GetExtents().rightEdge, 6);
}

// Every line of an image without dark pixels qualifies; all-dark images
// have none and give the empty rectangle and no angle.
TEST(SkewWandTest, UniformImages) {
    struct Case {
        uint8_t value;
        int32_t rect[4];
    };
    const Case cases[] = {{200, {0, 0, 40, 30}}, {5, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        CDib dib;
        ASSERT_EQ(dib.NewPixelBmp(24, 30, 40, 300, 300), 1);
        std::vector<uint8_t> img(size_t(dib.GetLineByte()) * 30, c.value);
        for (int16_t margin : {0, 4}) {
            CSkewWand wand;
            ASSERT_EQ(wand.Reset(&dib, 0, 5, 50), 1);
            ASSERT_EQ(wand.FindEdge(img.data(), 30), 1);
            int32_t r[4];
            wand.GetRect(&r[0], &r[1], &r[2], &r[3], margin);
            EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.rect, c.rect + 4));
            EXPECT_DOUBLE_EQ(wand.CalcSkewAngle(), 0.0);
        }
    }
}

TEST(SkewWandTest, UnhandledFormatsKeepExtents) {
    CDib gray, one;
    ASSERT_EQ(gray.NewPixelBmp(8, 2, 16, 300, 300), 1);
    ASSERT_EQ(one.NewPixelBmp(1, 2, 16, 300, 300), 1);
    std::vector<uint8_t> img(64, 200);
    for (CDib* d : {&gray, &one}) {
        CSkewWand wand;
        ASSERT_EQ(wand.Reset(d, 7, 5, 50), 1);
        EXPECT_EQ(wand.FindEdge(img.data(), 2), 0);
        EXPECT_EQ(wand.IsFound(), 0);
        EXPECT_EQ(wand.GetExtents().topLine, 7);
        EXPECT_EQ(wand.GetExtents().bottomLine, 7);
    }
    CSkewWand wand;
    EXPECT_EQ(wand.FindEdge(img.data(), 2), 0); // never reset
}

// The flattest of the four edges decides; top-left and bottom-right edges
// count negative.
TEST(SkewWandTest, AngleFromExtents) {
    struct Case {
        CSkewWand::Extents e;
        double degrees;
    };
    const Case cases[] = {
        // a1 = atan2(10, 90) is the flattest: -6.3402
        {{10, 50, 50, 40, 100, 100, 500, 200, 200, 400, 410, 410}, -6.3402},
        // a2 = atan2(10, 200) flattest (the top-right edge): positive
        {{0, 300, 300, 20, 100, 280, 480, 30, 30, 400, 200, 200}, 2.8624},
        // everything on one line: all four angles 0
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        WandWithExtents wand;
        wand.Ext() = c.e;
        EXPECT_NEAR(wand.CalcSkewAngle(), c.degrees, 5e-5);
    }
}

TEST(SkewWandTest, RectMarginAndLimits) {
    CDib dib;
    ASSERT_EQ(dib.NewPixelBmp(24, 500, 600, 300, 300), 1);
    struct Case {
        int32_t topLine, topLeft, topRight, bottomLine, bottomLeft, bottomRight, rightEdge;
        int16_t margin;
        int32_t top, bottom, right;
    };
    const Case cases[] = {
        {2, 100, 400, 300, 100, 400, 590, 4, 0, 304, 590},   // top would be -2
        {2, 100, 101, 300, 100, 101, 590, 4, 2, 300, 590},   // one-pixel end lines
        {50, 100, 400, 498, 100, 400, 700, 4, 46, 500, 600}, // kept within the image
        {50, 100, 400, 498, 100, 400, 590, 0, 50, 498, 590},
    };
    for (const Case& c : cases) {
        WandWithExtents wand;
        ASSERT_EQ(wand.Reset(&dib, 0, 5, 50), 1);
        auto& e = wand.Ext();
        e.leftEdge = -3;
        e.topLine = c.topLine;
        e.topLineLeft = c.topLeft;
        e.topLineRight = c.topRight;
        e.bottomLine = c.bottomLine;
        e.bottomLineLeft = c.bottomLeft;
        e.bottomLineRight = c.bottomRight;
        e.rightEdge = c.rightEdge;
        int32_t l, t, r, b;
        wand.GetRect(&l, &t, &r, &b, c.margin);
        EXPECT_EQ(l, 0);
        EXPECT_EQ(t, c.top);
        EXPECT_EQ(b, c.bottom);
        EXPECT_EQ(r, c.right);
    }
}

// Light rectangles on black turned by known angles: the angle within what
// an edge of whole pixels can resolve, the rectangle within two pixels.
TEST(SkewWandTest, TurnedRectangles) {
    using namespace calib_test;
    const int32_t W = 800, H = 700;
    for (double degrees = -10.0; degrees <= 10.0; degrees += 2.5) {
        SCOPED_TRACE(degrees);
        const TurnedRect r{400, 350, 560, 420, degrees};
        Scan s = MakeScan(W, H, r);
        CSkewWand wand;
        ASSERT_EQ(wand.Reset(&s.dib, 0, 5, 50), 1);
        ASSERT_EQ(wand.FindEdge(s.lines.data(), H), 1);

        // Bounding box of the document's pixels, right and bottom exclusive.
        int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (r.Inside(x, y)) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x + 1);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y + 1);
                }
        int32_t left, top, right, bottom;
        wand.GetRect(&left, &top, &right, &bottom, 0);
        EXPECT_NEAR(left, minX, 2);
        EXPECT_NEAR(top, minY, 2);
        EXPECT_NEAR(right, maxX, 2);
        EXPECT_NEAR(bottom, maxY, 2);

        // Two pixels of error over the length of the flattest edge.
        const double precision =
            std::atan2(2.0, 560.0 * std::cos(degrees * M_PI / 180)) * 180 / M_PI;
        EXPECT_NEAR(wand.CalcSkewAngle(), degrees, precision);
    }
}
