#include "scankit/FillArea.h"
#include "imgtk/CalibTestImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using imgtk::CDib;
using imgtk::CFillArea;

namespace {

// A block of `n` lines of `width` pixels at depth `bits`, one stride apart.
struct Block {
    CDib dib;
    std::vector<uint8_t> bytes;
    int32_t stride = 0;
    Block(uint16_t bits, int32_t width, int32_t n, uint8_t fill) {
        dib.NewPixelBmp(bits, n, width, 300, 300);
        stride = dib.GetLineByte();
        bytes.assign(size_t(stride) * n, fill);
    }
    uint8_t* Line(int l) { return bytes.data() + size_t(l) * stride; }
};

// The gray line 200, 10, 200, 10, 200, 10, 200, 200, 200, 10, then bright.
const std::vector<uint8_t> kMixedLine = {200, 10, 200, 10,  200, 10,  200, 200,
                                         200, 10, 200, 200, 200, 200, 200, 200};

} // namespace

// In gray lines dark pixels do not reset the bright count; in 24-bit lines
// they do, so the left scan runs on past pixel 5.
TEST(FillAreaTest, BrightCountPerFormat) {
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {8, {200, 255, 200, 255, 200, 10, 200, 200, 200, 10, 200, 200, 200, 200, 200, 200}},
        {24, {200, 255, 200, 255, 200, 255, 200, 200, 200, 10, 200, 200, 200, 200, 200, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const int bpp = c.bits / 8;
        Block b(c.bits, int32_t(kMixedLine.size()), 1, 0);
        for (size_t x = 0; x < kMixedLine.size(); ++x)
            std::memset(b.Line(0) + x * bpp, kMixedLine[x], bpp);
        CFillArea fill;
        ASSERT_EQ(fill.Reset(&b.dib, 3, 1, 50), 1);
        ASSERT_EQ(fill.FillDarkEdge(b.bytes.data(), 1), 1);
        for (size_t x = 0; x < kMixedLine.size(); ++x)
            for (int k = 0; k < bpp; ++k)
                EXPECT_EQ(b.Line(0)[x * bpp + k], c.expected[x]) << "pixel " << x;
    }
}

// A dark pixel whitens its own line and the fillLines - 1 lines before it,
// but never lines of an earlier block.
TEST(FillAreaTest, ReachBackOverPrecedingLines) {
    struct Case {
        int darkLine;
        int firstWhite; // lines firstWhite ... darkLine of column 1 turn white
    };
    const Case cases[] = {{2, 0}, {7, 3}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.darkLine);
        Block b(8, 8, 10, 200);
        b.Line(c.darkLine)[1] = 5;
        CFillArea fill;
        ASSERT_EQ(fill.Reset(&b.dib, 3, 5, 50), 1);
        ASSERT_EQ(fill.FillDarkEdge(b.bytes.data(), 10), 1);
        for (int l = 0; l < 10; ++l) {
            const uint8_t want = l >= c.firstWhite && l <= c.darkLine ? 255 : 200;
            EXPECT_EQ(b.Line(l)[1], want) << "line " << l;
            EXPECT_EQ(b.Line(l)[0], 200) << "line " << l;
        }
    }
    // The next block starts afresh: its line 1 reaches back to its line 0
    // only, the previous block stays as it was.
    Block b(24, 4, 6, 200);
    std::memset(b.Line(4), 5, 3);
    CFillArea fill;
    ASSERT_EQ(fill.Reset(&b.dib, 3, 5, 50), 1);
    ASSERT_EQ(fill.FillDarkEdge(b.Line(3), 3), 1); // block of lines 3, 4, 5
    EXPECT_EQ(b.Line(2)[0], 200);
    EXPECT_EQ(b.Line(3)[0], 255);
    EXPECT_EQ(b.Line(4)[0], 255);
    EXPECT_EQ(b.Line(5)[0], 200);
}

// A line that is dark throughout is whitened from end to end, in every
// format; the padding bits of a 1-bit line stay as they were.
TEST(FillAreaTest, DarkLineWhitenedCompletely) {
    const uint16_t depths[] = {8, 24, 1};
    for (uint16_t bits : depths) {
        SCOPED_TRACE(bits);
        Block b(bits, 10, 1, 0);
        CFillArea fill;
        ASSERT_EQ(fill.Reset(&b.dib, 3, 5, 50), 1);
        ASSERT_EQ(fill.FillDarkEdge(b.bytes.data(), 1), 1);
        if (bits == 1) {
            EXPECT_EQ(b.Line(0)[0], 0xFF);
            EXPECT_EQ(b.Line(0)[1], 0xC0);
        } else {
            for (int i = 0; i < 10 * bits / 8; ++i)
                EXPECT_EQ(b.Line(0)[i], 255) << i;
        }
    }
}

// 1-bit lines: the right scan starts at the last pixel (pixel 9 of 10 is the
// second most significant bit of byte 1) and crosses byte boundaries.
TEST(FillAreaTest, OneBitScansFromBothEnds) {
    struct Case {
        uint8_t in0, in1, out0, out1;
    };
    const Case cases[] = {
        {0xFF, 0x80, 0xFF, 0xC0}, // pixel 9 dark: set, then three bright pixels
        {0x1F, 0x00, 0xFF, 0xC0}, // pixels 0-2 and 8-9 dark, all set
        {0xE3, 0xC0, 0xE3, 0xC0}, // bright at both ends: nothing changes
    };
    for (const Case& c : cases) {
        Block b(1, 10, 1, 0);
        b.Line(0)[0] = c.in0;
        b.Line(0)[1] = c.in1;
        CFillArea fill;
        ASSERT_EQ(fill.Reset(&b.dib, 3, 5, 50), 1);
        ASSERT_EQ(fill.FillDarkEdge(b.bytes.data(), 1), 1);
        EXPECT_EQ(b.Line(0)[0], c.out0) << int(c.in0) << "," << int(c.in1);
        EXPECT_EQ(b.Line(0)[1], c.out1) << int(c.in0) << "," << int(c.in1);
    }
}

// Formats the fill does not handle give 0 and leave the lines unchanged.
TEST(FillAreaTest, UnhandledFormatsRefused) {
    imgtk::RGBQUAD colours[256] = {};
    for (int i = 0; i < 256; ++i)
        colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    CDib palette8;
    ASSERT_EQ(palette8.NewPixelBmp(8, 1, 8, 300, 300, colours), 1);
    CDib four, thirtyTwo, none;
    ASSERT_EQ(four.NewPixelBmp(4, 1, 8, 300, 300), 1);
    ASSERT_EQ(thirtyTwo.NewPixelBmp(32, 1, 8, 300, 300), 1);
    CDib* dibs[] = {&palette8, &four, &thirtyTwo};
    for (CDib* d : dibs) {
        std::vector<uint8_t> line(32, 0);
        CFillArea fill;
        ASSERT_EQ(fill.Reset(d, 3, 5, 50), 1);
        EXPECT_EQ(fill.FillDarkEdge(line.data(), 1), 0);
        EXPECT_EQ(line, std::vector<uint8_t>(32, 0));
    }
    std::vector<uint8_t> line(32, 0);
    CFillArea fill;
    EXPECT_EQ(fill.FillDarkEdge(line.data(), 1), 0); // never reset
    EXPECT_EQ(fill.Reset(&none, 3, 5, 50), 0);       // no header
    EXPECT_EQ(fill.FillDarkEdge(line.data(), 1), 0);
}

// A turned document on a black bed, filled block by block as the pipeline
// does: the bed turns white, the document's ink stays, and only the paper
// within reach of the bed may turn white.
TEST(FillAreaTest, TurnedDocumentBorderWhitened) {
    using namespace calib_test;
    for (double degrees : {-10.0, -3.0, 0.0, 4.0, 10.0}) {
        SCOPED_TRACE(degrees);
        const TurnedRect r{150, 120, 200, 150, degrees};
        Scan s = MakeScan(300, 240, r);
        const std::vector<uint8_t> before = s.lines;
        CFillArea fill;
        ASSERT_EQ(fill.Reset(&s.dib, 3, 5, 50), 1);
        for (int y = 0; y < s.height; y += 16)
            ASSERT_EQ(fill.FillDarkEdge(s.Px(0, y), std::min(16, s.height - y)), 1);
        int wrong = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const uint8_t got = s.Px(x, y)[0];
                const uint8_t was = before[size_t(y) * s.stride + size_t(x) * 3];
                if (!r.Inside(x, y))
                    wrong += got != 255;
                else if (r.Deep(x, y, 6))
                    wrong += got != was; // paper and ink untouched
                else
                    wrong += got != was && got != 255;
            }
        EXPECT_EQ(wrong, 0);
    }
}
