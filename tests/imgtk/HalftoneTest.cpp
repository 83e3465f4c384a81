// CHalftone: name and pattern tables, the ordered-dither bits for every
// handled format, block invariance, padding and refused formats.
#include "scankit/Halftone.h"
#include "imgtk/TestImage.h"
#include "scankit/Dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using imgtk::CDib;
using imgtk::CHalftone;
using imgtk::RGBQUAD;

namespace {

using imgtk_test::RandomBytes;

// Leftmost pixel is the most significant bit: x = 9 reads byte 1 with a shift of 6.
int Bit(const uint8_t* line, int x) {
    return (line[x >> 3] >> (7 - (x & 7))) & 1;
}

// Converts the image in blocks of the given sizes (cycled); returns the
// buffer with every line converted.
std::vector<uint8_t> HalftoneInBlocks(CHalftone& h, CDib& src, std::vector<uint8_t> img,
                                      const std::vector<int>& blocks, int32_t* dstStride) {
    CDib dst;
    // One Reset covers the whole image, so the pattern row has to carry on from one Convert call
    // to the next. Callers reuse the same object for several runs, so Reset also has to start the
    // pattern again at its first row.
    EXPECT_EQ(1, h.Reset(&src, &dst));
    const int32_t s = src.GetLineByte();
    int done = 0;
    size_t b = 0;
    std::vector<uint8_t> out;
    while (done < src.GetHeight()) {
        // The last block is cut to the lines left: 23 lines in blocks {5, 2, 7} run as 5, 2, 7, 5,
        // 2, 2.
        const int n = std::min(blocks[b++ % blocks.size()], src.GetHeight() - done);
        // Convert works in place and packs the shorter output lines at the front of the buffer, so
        // each block gets its own copy of the source lines.
        std::vector<uint8_t> buf(img.begin() + size_t(done) * s,
                                 img.begin() + size_t(done + n) * s);
        *dstStride = h.Convert(buf.data(), n);
        EXPECT_EQ(dst.GetLineByte(), *dstStride);
        // Only the data bytes are kept. Padding holds whatever source bytes lay there, which
        // depends on the block split and would spoil comparisons between splits. Lines in the
        // result are therefore GetWByte() apart, not *dstStride.
        for (int i = 0; i < n; ++i)
            out.insert(out.end(), buf.begin() + size_t(i) * *dstStride,
                       buf.begin() + size_t(i) * *dstStride + dst.GetWByte());
        done += n;
    }
    return out;
}

} // namespace

TEST(HalftoneTables, NamesAndLookups) {
    // The twelve names with their terminators take 118 bytes, and the empty name that ends the
    // list follows them. The 'x' fill makes bytes that EnumPattern leaves unwritten show up in the
    // comparison.
    char names[120];
    std::memset(names, 'x', sizeof names);
    // Without a buffer the call still returns the count.
    EXPECT_EQ(12, CHalftone::EnumPattern(nullptr));
    EXPECT_EQ(12, CHalftone::EnumPattern(names));
    EXPECT_EQ(0, std::memcmp(names, CHalftone::PatternNames, 120));
    const char* expected[] = {"Checkerboard", "Honeycomb",   "Dark Mesh",   "Light Mesh",
                              "Diamond",      "Ripple",      "Short Block", "Tall Block",
                              "Diagonal",     "Needlepoint", "Stripe",      "Speckle"};
    const char* p = names;
    for (int16_t id = 0; id < 12; ++id) {
        EXPECT_STREQ(expected[id], p);
        p += std::strlen(p) + 1;
        char name[16];
        EXPECT_EQ(1, CHalftone::GetPatternName(id, name));
        EXPECT_STREQ(expected[id], name);
        EXPECT_EQ(id, CHalftone::GetPatternID(name));
    }
    EXPECT_EQ(0, *p); // end marker
    // Lookup ignores case but needs the whole name; a longer or empty string gives -1.
    EXPECT_EQ(11, CHalftone::GetPatternID("speckle"));
    EXPECT_EQ(2, CHalftone::GetPatternID("DARK MESH"));
    EXPECT_EQ(-1, CHalftone::GetPatternID("Speckles"));
    EXPECT_EQ(-1, CHalftone::GetPatternID(""));
    char name[16] = "junk";
    // 12 is the user pattern's id. It has no name, so the call fails, yet it still empties the
    // buffer.
    EXPECT_EQ(0, CHalftone::GetPatternName(12, name));
    EXPECT_STREQ("", name);
    EXPECT_EQ(12, CHalftone::GetUserdefID());
}

TEST(HalftoneTables, LoadPattern) {
    struct Case {
        int16_t id;
        int16_t n;
        std::vector<uint8_t> first, last; // first and last row
    };
    // Thresholds are stored row by row without gaps, n to a row. With n = 5 the last row starts at
    // offset 20.
    const Case cases[] = {
        {0, 8, {244, 158, 140, 209, 35, 102, 82, 13}, {21, 52, 60, 45, 221, 167, 186, 229}},
        {4, 5, {125, 80, 188, 248, 143}, {157, 112, 155, 252, 227}},
        {9, 3, {199, 59, 176}, {154, 80, 104}},
        {10, 2, {36, 160}, {40, 240}},
        {11, 2, {228, 104}, {40, 160}},
    };
    for (const Case& c : cases) {
        uint8_t t[64] = {};
        int16_t n = 0;
        ASSERT_EQ(1, CHalftone::LoadPattern(c.id, t, n));
        EXPECT_EQ(c.n, n);
        EXPECT_EQ(c.first, std::vector<uint8_t>(t, t + n));
        EXPECT_EQ(c.last, std::vector<uint8_t>(t + n * (n - 1), t + n * n));
    }
    uint8_t t[64] = {};
    // 77 is a marker that shows n was not written. A return of 1 for the user id therefore does
    // not mean that n and the table are filled.
    int16_t n = 77;
    EXPECT_EQ(1, CHalftone::LoadPattern(int16_t(12), t, n)); // user pattern: loads nothing
    EXPECT_EQ(77, n);
    EXPECT_EQ(0, CHalftone::LoadPattern(int16_t(13), t, n));
    EXPECT_EQ(0, CHalftone::LoadPattern(int16_t(-1), t, n));
    EXPECT_EQ(1, CHalftone::LoadPattern("stripe", t, n));
    EXPECT_EQ(2, n);
}

TEST(HalftoneTables, UserPatternIsBoundsChecked) {
    CHalftone h;
    // A known pattern is loaded first, so the refused calls below can be seen to leave it in
    // place.
    ASSERT_EQ(1, h.SetPattern("Stripe"));
    // Nine rows of nine would fit this array, so it is the side length itself that gets refused.
    const uint8_t big[81] = {};
    EXPECT_EQ(0, h.SetPattern(big, 9));
    EXPECT_EQ(0, h.SetPattern(big, 0));
    EXPECT_EQ(0, h.SetPattern(nullptr, 2));
    EXPECT_EQ(10, h.GetPatternID()); // kept
    EXPECT_EQ(0, h.SetPattern("nothing"));
    EXPECT_EQ(10, h.GetPatternID());
    const uint8_t user[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(1, h.SetPattern(user, 3));
    EXPECT_EQ(12, h.GetPatternID());
    uint8_t out[64] = {};
    EXPECT_EQ(3, h.GetPattern(out));
    EXPECT_EQ(0, std::memcmp(user, out, 9));
    // Selecting id 12 returns to the thresholds set last by the caller, so the side is still 3
    // afterwards.
    EXPECT_EQ(1, h.SetPattern(int16_t(12))); // keeps the thresholds
    EXPECT_EQ(3, h.GetPattern(nullptr));
}

TEST(Halftone, StripeOnGrayLines) {
    struct Case {
        uint8_t value;
        uint8_t row1, row2; // first output byte of pattern rows 1 and 2
    };
    // A pixel is set when its threshold is below its value. Stripe's rows are {36, 160} and {40,
    // 240}: 200 beats both in the first row (0xFF) but only 40 in the second, giving 10101010 =
    // 0xAA.
    const Case cases[] = {{100, 0xAA, 0xAA}, {200, 0xFF, 0xAA}, {0, 0x00, 0x00}, {255, 0xFF, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        CDib src, dst;
        ASSERT_EQ(1, src.NewPixelBmp(8, 3, 8, 300, 300));
        CHalftone h;
        ASSERT_EQ(1, h.SetPattern("Stripe"));
        ASSERT_EQ(1, h.Reset(&src, &dst));
        std::vector<uint8_t> buf(3 * 8, c.value);
        // Eight pixels become one data byte, padded to a 4-byte line, so the output lines start at
        // bytes 0, 4 and 8.
        ASSERT_EQ(4, h.Convert(buf.data(), 3));
        EXPECT_EQ(c.row1, buf[0]);
        EXPECT_EQ(c.row2, buf[4]);
        EXPECT_EQ(c.row1, buf[8]); // the pattern row wraps
    }
}

TEST(Halftone, GrayWidthRoundsDownAndPaddingStays) {
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(8, 2, 13, 300, 300));
    CHalftone h;
    ASSERT_EQ(1, h.SetPattern("Speckle"));
    ASSERT_EQ(1, h.Reset(&src, &dst));
    EXPECT_EQ(1, dst.GetNBit());
    // Only whole groups of eight pixels are converted: of 13 pixels the last 5 are dropped.
    EXPECT_EQ(8, dst.GetWidth());
    EXPECT_EQ(2, dst.GetHeight());
    std::vector<uint8_t> buf(2 * 16, 0xFF);
    ASSERT_EQ(4, h.Convert(buf.data(), 2));
    // 255 is above every Speckle threshold: all on; bytes 1..3 of each
    // output line keep what was there
    EXPECT_EQ(0xFF, buf[0]);
    EXPECT_EQ(0xFF, buf[4]);
    for (int x : {1, 2, 3, 5, 6, 7})
        EXPECT_EQ(0xFF, buf[x]);
}

TEST(Halftone, ColourNibbles) {
    // One 24-bit pair against a flat user threshold of 100.
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(24, 1, 3, 300, 300));
    CHalftone h;
    const uint8_t flat[1] = {100};
    ASSERT_EQ(1, h.SetPattern(flat, 1));
    ASSERT_EQ(1, h.Reset(&src, &dst));
    EXPECT_EQ(4, dst.GetNBit());
    // Two pixels share an output byte, so the odd third pixel is dropped.
    EXPECT_EQ(2, dst.GetWidth());
    // Bytes run blue, green, red, and the nibble holds red as 4, green as 2, blue as 1. The first
    // pixel has blue and red on: 5. In the second, blue 100 only equals the threshold and stays
    // off, leaving green and red: 6.
    uint8_t buf[12] = {200, 10, 200, 100, 101, 255, 9, 9, 9, 0x77, 0x77, 0x77};
    ASSERT_EQ(4, h.Convert(buf, 1));
    EXPECT_EQ(0x56, buf[0]); // 0101 then 0110
    EXPECT_EQ(0x77, buf[9]); // padding untouched
}

TEST(Halftone, PaletteImages) {
    RGBQUAD pal[256] = {};
    pal[1] = {200, 10, 200, 0}; // blue, green, red
    pal[2] = {0, 150, 0, 0};
    pal[15] = {255, 255, 255, 0};
    const uint8_t flat[1] = {100};
    {
        CDib src, dst;
        ASSERT_EQ(1, src.NewPixelBmp(8, 1, 4, 300, 300, pal));
        // The palette must not count as gray, or the 8-bit lines would give 1-bit output instead
        // of colour nibbles.
        ASSERT_EQ(0, src.IsGray8());
        CHalftone h;
        ASSERT_EQ(1, h.SetPattern(flat, 1));
        ASSERT_EQ(1, h.Reset(&src, &dst));
        // Each index is looked up before thresholding: entry 1 gives 5, entry 2 only green (2),
        // entry 15 all three (7) and entry 0 nothing.
        uint8_t buf[4] = {1, 2, 15, 0};
        ASSERT_EQ(4, h.Convert(buf, 1));
        EXPECT_EQ(0x52, buf[0]);
        EXPECT_EQ(0x70, buf[1]);
    }
    {
        CDib src, dst;
        ASSERT_EQ(1, src.NewPixelBmp(4, 1, 5, 300, 300, pal));
        CHalftone h;
        ASSERT_EQ(1, h.SetPattern(flat, 1));
        ASSERT_EQ(1, h.Reset(&src, &dst));
        EXPECT_EQ(4, dst.GetWidth());
        // The high nibble is the left pixel: 0x12 is entries 1 and 2, 0xF1 is entries 15 and 1.
        // The fifth pixel, in 0xAB, is dropped.
        uint8_t buf[4] = {0x12, 0xF1, 0xAB, 0xCD};
        ASSERT_EQ(4, h.Convert(buf, 1));
        EXPECT_EQ(0x52, buf[0]);
        EXPECT_EQ(0x75, buf[1]);
        EXPECT_EQ(0xAB, buf[2]); // beyond the destination's data bytes
    }
}

TEST(Halftone, EveryPatternTilesTheImageAndBlocksDoNotMatter) {
    // Widths around the 16- and 32-pixel vector steps, alone and one after
    // the other (odd: the last bits dropped); more lines than any pattern.
    for (const int w : {203, 8, 16, 24, 32, 56, 1037}) {
        SCOPED_TRACE(w);
        CDib src;
        const int hgt = 23;
        ASSERT_EQ(1, src.NewPixelBmp(8, hgt, w, 300, 300));
        const int32_t s = src.GetLineByte();
        const std::vector<uint8_t> img = RandomBytes(size_t(s) * hgt, 9);
        for (int16_t id = 0; id < 12; ++id) {
            SCOPED_TRACE(id);
            CHalftone h;
            ASSERT_EQ(1, h.SetPattern(id));
            uint8_t t[64];
            // The expected bits are worked out from the thresholds the object reports, with n as
            // the side of the square.
            const int n = h.GetPattern(t);
            int32_t ds = 0;
            const std::vector<uint8_t> whole = HalftoneInBlocks(h, src, img, {hgt}, &ds);
            // Data bytes per output line, matching the packed lines of HalftoneInBlocks: width 203
            // is cut to 200 pixels, which take 25 bytes.
            const int bytes = (w / 8 * 8 - 1) / 8 + 1;
            for (int y = 0; y < hgt; ++y)
                for (int x = 0; x < w / 8 * 8; ++x)
                    ASSERT_EQ(t[(y % n) * n + x % n] < img[size_t(y) * s + x] ? 1 : 0,
                              Bit(whole.data() + size_t(y) * bytes, x))
                        << y << "," << x;
            // These splits start blocks in the middle of a pattern, so they fail if Convert
            // restarts the pattern row on each call.
            for (const std::vector<int>& split : {std::vector<int>{3, 4}, {1}, {5, 2, 7}})
                EXPECT_EQ(whole, HalftoneInBlocks(h, src, img, split, &ds));
        }
    }
}

TEST(Halftone, ColourBlocksDoNotMatter) {
    CDib src;
    // Eleven pixels are cut to ten. Diamond has five rows, so in the 3 + 4 split the second block
    // starts at pattern row 3.
    ASSERT_EQ(1, src.NewPixelBmp(24, 7, 11, 300, 300));
    const std::vector<uint8_t> img = RandomBytes(size_t(src.GetLineByte()) * 7, 4);
    CHalftone h;
    ASSERT_EQ(1, h.SetPattern("Diamond"));
    int32_t ds = 0;
    const std::vector<uint8_t> whole = HalftoneInBlocks(h, src, img, {7}, &ds);
    EXPECT_EQ(whole, HalftoneInBlocks(h, src, img, {3, 4}, &ds));
}

TEST(Halftone, RefusedFormatsAndMissingPattern) {
    for (uint16_t nBit : {1, 14, 16, 32, 42}) {
        SCOPED_TRACE(nBit);
        CDib src, dst;
        ASSERT_EQ(1, src.NewPixelBmp(nBit, 2, 9, 300, 300));
        CHalftone h;
        // The cast selects the overload that takes an id; a bare 0 could also be read as a null
        // pointer.
        ASSERT_EQ(1, h.SetPattern(int16_t(0)));
        // Reset accepts these depths. The refusal comes only from Convert, which returns 0 and
        // leaves the lines alone, so callers have to check its result too.
        ASSERT_EQ(1, h.Reset(&src, &dst));
        std::vector<uint8_t> buf = RandomBytes(size_t(src.GetLineByte()) * 2, nBit);
        const std::vector<uint8_t> before = buf;
        EXPECT_EQ(0, h.Convert(buf.data(), 2));
        EXPECT_EQ(before, buf);
    }
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(8, 1, 8, 300, 300));
    // A missing pattern is likewise noticed by Convert and not by Reset, whereas a null source
    // already fails in Reset.
    CHalftone fresh; // no pattern loaded
    ASSERT_EQ(1, fresh.Reset(&src, &dst));
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, fresh.Convert(buf, 1));
    EXPECT_EQ(1, buf[0]);
    EXPECT_EQ(0, fresh.Reset(nullptr, &dst));
}
