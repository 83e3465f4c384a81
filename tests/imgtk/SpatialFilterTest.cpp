// CSpatialFilter: name and mask tables, the window values of the worked
// examples, the held line that makes blocks invisible without moving the
// image, padding, refused formats and user masks.
#include "scankit/SpatialFilter.h"
#include "imgtk/TestImage.h"
#include "scankit/Dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using imgtk::CDib;
using imgtk::CSpatialFilter;
using imgtk::RGBQUAD;

namespace {

using imgtk_test::RandomBytes;

// The mask applied to whole image rows (rows and pixels outside repeat the
// edge), written out independently of the filter.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& img, int stride, int bytes, int h,
                               int ps, const int32_t* m, int32_t d) {
    std::vector<uint8_t> out(img);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < bytes; ++x) {
            int64_t s = 0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    const int yy = std::min(std::max(y + r - 1, 0), h - 1);
                    int xx = x + (c - 1) * ps;
                    if (xx < 0 || xx >= bytes)
                        xx = x;
                    s += int64_t(m[r * 3 + c]) * img[size_t(yy) * stride + xx];
                }
            out[size_t(y) * stride + x] = static_cast<uint8_t>(
                d < 2 ? std::min<int64_t>(255, std::max<int64_t>(0, s)) : (s + d / 2) / d);
        }
    return out;
}

// Filters the image in blocks of the given sizes (cycled), then asks for
// the held line; collects the lines delivered in order, each with the
// padding bytes that stood in its buffer position.
std::vector<uint8_t> FilterInBlocks(CSpatialFilter& f, CDib& dib, const std::vector<uint8_t>& img,
                                    const std::vector<int>& blocks) {
    EXPECT_EQ(1, f.Reset(&dib));
    const int s = dib.GetLineByte();
    const int h = dib.GetHeight();
    std::vector<uint8_t> out;
    int done = 0;
    size_t b = 0;
    auto deliver = [&](std::vector<uint8_t>& buf, int n) {
        EXPECT_EQ(s, f.Convert(buf.data(), n));
        // at most one line behind the input, never ahead of it
        EXPECT_GE(f.GetLinesOut(), n == 0 ? 0 : n - 1);
        EXPECT_LE(f.GetLinesOut(), std::max(n, 1));
        out.insert(out.end(), buf.begin(), buf.begin() + size_t(f.GetLinesOut()) * s);
    };
    while (done < h) {
        const int n = std::min(blocks[b++ % blocks.size()], h - done);
        std::vector<uint8_t> buf(img.begin() + size_t(done) * s,
                                 img.begin() + size_t(done + n) * s);
        deliver(buf, n);
        done += n;
    }
    std::vector<uint8_t> last(img.end() - s, img.end());
    deliver(last, 0);
    EXPECT_EQ(1, f.GetLinesOut()); // the bottom line is always the held one
    deliver(last, 0);
    EXPECT_EQ(0, f.GetLinesOut()); // and it comes only once
    return out;
}

} // namespace

TEST(SpatialTables, NamesAndMasks) {
    char names[48];
    EXPECT_EQ(6, CSpatialFilter::EnumMasks(nullptr));
    EXPECT_EQ(6, CSpatialFilter::EnumMasks(names));
    EXPECT_EQ(0, std::memcmp(names, "None\0Average\0Blur\0Sharp\0Edge Enhance\0DeScreen\0\0", 48));
    struct Case {
        const char* name;
        int16_t id;
        int16_t n;
        int32_t divisor;
        int32_t centre;
    };
    const Case cases[] = {{"edge enhance", 4, 3, 1, 9}, {"NONE", 0, 0, 0, 0},
                          {"Average", 1, 3, 12, 4},     {"blur", 2, 3, 9, 1},
                          {"sharp", 3, 3, 1, 5},        {"descreen", 5, 3, 14, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, CSpatialFilter::GetMaskID(c.name));
        int32_t m[64] = {};
        int16_t n = -1;
        int32_t d = -1;
        ASSERT_EQ(1, CSpatialFilter::LoadMask(c.name, m, &n, &d));
        EXPECT_EQ(c.n, n);
        EXPECT_EQ(c.divisor, d);
        EXPECT_EQ(c.centre, m[4]);
    }
    EXPECT_EQ(-1, CSpatialFilter::GetMaskID("Edge"));
    char name[16];
    EXPECT_EQ(1, CSpatialFilter::GetMaskName(5, name));
    EXPECT_STREQ("DeScreen", name);
    EXPECT_EQ(0, CSpatialFilter::GetMaskName(6, name));
    EXPECT_EQ(0, CSpatialFilter::GetMaskName(-1, name));
    int32_t m[64];
    int16_t n;
    int32_t d;
    EXPECT_EQ(0, CSpatialFilter::LoadMask(int16_t(6), m, &n, &d));
    EXPECT_EQ(6, CSpatialFilter::GetUserdefID());
}

TEST(SpatialTables, UserMasks) {
    CSpatialFilter f;
    const int32_t c[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(1, f.SetMask(c, 3, 16));
    int32_t out[64] = {};
    int32_t d = 0;
    EXPECT_EQ(3, f.GetMask(out, &d));
    EXPECT_EQ(16, d);
    EXPECT_EQ(0, std::memcmp(c, out, sizeof c));
    EXPECT_EQ(6, f.GetMaskID());
    char name[16];
    EXPECT_EQ(0, f.GetMaskName(name));
    // sides outside 1..8 and null coefficients are refused, the mask kept
    const int32_t big[81] = {};
    EXPECT_EQ(0, f.SetMask(big, 9, 1));
    EXPECT_EQ(0, f.SetMask(big, 0, 1));
    EXPECT_EQ(0, f.SetMask(nullptr, 3, 1));
    EXPECT_EQ(0, f.SetMask("Sharpen"));
    EXPECT_EQ(3, f.GetMask(out, &d));
    EXPECT_EQ(16, d);
}

TEST(SpatialFilter, WorkedExamples) {
    struct Case {
        const char* mask;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {"Blur", {10, 20, 30}, {13, 20, 27}},       {"Sharp", {77, 77, 77}, {77, 77, 77}},
        {"Sharp", {0, 250, 0}, {0, 255, 0}}, // clipped at both ends
        {"Edge Enhance", {0, 100, 0}, {0, 255, 0}}, {"Average", {12, 24, 36}, {15, 24, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        CDib dib;
        ASSERT_EQ(1, dib.NewPixelBmp(8, 1, 3, 300, 300));
        CSpatialFilter f;
        ASSERT_EQ(1, f.SetMask(c.mask));
        ASSERT_EQ(1, f.Reset(&dib));
        uint8_t buf[4] = {c.in[0], c.in[1], c.in[2], 0x99};
        EXPECT_EQ(4, f.Convert(buf, 1));
        EXPECT_EQ(0, f.GetLinesOut()); // held: a line below may still come
        EXPECT_EQ(4, f.Convert(buf, 0));
        ASSERT_EQ(1, f.GetLinesOut());
        EXPECT_EQ(c.out, std::vector<uint8_t>(buf, buf + 3));
        EXPECT_EQ(0x99, buf[3]); // padding
    }
}

// Every mask at both depths: the lines delivered are the whole image
// filtered at once (edges repeated), line for line, whatever the blocks.
TEST(SpatialFilter, BlocksDeliverTheWholeImageLineForLine) {
    struct Case {
        uint16_t nBit;
        int width, height;
        int16_t mask; // 6: the user mask below
    };
    const Case cases[] = {{8, 37, 19, 1}, {8, 37, 19, 2},  {8, 1, 7, 3},    {8, 70, 9, 4},
                          {8, 5, 9, 5},   {24, 35, 19, 1}, {24, 35, 19, 2}, {24, 35, 19, 3},
                          {24, 1, 6, 4},  {24, 67, 11, 5}, {8, 13, 8, 6},   {24, 13, 8, 6},
                          {8, 9, 1, 2},   {24, 4, 2, 4}};
    // a user mask that needs 64-bit sums and the truncating division
    const int32_t user[9] = {-2000000000, 7, 2000000000, 1, -9, 1, 2000000000, 3, -2000000000};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.nBit << " width " << c.width << " height "
                                        << c.height << " mask " << c.mask);
        CDib dib;
        ASSERT_EQ(1, dib.NewPixelBmp(c.nBit, c.height, c.width, 300, 300));
        const int s = dib.GetLineByte();
        const std::vector<uint8_t> img = RandomBytes(size_t(s) * c.height, c.width + c.mask);
        CSpatialFilter f;
        if (c.mask == 6)
            ASSERT_EQ(1, f.SetMask(user, 3, 5));
        else
            ASSERT_EQ(1, f.SetMask(c.mask));
        int32_t m[64];
        int32_t d;
        f.GetMask(m, &d);
        const int ps = c.nBit == 24 ? 3 : 1;
        const std::vector<uint8_t> ref = Reference(img, s, dib.GetWByte(), c.height, ps, m, d);
        for (const std::vector<int>& split :
             {std::vector<int>{c.height}, {1}, {2, 5}, {3, 1, 4}, {7}}) {
            SCOPED_TRACE(testing::Message() << "first block " << split[0]);
            const std::vector<uint8_t> got = FilterInBlocks(f, dib, img, split);
            ASSERT_EQ(got.size(), img.size());
            for (int y = 0; y < c.height; ++y) {
                ASSERT_EQ(0, std::memcmp(ref.data() + size_t(y) * s, got.data() + size_t(y) * s,
                                         dib.GetWByte()))
                    << "line " << y;
            }
        }
    }
}

// The bytes beyond a line's data are left as they stood in the buffer.
TEST(SpatialFilter, PaddingIsLeftAlone) {
    CDib dib;
    ASSERT_EQ(1, dib.NewPixelBmp(8, 3, 5, 300, 300)); // 5 data bytes, stride 8
    const int s = dib.GetLineByte();
    std::vector<uint8_t> buf = RandomBytes(size_t(s) * 3, 11);
    const std::vector<uint8_t> before = buf;
    CSpatialFilter f;
    ASSERT_EQ(1, f.SetMask("Blur"));
    ASSERT_EQ(1, f.Reset(&dib));
    ASSERT_EQ(s, f.Convert(buf.data(), 3));
    ASSERT_EQ(2, f.GetLinesOut());
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(before.data() + y * s + 5, buf.data() + y * s + 5, s - 5)) << y;
}

TEST(SpatialFilter, NoneAndRefusedFormats) {
    for (uint16_t nBit : {1, 4, 8, 16, 24, 32}) {
        CDib dib;
        ASSERT_EQ(1, dib.NewPixelBmp(nBit, 2, 5, 300, 300));
        CSpatialFilter f;
        ASSERT_EQ(1, f.SetMask(int16_t(0)));
        f.Reset(&dib);
        std::vector<uint8_t> buf = RandomBytes(size_t(dib.GetLineByte()) * 2, nBit);
        const std::vector<uint8_t> before = buf;
        EXPECT_EQ(1, f.Convert(buf.data(), 2)) << nBit;
        EXPECT_EQ(2, f.GetLinesOut()); // nothing held back
        EXPECT_EQ(before, buf);
    }
    // Reset refuses 1- and 4-bit images and 8-bit palettes that are not gray
    RGBQUAD pal[256] = {};
    pal[200] = {200, 200, 201, 0};
    struct Case {
        uint16_t nBit;
        const RGBQUAD* pal;
        int reset;
    };
    const Case cases[] = {{1, nullptr, 0},  {4, nullptr, 0},  {8, pal, 0},
                          {16, nullptr, 1}, {32, nullptr, 1}, {42, nullptr, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nBit);
        CDib dib;
        ASSERT_EQ(1, dib.NewPixelBmp(c.nBit, 2, 5, 300, 300, c.pal));
        CSpatialFilter f;
        ASSERT_EQ(1, f.SetMask("Blur"));
        EXPECT_EQ(c.reset, f.Reset(&dib));
        std::vector<uint8_t> buf = RandomBytes(size_t(dib.GetLineByte()) * 2, c.nBit);
        const std::vector<uint8_t> before = buf;
        EXPECT_EQ(0, f.Convert(buf.data(), 2));
        EXPECT_EQ(before, buf);
    }
    CSpatialFilter f;
    ASSERT_EQ(1, f.SetMask("Blur"));
    EXPECT_EQ(0, f.Reset(nullptr));
}
