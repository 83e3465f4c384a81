// CImgFunc line utilities.
#include "scankit/ImgFunc.h"
#include "imgtk/TestImage.h"
#include "scankit/Rotate.h"

#include <gtest/gtest.h>

#include <vector>

using imgtk::CImgFunc;
using imgtk_test::Fill;

TEST(ImgFunc, PlanarLinesBecomeBlueGreenRedPixels) {
    // Two lines of R0 R1 G0 G1 B0 B1 plus two spare bytes each.
    std::vector<uint8_t> buf = {0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0xEE, 0xEF,
                                0x40, 0x41, 0x50, 0x51, 0x60, 0x61, 0xEE, 0xEF};
    // The arguments after the buffer are line count, bytes per line and pixels per line. The first
    // pixel gathers 0x30, 0x20 and 0x10 from the three planes, and the spare bytes at the end of
    // each line keep their place.
    ASSERT_EQ(1, CImgFunc::RGBLine2BRGByte(buf.data(), 2, 8, 2));
    EXPECT_EQ((std::vector<uint8_t>{0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0xEE, 0xEF, 0x60, 0x50,
                                    0x40, 0x61, 0x51, 0x41, 0xEE, 0xEF}),
              buf);
    // Two pixels need 3 x 2 = 6 bytes, more than the 5 given as the line length.
    EXPECT_EQ(0, CImgFunc::RGBLine2BRGByte(buf.data(), 2, 5, 2)) << "planes longer than the line";
}

TEST(ImgFunc, RedBlueExchangeMatchesTheRotatorsAndIsItsOwnInverse) {
    // These widths leave 1, 3 and 2 padding bytes per line. Whole buffers are compared, so both
    // functions must also treat the padding alike.
    for (int32_t w : {1, 3, 6}) {
        const int32_t stride = (3 * w + 3) / 4 * 4;
        std::vector<uint8_t> a(size_t(stride) * 4);
        Fill(a.data(), a.size(), uint32_t(w));
        std::vector<uint8_t> b = a;
        const std::vector<uint8_t> orig = a;
        ASSERT_EQ(1, CImgFunc::RGBByte2BRGByte(a.data(), 4, stride, w));
        ASSERT_EQ(1, imgtk::CRotate::RBFlip(b.data(), 4, stride, w));
        EXPECT_EQ(a, b);
        // Guards against both functions passing by changing nothing.
        EXPECT_NE(orig, a);
        CImgFunc::RGBByte2BRGByte(a.data(), 4, stride, w);
        EXPECT_EQ(orig, a);
    }
}

TEST(ImgFunc, WordAlignSpreadsPackedLinesAndPadsWithFF) {
    std::vector<uint8_t> two = {0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2, 0x00, 0x00};
    ASSERT_EQ(1, CImgFunc::WordAlign(two.data(), 2, 4, 3));
    EXPECT_EQ((std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xFF, 0xB0, 0xB1, 0xB2, 0xFF}), two);

    // The strides become 4, 8, 16 and 16, with 3, 3, 3 and 1 bytes of padding.
    for (int32_t lineBytes : {1, 5, 13, 15}) {
        const int32_t stride = (lineBytes + 3) / 4 * 4;
        const int32_t lines = 6;
        std::vector<uint8_t> packed(size_t(lineBytes) * lines);
        Fill(packed.data(), packed.size(), uint32_t(lineBytes));
        // One byte beyond the last line acts as a sentinel that must keep its 0x33.
        std::vector<uint8_t> buf(size_t(stride) * lines + 1, 0x33);
        std::copy(packed.begin(), packed.end(), buf.begin());
        ASSERT_EQ(1, CImgFunc::WordAlign(buf.data(), lines, stride, lineBytes));
        for (int32_t l = 0; l < lines; ++l) {
            SCOPED_TRACE(testing::Message() << lineBytes << " line " << l);
            EXPECT_TRUE(std::equal(&packed[size_t(l) * lineBytes],
                                   &packed[size_t(l + 1) * lineBytes], &buf[size_t(l) * stride]));
            for (int32_t k = lineBytes; k < stride; ++k)
                EXPECT_EQ(0xFF, buf[size_t(l) * stride + k]);
        }
        EXPECT_EQ(0x33, buf.back()) << "nothing past the last line";
    }

    std::vector<uint8_t> same(16);
    Fill(same.data(), same.size(), 1);
    const std::vector<uint8_t> orig = same;
    EXPECT_EQ(1, CImgFunc::WordAlign(same.data(), 2, 8, 8));
    // A stride shorter than the line is accepted like an equal one: the call returns 1 and leaves
    // the buffer untouched.
    EXPECT_EQ(1, CImgFunc::WordAlign(same.data(), 2, 4, 8));
    EXPECT_EQ(orig, same);
}

TEST(ImgFunc, InvertComplementsEveryByteOnce) {
    std::vector<uint8_t> v = {0x00, 0xFF, 0x5A, 0x81, 0x7E};
    // The count of 4 leaves out the fifth byte, which must still be 0x7E afterwards.
    ASSERT_EQ(1, CImgFunc::Invert(v.data(), 4));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x00, 0xA5, 0x7E, 0x7E}), v);
    CImgFunc::Invert(v.data(), 4);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0xFF, 0x5A, 0x81, 0x7E}), v);
}
