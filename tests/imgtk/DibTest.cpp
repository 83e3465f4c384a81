// CDib as a format descriptor: depth table, sizes, resolutions, palettes.
#include "scankit/Dib.h"
#include "platform/Palette.h"

#include <gtest/gtest.h>

#include <cstring>

using imgtk::BITMAPINFOHEADER;
using imgtk::CDib;
using imgtk::RGBQUAD;

namespace {

// One row pairs a depth code and a width with the results expected from them. In {1, 33, 5, 8, 2,
// 2}, 33 one-bit pixels need 5 data bytes, and the stride rounds that up to 8. The first row
// expects 1 data byte even at width 0.
struct DepthCase {
    uint16_t nBit;
    int32_t width;
    int32_t dataBytes;
    int32_t stride;
    // This differs from palN for code 14 alone, whose header holds 256 entries while GetPalNColor
    // reports 0.
    int32_t colours; // entries in the header's table
    int32_t palN;    // GetPalNColor
};

// Widths chosen so that each code has a padded case and an odd width.
const DepthCase kDepths[] = {
    {1, 0, 1, 4, 2, 2},    {1, 33, 5, 8, 2, 2},    {1, 8, 1, 4, 2, 2},    {4, 1, 1, 4, 16, 16},
    {4, 9, 5, 8, 16, 16},  {8, 5, 5, 8, 256, 256}, {14, 3, 6, 8, 256, 0}, {16, 3, 6, 8, 0, 0},
    {24, 5, 15, 16, 0, 0}, {24, 4, 12, 12, 0, 0},  {32, 3, 12, 12, 0, 0}, {42, 3, 18, 20, 0, 0},
};

} // namespace

TEST(DibFormat, DepthTableGivesBytesStrideAndHeaderLayout) {
    for (const DepthCase& c : kDepths) {
        SCOPED_TRACE(testing::Message() << "code " << c.nBit << " width " << c.width);
        CDib d;
        ASSERT_EQ(1, d.NewPixelBmp(c.nBit, 7, c.width, 200, 300));
        EXPECT_EQ(c.dataBytes, d.GetWByte());
        EXPECT_EQ(c.stride, d.GetLineByte());
        // The height passed above is 7, so the image size is 7 strides, padding included.
        EXPECT_EQ(7 * c.stride, d.GetImgsize());
        EXPECT_EQ(c.palN, d.GetPalNColor());
        EXPECT_EQ(uint32_t(c.colours), d.GetClrUsed());
        EXPECT_EQ(40 + 4 * c.colours, d.GetHeadSize());
        const auto& fh = d.GetFileHeader();
        // The unary plus hands the macro a plain value, so its reference parameter does not bind
        // to the header field itself.
        EXPECT_EQ(imgtk::kBmpType, +fh.bfType);
        // 54 is the 14-byte file header plus the 40-byte info header; at 4 bytes per table entry,
        // code 8 gives 54 + 1024 = 1078.
        EXPECT_EQ(uint32_t(54 + 4 * c.colours), +fh.bfOffBits);
        EXPECT_EQ(uint32_t(54 + 4 * c.colours + 7 * c.stride), +fh.bfSize);
        const BITMAPINFOHEADER* bi = d.GetInfoHeader();
        ASSERT_NE(nullptr, bi);
        EXPECT_EQ(40u, +bi->biSize);
        EXPECT_EQ(1, +bi->biPlanes);
        EXPECT_EQ(c.nBit, +bi->biBitCount);
        EXPECT_EQ(0u, +bi->biCompression);
        EXPECT_EQ(uint32_t(7 * c.stride), +bi->biSizeImage);
        EXPECT_EQ(0u, +bi->biClrImportant);
        EXPECT_EQ(c.palN != 0, d.GetRgbQuad() != nullptr);
        // Describing a format allocates no line buffer; that takes a separate AllocBuffer call.
        EXPECT_EQ(0, d.GetBufNLine());
        EXPECT_EQ(nullptr, d.GetImgBuf());
    }
}

TEST(DibFormat, UnknownDepthAndImpossibleSizesAreRefusedAndChangeNothing) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(24, 2, 3, 100, 100));
    const struct {
        uint16_t nBit;
        int32_t h, w;
    } bad[] = {{0, 2, 3},   {2, 2, 3},   {15, 2, 3},          {48, 2, 3},
               {24, -1, 3}, {24, 2, -3}, {42, 1, 0x7FFFFFFF}, {24, 30000, 30000}};
    // The first four rows are depth codes outside the table, the next two have a negative size.
    // The last two overflow 32 bits: 0x7FFFFFFF pixels of 6 bytes in one line, and 30000 lines of
    // 90000 bytes, which is 2.7e9 against a limit of about 2.147e9.
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.nBit << " " << b.h << "x" << b.w);
        EXPECT_EQ(0, d.NewPixelBmp(b.nBit, b.h, b.w, 100, 100));
        // The 3 x 2 format set before the loop must outlive each refusal, so the arguments have to
        // be checked before any field is written.
        EXPECT_EQ(24, d.GetNBit());
        EXPECT_EQ(3, d.GetWidth());
        EXPECT_EQ(2, d.GetHeight());
    }
    // Without a format the getters give 0 or null, and AllocBuffer refuses because there is no
    // stride to size a line with.
    CDib empty;
    EXPECT_EQ(0, empty.GetWidth());
    EXPECT_EQ(0, empty.GetLineByte());
    EXPECT_EQ(0, empty.GetImgsize());
    EXPECT_EQ(nullptr, empty.GetInfoHeader());
    EXPECT_EQ(nullptr, empty.GetRgbQuad());
    EXPECT_EQ(0, empty.AllocBuffer(3));
}

TEST(DibFormat, EightBitFormatHasGrayRampAndResolutions) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(8, 10, 5, 300, 300, nullptr));
    EXPECT_EQ(1078u, +d.GetFileHeader().bfOffBits);
    // 1158 is the offset 1078 plus 10 lines of 8 bytes, width 5 being padded to 8.
    EXPECT_EQ(1158u, +d.GetFileHeader().bfSize);
    const RGBQUAD* t = d.GetRgbQuad();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(i, t[i].rgbBlue);
        ASSERT_EQ(i, t[i].rgbGreen);
        ASSERT_EQ(i, t[i].rgbRed);
        ASSERT_EQ(0, t[i].rgbReserved);
    }
    // 300 dpi / 0.0254 m per inch = 11811.02, stored as 11811.
    EXPECT_EQ(11811, +d.GetInfoHeader()->biXPelsPerMeter);
    EXPECT_EQ(11811, +d.GetInfoHeader()->biYPelsPerMeter);
    EXPECT_TRUE(d.IsGray8());

    CDib d4, d1;
    // With no palette given, 16 entries spread over the full range in steps of 0x11, so entry 15
    // reaches 255; with two entries the ramp is just black and white.
    ASSERT_EQ(1, d4.NewPixelBmp(4, 1, 1, 1, 1));
    ASSERT_EQ(1, d1.NewPixelBmp(1, 1, 1, 1, 1));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0x11 * i, d4.GetRgbQuad()[i].rgbRed);
    EXPECT_EQ(0, d1.GetRgbQuad()[0].rgbGreen);
    EXPECT_EQ(255, d1.GetRgbQuad()[1].rgbGreen);
}

TEST(DibFormat, DpiSurvivesTheRoundTripThroughPixelsPerMetre) {
    // The counter is wider than the 16-bit dpi value because a uint16_t would wrap after 65535 and
    // the loop would not end.
    for (uint32_t dpi = 0; dpi <= 0xFFFF; ++dpi)
        ASSERT_EQ(dpi, CDib::PpmToDpi(CDib::DpiToPpm(uint16_t(dpi)))) << dpi;
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(24, 1, 1, 75, 2400));
    uint16_t x = 0, y = 0;
    d.GetDPI(&x, &y);
    EXPECT_EQ(75, x);
    EXPECT_EQ(2400, y);
    d.SetDPI(600);
    // Either output pointer may be null when only one resolution is wanted. The single-argument
    // SetDPI sets both axes, which the y check on the copied format below confirms.
    d.GetDPI(&x, nullptr);
    EXPECT_EQ(600, x);

    // A format made from a header keeps the resolution and takes a ramp.
    CDib e;
    ASSERT_EQ(1, e.NewBmp(d.GetInfoHeader()));
    e.GetDPI(&x, &y);
    EXPECT_EQ(600, x);
    EXPECT_EQ(600, y);
    EXPECT_EQ(1, e.GetWidth());
}

// Width is the number of whole pixels that fit in the given bytes: 13 bytes hold 4 pixels of 3
// bytes, or 2 pixels of 6 bytes for code 42.
TEST(DibFormat, ByteWidthFormatsDeriveWidthButKeepTheByteStride) {
    const struct {
        uint16_t nBit;
        int32_t lineBytes, width;
    } cases[] = {{1, 3, 24}, {4, 3, 6},   {8, 7, 7},   {14, 7, 3},
                 {16, 8, 4}, {24, 13, 4}, {32, 13, 3}, {42, 13, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nBit);
        CDib d;
        ASSERT_EQ(1, d.NewByteBmp(c.nBit, 3, c.lineBytes, 100, 100));
        EXPECT_EQ(c.width, d.GetWidth());
        // The stride must come from the byte count, not from the derived width. For 24 bits and 13
        // bytes it is 16, whereas 4 pixels alone would need only 12 and lose the thirteenth byte.
        const int32_t byteStride = (c.lineBytes + 3) / 4 * 4;
        EXPECT_EQ(uint32_t(3 * byteStride), +d.GetInfoHeader()->biSizeImage);
    }
}

TEST(DibFormat, SetSizeKeepsImageAndFileSizeConsistent) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(24, 2, 2, 100, 100));
    // 5 pixels of 3 bytes make 15, padded to 16, so both the stride and the size fields have to be
    // recomputed.
    d.SetWidth(5);
    EXPECT_EQ(uint32_t(2 * 16), +d.GetInfoHeader()->biSizeImage);
    d.SetHeight(9);
    EXPECT_EQ(uint32_t(9 * 16), +d.GetInfoHeader()->biSizeImage);
    // Width comes first: 1 pixel is 3 bytes, padded to 4, times 3 lines gives 12.
    d.SetSize(1, 3);
    EXPECT_EQ(uint32_t(3 * 4), +d.GetInfoHeader()->biSizeImage);
    EXPECT_EQ(uint32_t(54 + 12), +d.GetFileHeader().bfSize);
}

TEST(DibBuffer, AllocFillsWithFFAndZeroLinesLeaveNoBuffer) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(8, 4, 3, 100, 100));
    // Zero lines is a successful request that leaves no buffer, unlike the negative count below,
    // which fails.
    EXPECT_EQ(1, d.AllocBuffer(0));
    EXPECT_EQ(nullptr, d.GetImgBuf());
    EXPECT_EQ(0, d.GetBufNLine());
    ASSERT_EQ(1, d.AllocBuffer(3));
    EXPECT_EQ(3, d.GetBufNLine());
    EXPECT_EQ(3, d.GetImgBlockNline());
    // The buffer is sized by its own 3 lines, not the image height of 4: 3 strides of 4 bytes. The
    // fill check therefore covers the padding byte of each line too.
    EXPECT_EQ(12, d.GetBufSize());
    for (int i = 0; i < d.GetBufSize(); ++i)
        ASSERT_EQ(0xFF, d.GetImgBuf()[i]);
    EXPECT_EQ(0, d.AllocBuffer(-1));
    // This count times the 4-byte stride does not fit in 32 bits. After the refused calls the
    // earlier three-line buffer is gone, so a caller must not keep its old pointer.
    EXPECT_EQ(0, d.AllocBuffer(0x7FFFFFFF));
    EXPECT_EQ(nullptr, d.GetImgBuf());
}

TEST(DibBuffer, CopiesOwnTheirBlocks) {
    auto a = std::make_unique<CDib>();
    ASSERT_EQ(1, a->NewPixelBmp(8, 2, 4, 100, 100));
    ASSERT_EQ(1, a->AllocBuffer(2));
    a->GetImgBuf()[0] = 7;
    CDib b = *a;
    // Writes to the source after the copy must not show in b, neither in the pixels nor in the
    // palette held with the header.
    a->GetImgBuf()[0] = 9;
    a->GetRgbQuad()[0].rgbRed = 1;
    EXPECT_EQ(7, b.GetImgBuf()[0]);
    EXPECT_EQ(0, b.GetRgbQuad()[0].rgbRed);
    a.reset();
    EXPECT_EQ(4, b.GetWidth());
    CDib c = std::move(b);
    EXPECT_EQ(4, c.GetWidth());
    // A moved-from CDib behaves like an empty one and may still be queried.
    EXPECT_EQ(0, b.GetWidth());
}

TEST(DibPalette, PaletteCodesTakeTheGivenTableOthersDoNot) {
    RGBQUAD pal[256];
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    for (uint16_t code : {1, 4, 8}) {
        CDib d;
        ASSERT_EQ(1, d.NewPixelBmp(code, 1, 8, 1, 1, pal));
        // Only as many leading entries as the depth has are taken: 8 bytes for 1 bit, 64 for 4
        // bits, 1024 for 8 bits.
        EXPECT_EQ(0, std::memcmp(pal, d.GetRgbQuad(), 4 * d.GetPalNColor())) << code;
    }
    CDib d14;
    ASSERT_EQ(1, d14.NewPixelBmp(14, 1, 8, 1, 1, pal));
    EXPECT_EQ(0, d14.GetPalNColor());
    EXPECT_EQ(nullptr, d14.GetRgbQuad());
    EXPECT_EQ(1078u, +d14.GetFileHeader().bfOffBits);
    // GetRgbQuad gives null for code 14, so the reserved table is reached directly behind the
    // 40-byte info header. It must stay zero although a palette was passed.
    const uint8_t* table = reinterpret_cast<const uint8_t*>(d14.GetInfoHeader()) + 40;
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(0, table[i]);
}

TEST(DibPalette, IsGray8NeedsEveryEntryGray) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(8, 1, 1, 1, 1));
    EXPECT_TRUE(d.IsGray8());
    RGBQUAD pal[256];
    std::memcpy(pal, d.GetRgbQuad(), sizeof pal);
    // One entry off by one in one channel is enough to make the whole palette count as colour.
    pal[200] = RGBQUAD{201, 200, 200, 0}; // blue 201, green 200, red 200
    d.SetPalette(pal);
    EXPECT_FALSE(d.IsGray8());
    CDib d24;
    ASSERT_EQ(1, d24.NewPixelBmp(24, 1, 1, 1, 1));
    EXPECT_FALSE(d24.IsGray8());
}

TEST(DibPalette, LogPaletteIsCachedRebuiltAndFeedsNearestLookup) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(4, 1, 2, 1, 1));
    RGBQUAD pal[16] = {};
    pal[3] = RGBQUAD{10, 20, 30, 5}; // blue, green, red, reserved
    pal[9] = RGBQUAD{200, 100, 50, 0};
    d.SetPalette(pal);
    imgtk::LOGPALETTE* lp = d.GetLogPalette(0);
    ASSERT_NE(nullptr, lp);
    EXPECT_EQ(0x300, +lp->palVersion);
    EXPECT_EQ(16, +lp->palNumEntries);
    const imgtk::PALETTEENTRY* e = imgtk::PaletteEntries(lp);
    // The two entry types order their channels differently, so the values must be moved by name:
    // RGBQUAD starts with blue, and its reserved byte ends up in peFlags.
    EXPECT_EQ(30, e[3].peRed);
    EXPECT_EQ(20, e[3].peGreen);
    EXPECT_EQ(10, e[3].peBlue);
    EXPECT_EQ(5, e[3].peFlags);
    // Argument 0 returns the same pointer again; a nonzero argument forces the rebuild used below.
    EXPECT_EQ(lp, d.GetLogPalette(0));

    // The cache only changes on a rebuild.
    d.GetRgbQuad()[3].rgbRed = 99;
    EXPECT_EQ(30, imgtk::PaletteEntries(d.GetLogPalette(0))[3].peRed);
    EXPECT_EQ(99, imgtk::PaletteEntries(d.GetLogPalette(1))[3].peRed);

    auto p = d.CreatePalette();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(16, p->GetEntryCount());
    // Entry 9 is red 50, green 100, blue 200, only 5, 5 and 10 away from this colour.
    EXPECT_EQ(9u, p->GetNearestPaletteIndex(platform::RgbColor(45, 105, 190)));
    EXPECT_EQ(3u, p->GetNearestPaletteIndex(platform::RgbColor(97, 22, 8)));
    // Entries 0..2 are black; the lowest index wins the tie.
    EXPECT_EQ(0u, p->GetNearestPaletteIndex(platform::RgbColor(0, 0, 0)));

    CDib d24;
    ASSERT_EQ(1, d24.NewPixelBmp(24, 1, 1, 1, 1));
    EXPECT_EQ(nullptr, d24.GetLogPalette(0));
    EXPECT_EQ(nullptr, d24.CreatePalette());
    // The version 0x200 is what gets this one-entry table refused; the palette built above carried
    // 0x300.
    imgtk::LOGPALETTE bad{0x200, 1, {{1, 2, 3, 0}}};
    EXPECT_EQ(nullptr, platform::Palette::Create(&bad));
}
