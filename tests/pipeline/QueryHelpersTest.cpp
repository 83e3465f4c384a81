// The helpers on images the caller holds: halftoning a whole image, tone
// curves, the histograms, and the document's area and skew.
#include "pipeline/PipelineSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace pipeline_test;
using pipeline::CScanPipeline;

// Lets the toolkit fill in a bitmap info header and returns a copy of its 40 bytes, which a test
// can damage without touching a CDib.
std::vector<uint8_t> Header(uint16_t bits, int32_t w, int32_t h) {
    imgtk::CDib d;
    d.NewPixelBmp(bits, h, w, 300, 300);
    std::vector<uint8_t> hdr(40);
    std::memcpy(hdr.data(), d.GetInfoHeader(), 40);
    return hdr;
}

// Reads a 32-bit header field at a byte offset, by memcpy because the bytes need not be aligned
// for an int32_t. Offset 4 is the width and 32 the number of colours used; the bit depth starts at
// byte 14.
int32_t Word(const std::vector<uint8_t>& h, size_t at) {
    int32_t v;
    std::memcpy(&v, h.data() + at, 4);
    return v;
}

// The expected bytes come from running CHalftone directly on a copy of the image with the same
// pattern.
TEST(QueryHelpers, HTConvertHalftonesTheWholeImage) {
    FakeHardware hw;
    CScanPipeline p(hw);
    // 13 gray pixels wide: 1-bit, 8 wide, 2 colour entries.
    std::vector<uint8_t> hdr = Header(8, 13, 6);
    // Lines are padded to four bytes, so 13 gray pixels take 16.
    std::vector<uint8_t> img(16 * 6);
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = uint8_t(i * 37);
    std::vector<uint8_t> expect = img;
    imgtk::CDib src, dst;
    src.NewPixelBmp(8, 6, 13, 300, 300);
    imgtk::CHalftone ht;
    ht.SetPattern(int16_t(4));
    // Reset comes after SetPattern and before Convert, which then works in place on the copy.
    ht.Reset(&src, &dst);
    ht.Convert(expect.data(), 6);

    ASSERT_EQ(p.HTConvert(img.data(), hdr.data(), 4), 1);
    // 13 pixels come out as 8, one whole byte of 1-bit pixels; the last five are dropped.
    EXPECT_EQ(Word(hdr, 4), 8);
    EXPECT_EQ(hdr[14], 1);
    EXPECT_EQ(Word(hdr, 32), 2);
    // A line of 8 one-bit pixels is one byte padded to 4, so the result fills only the first 24 of
    // the 96 bytes.
    EXPECT_EQ(std::memcmp(img.data(), expect.data(), 4 * 6), 0);

    // Refused, image and header unchanged: a user or unknown pattern, a
    // 1-bit source, a header without an image.
    struct Row {
        uint16_t bits;
        int16_t pattern;
    };
    for (const Row& r : {Row{8, 12}, Row{8, 99}, Row{8, -1}, Row{1, 0}, Row{7, 0}}) {
        // Bits 7 stands for a damaged header: a sound 8-bit one is built, then its depth byte is
        // overwritten.
        std::vector<uint8_t> h = Header(r.bits == 7 ? 8 : r.bits, 16, 4);
        if (r.bits == 7)
            h[14] = 7;
        const std::vector<uint8_t> before = h;
        std::vector<uint8_t> data(64, 0x5A);
        EXPECT_EQ(p.HTConvert(data.data(), h.data(), r.pattern), 0);
        EXPECT_EQ(h, before);
        EXPECT_EQ(data, std::vector<uint8_t>(64, 0x5A));
        EXPECT_EQ(p.GetErrCode(), pipeline::kErrFormat);
    }
}

TEST(QueryHelpers, ToneTableAndHistograms) {
    uint8_t table[256];
    // With every setting at zero the curve must be the identity.
    ASSERT_EQ(CScanPipeline::GetToneTable(table, 0, 0, 0, 0, 0), 1);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(table[i], i);
    ASSERT_EQ(CScanPipeline::GetToneTable(table, 40, 0, 0, 0, 0), 1);
    EXPECT_GT(table[100], 100) << "brighter";

    FakeHardware hw;
    CScanPipeline p(hw);
    double bins[256];
    for (int16_t c = 0; c < 4; ++c) {
        ASSERT_EQ(p.GetHistoCount(bins, c), 1);
        for (double b : bins)
            EXPECT_EQ(b, 0.0) << "nothing counted yet";
    }
    // Channels run from 0 to 3, so 4 is the first index refused; a null bins pointer returns 0 as
    // well.
    EXPECT_EQ(p.GetHistoCount(bins, 4), 0);
    EXPECT_EQ(p.GetHistoCount(nullptr, 0), 0);
    EXPECT_EQ(p.GetHistoAutoThreshold(9), 0);
}

// The margin level of 35 lies between the default limit of 30 and the setting of 40, so the same
// image gives the document's area in one row and the whole image in the other.
TEST(QueryHelpers, AutoAreaFindsTheLightDocument) {
    // A 60 x 40 colour image: margins of level 35 around a white document
    // at x 10..49, y 5..34.
    const int32_t w = 60, h = 40, stride = 180;
    std::vector<uint8_t> img(size_t(stride) * h, 35);
    // Three bytes a pixel: offset 30 is x = 10, and 40 * 3 bytes reach through x = 49.
    for (int32_t y = 5; y < 35; ++y)
        std::memset(img.data() + size_t(y) * stride + 30, 230, 40 * 3);
    const std::vector<uint8_t> hdr = Header(24, w, h);
    struct Row {
        bool setting; // "AutoEdgeBlack" 40: the margins are dark
        int32_t l, t, r, b;
    };
    // Right and bottom are exclusive. The document ends at 50 and 35, and the expected area is one
    // pixel wider on each side: 9, 4, 51, 36. The checks allow one pixel either way.
    for (const Row& row : {Row{true, 9, 4, 51, 36}, Row{false, 0, 0, w, h}}) {
        SCOPED_TRACE(row.setting ? "AutoEdgeBlack 40" : "absent: 30");
        FakeHardware hw;
        if (row.setting)
            hw.settings["AutoEdgeBlack"] = 40;
        CScanPipeline p(hw);
        int32_t l = -1, t = -1, r = -1, b = -1;
        // Starts far from the expected 0, so an angle that is never written fails the check.
        double angle = 9;
        ASSERT_EQ(p.GetAutoArea(img.data(), hdr.data(), &l, &t, &r, &b, &angle, 0), 1);
        EXPECT_NEAR(l, row.l, 1);
        EXPECT_NEAR(t, row.t, 1);
        EXPECT_NEAR(r, row.r, 1);
        EXPECT_NEAR(b, row.b, 1);
        EXPECT_NEAR(angle, 0.0, 1e-9);
    }
    FakeHardware hw;
    CScanPipeline p(hw);
    std::vector<uint8_t> bad = hdr;
    // A depth of 3 bits is no bitmap format, so the call must return 0, as it must for a null
    // image.
    bad[14] = 3;
    EXPECT_EQ(p.GetAutoArea(img.data(), bad.data(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(p.GetAutoArea(nullptr, hdr.data(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
}

} // namespace
