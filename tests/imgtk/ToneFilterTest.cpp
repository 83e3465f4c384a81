// Tone tables: generators, composition, application per channel and depth,
// tone files, and block invariance of the conversion.
#include "scankit/ToneFilter.h"

#include "imgtk/TestImage.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using imgtk::CDib;
using imgtk::CToneFilter;

namespace {

// Each entry is (i * mul + add) mod 256, since the cast drops the high bits: Ramp(7, 3) gives 255
// at 36 and wraps to 6 at 37. An odd mul makes the 256 entries all different, so a wrong lookup
// cannot pass by hitting an equal value.
std::array<uint8_t, 256> Ramp(int mul, int add) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = static_cast<uint8_t>(i * mul + add);
    return t;
}

using imgtk_test::MakeImage;

} // namespace

TEST(ToneTable, GeneratorsAndComposition) {
    CToneFilter f;
    EXPECT_TRUE(f.IsDefault());
    // The threshold itself belongs to the white side: 127 maps to 0 and 128 to 255.
    f.ThresholdTable(128);
    EXPECT_EQ(0, f[127]);
    EXPECT_EQ(255, f[128]);
    EXPECT_FALSE(f.IsDefault());

    const auto t = Ramp(7, 3);
    f.SetTable(t.data());
    // Inverting reads the table from its other end: f[0] becomes t[255], which is 7 * 255 + 3 =
    // 1788, or 252 after wrapping. A second inversion must restore the table exactly.
    f.InvertTable();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[size_t(255 - i)], f[uint8_t(i)]) << i;
    f.InvertTable();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[size_t(i)], f[uint8_t(i)]) << i;

    // Own table first, the appended one second.
    CToneFilter next;
    next.ThresholdTable(100);
    // The result is next[t[i]]: input 13 goes to 94 and then to 0, input 14 to 101 and then to
    // 255. In the opposite order, f[0] would be t[0] = 3, which is no threshold output.
    f.Append(next);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[size_t(i)] >= 100 ? 255 : 0, f[uint8_t(i)]) << i;

    uint8_t inv[256];
    // inv starts uninitialised, so it is filled before CalcInvert gets it.
    CToneFilter::CalcDefault(inv);
    CToneFilter::CalcInvert(inv);
    EXPECT_EQ(255, inv[0]);
    EXPECT_EQ(0, inv[255]);
}

TEST(ToneFilter, ResetRefusesColourPalettes) {
    CDib gray, pal, rgb;
    ASSERT_EQ(1, gray.NewPixelBmp(8, 2, 4, 300, 300));
    ASSERT_EQ(1, pal.NewPixelBmp(8, 2, 4, 300, 300));
    // This one entry is all that sets pal apart from gray, so the refusal below can only come from
    // its colour.
    pal.GetRgbQuad()[200].rgbRed = 201;
    ASSERT_EQ(1, rgb.NewPixelBmp(24, 2, 4, 300, 300));
    CDib bw;
    ASSERT_EQ(1, bw.NewPixelBmp(1, 2, 4, 300, 300));
    CToneFilter f;
    EXPECT_EQ(1, f.Reset(&gray));
    EXPECT_EQ(1, f.Reset(&rgb));
    EXPECT_EQ(0, f.Reset(&pal));
    EXPECT_EQ(0, f.Reset(&bw));
    EXPECT_EQ(0, f.Reset(nullptr));
}

// One depth and channel with the byte expected to change. Channels 1, 2 and 3 sit at offsets 2, 1
// and 0 of a pixel, channel 0 takes all bytes, and at 8 bit even channel 2 changes the single
// byte.
struct ChannelCase {
    uint16_t nBit;
    int16_t channel;
    // Which byte of each pixel changes; -1 all of them.
    int byte;
};

// Also serves as the test name suffix, where gtest accepts only letters, digits and underscores
// and needs each name to be unique.
std::string Name(const ChannelCase& c) {
    return std::to_string(c.nBit) + "bit_channel" + std::to_string(c.channel);
}
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << Name(c);
}

class ToneChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ToneChannel, ChangesOnlyItsBytes) {
    const ChannelCase c = GetParam();
    CDib img = MakeImage(c.nBit, 7, 3, 11);
    // Convert works in place, so the input has to be copied first.
    const std::vector<uint8_t> before(img.GetImgBuf(), img.GetImgBuf() + img.GetBufSize());
    CToneFilter f;
    f.SetChannel(c.channel);
    // Adding one, with 255 wrapping to 0, changes every value, so a mapped byte always differs
    // from an untouched one.
    const auto t = Ramp(1, 1);
    f.SetTable(t.data());
    ASSERT_EQ(1, f.Reset(&img));
    ASSERT_EQ(1, f.Convert(img.GetImgBuf(), 3));
    const int bpp = c.nBit / 8, stride = img.GetLineByte();
    for (int l = 0; l < 3; ++l)
        for (int x = 0; x < stride; ++x) {
            const size_t at = size_t(l * stride + x);
            // Bytes from GetWByte() up to the stride are line padding and must keep their values.
            // With 24 bit and channel 1, x = 5 is hit because 5 % 3 = 2.
            const bool data = x < img.GetWByte();
            const bool hit = data && (c.byte < 0 || x % bpp == c.byte);
            ASSERT_EQ(hit ? t[before[at]] : before[at], img.GetImgBuf()[at])
                << "line " << l << " byte " << x;
        }
}

INSTANTIATE_TEST_SUITE_P(Depths, ToneChannel,
                         ::testing::Values(ChannelCase{24, 0, -1}, ChannelCase{24, 1, 2},
                                           ChannelCase{24, 2, 1}, ChannelCase{24, 3, 0},
                                           ChannelCase{32, 0, -1}, ChannelCase{32, 1, 2},
                                           ChannelCase{32, 3, 0}, ChannelCase{8, 2, -1}),
                         [](const ::testing::TestParamInfo<ChannelCase>& i) {
                             return Name(i.param);
                         });

TEST(ToneFilter, ConvertResults) {
    CDib rgb = MakeImage(24, 5, 2, 3), w16 = MakeImage(16, 5, 2, 3);
    CToneFilter f;
    f.ThresholdTable(9);
    ASSERT_EQ(1, f.Reset(&rgb));
    // A channel above 3 makes Convert fail, while -1 succeeds and leaves the pixels alone,
    // although the table is not the identity.
    f.SetChannel(4);
    EXPECT_EQ(0, f.Convert(rgb.GetImgBuf(), 2));
    f.SetChannel(-1);
    const std::vector<uint8_t> before(rgb.GetImgBuf(), rgb.GetImgBuf() + rgb.GetBufSize());
    EXPECT_EQ(1, f.Convert(rgb.GetImgBuf(), 2));
    EXPECT_EQ(before, std::vector<uint8_t>(rgb.GetImgBuf(), rgb.GetImgBuf() + rgb.GetBufSize()));
    f.SetChannel(0);
    // Reset accepts 16 bit; it is Convert that refuses the depth.
    ASSERT_EQ(1, f.Reset(&w16));
    EXPECT_EQ(0, f.Convert(w16.GetImgBuf(), 2));
    // An identity table has nothing to do, whatever the depth.
    f.ResetTable();
    EXPECT_EQ(1, f.Convert(w16.GetImgBuf(), 2));
}

TEST(ToneFilter, BlockInvariance) {
    for (uint16_t nBit : {8, 24, 32})
        for (int16_t channel : {0, 2}) {
            // The same seed gives two identical images, so one Reset serves both.
            CDib whole = MakeImage(nBit, 37, 9, 5), blocks = MakeImage(nBit, 37, 9, 5);
            CToneFilter f;
            const auto t = Ramp(3, 17);
            f.SetTable(t.data());
            f.SetChannel(channel);
            ASSERT_EQ(1, f.Reset(&whole));
            ASSERT_EQ(1, f.Convert(whole.GetImgBuf(), 9));
            const int stride = blocks.GetLineByte();
            // Blocks grow from line to line: 1, 2 and 3 lines, then the 3 that remain, where
            // std::min cuts n = 4.
            for (int first = 0, n = 1; first < 9; first += n, ++n)
                ASSERT_EQ(1,
                          f.Convert(blocks.GetImgBuf() + first * stride, std::min(n, 9 - first)));
            EXPECT_EQ(
                0, std::memcmp(whole.GetImgBuf(), blocks.GetImgBuf(), size_t(whole.GetBufSize())))
                << nBit << " " << channel;
        }
}

TEST(ToneFile, WriteReadAndBadFiles) {
    imgtk_test::TempDir dir;
    const auto t = Ramp(5, 1);
    CToneFilter f;
    f.SetTable(t.data());
    {
        // The scope destroys file before the path is read back.
        platform::File file;
        ASSERT_TRUE(file.Open(dir.File("a.tone"), platform::File::Mode::Create));
        f.Write(file);
    }
    EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.end()), imgtk_test::ReadAll(dir.File("a.tone")));

    struct Case {
        const char* name;
        size_t bytes; // file length; SIZE_MAX: no file
        uint32_t expectRead;
        bool replaced;
    };
    // Read returns the bytes it got, 256 at most, and replaces the table only when all 256
    // arrived.
    const Case cases[] = {
        {"exact", 256, 256, true}, {"long", 300, 256, true},        {"short", 255, 255, false},
        {"empty", 0, 0, false},    {"missing", SIZE_MAX, 0, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; c.bytes != SIZE_MAX && i < c.bytes; ++i)
            bytes.push_back(static_cast<uint8_t>(255 - i));
        if (c.bytes != SIZE_MAX)
            imgtk_test::WriteAll(path, bytes);
        platform::File file;
        // The result is not checked because "missing" cannot be opened; Read must then return 0.
        file.Open(path, platform::File::Mode::Read);
        CToneFilter g;
        // This table differs from the file's first byte (0 against 255), so a partly applied short
        // file would show.
        g.ThresholdTable(77);
        CToneFilter before = g;
        EXPECT_EQ(c.expectRead, g.Read(file)) << c.name;
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(c.replaced ? uint8_t(255 - i) : before[uint8_t(i)], g[uint8_t(i)]) << c.name;
    }
}

// Large blocks take the pair-table path; it must map exactly like the
// table, with and without line padding, and follow a changed table.
TEST(ToneFilter, LargeBlocksMapLikeTheTable) {
    struct Case {
        uint16_t nBit;
        int32_t width;
    };
    // A line of 1001 bytes leaves one byte over after 500 pairs.
    for (const Case c : {Case{24, 400}, Case{8, 1001}, Case{32, 333}}) {
        CDib img = MakeImage(c.nBit, c.width, 300, 17);
        CToneFilter f;
        ASSERT_EQ(1, f.Reset(&img));
        for (int pass = 0; pass < 2; ++pass) {
            const auto t = Ramp(pass == 0 ? 5 : 11, pass == 0 ? 3 : 200);
            // The table changes without another Reset, so pairs kept from the first pass would
            // give wrong bytes. The second pass maps the output of the first: 10 becomes 53, then
            // 11 * 53 + 200 = 783, or 15.
            f.SetTable(t.data());
            const std::vector<uint8_t> before(img.GetImgBuf(), img.GetImgBuf() + img.GetBufSize());
            ASSERT_EQ(1, f.Convert(img.GetImgBuf(), 300));
            const int stride = img.GetLineByte();
            for (size_t i = 0; i < before.size(); ++i) {
                const bool data = int(i % size_t(stride)) < img.GetWByte();
                ASSERT_EQ(data ? t[before[i]] : before[i], img.GetImgBuf()[i])
                    << c.nBit << " pass " << pass << " byte " << i;
            }
        }
    }
}
