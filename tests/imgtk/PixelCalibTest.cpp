#include "imgtk/TestImage.h"
#include "platform/File.h"
#include "scankit/PixelCalibrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using imgtk::CDib;
using imgtk::CPixelCalibrate;
using platform::File;

namespace {

// Two stride-aligned 24-bit reference lines, black first.
std::vector<uint8_t> RefLines(int32_t width, const std::function<uint8_t(int, int)>& black,
                              const std::function<uint8_t(int, int)>& white) {
    const int32_t stride = CDib::StrideOf(width * 3);
    std::vector<uint8_t> ref(size_t(stride) * 2, 0);
    for (int x = 0; x < width; ++x)
        for (int b = 0; b < 3; ++b) {
            ref[size_t(x) * 3 + b] = black(x, b);
            ref[size_t(stride) + size_t(x) * 3 + b] = white(x, b);
        }
    return ref;
}

std::vector<uint8_t> FlatRef(int32_t width, uint8_t black, uint8_t white) {
    return RefLines(
        width, [=](int, int) { return black; }, [=](int, int) { return white; });
}

// One line of an image at the given depth, every byte v.
struct Image {
    CDib dib;
    std::vector<uint8_t> bytes;
    Image(uint16_t bits, int32_t width, int32_t lines, uint16_t dpi, uint8_t v = 0) {
        dib.NewPixelBmp(bits, lines, width, dpi, dpi);
        bytes.assign(size_t(dib.GetLineByte()) * lines, v);
    }
};

} // namespace

// Per-column gain and offset errors of a scanned gray wedge, removed to
// within one level of the true document level in every channel.
TEST(PixelCalibTest, FlattensColumnGainAndOffset) {
    const int32_t width = 97, lines = 64;
    // Black 3 ... 60, white 180 ... 250, different per channel.
    auto black = [](int x, int b) { return uint8_t(3 + (x * 7 + b * 13) % 58); };
    auto white = [](int x, int b) { return uint8_t(180 + (x * 11 + b * 29) % 71); };
    std::vector<uint8_t> ref = RefLines(width, black, white);
    CPixelCalibrate cal;
    ASSERT_EQ(cal.SetBlackWhite(ref.data(), width, 300), 1);

    Image img(24, width, lines, 300);
    const int32_t stride = img.dib.GetLineByte();
    auto level = [](int y) { return y * 255 / 63; }; // true level of line y
    int rawSpread = 0;
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 3; ++b) {
                const int m = black(x, b), w = white(x, b);
                const int v = m + int(std::lround((w - m) * level(y) / 255.0));
                img.bytes[size_t(y) * stride + x * 3 + b] = uint8_t(v);
                rawSpread = std::max(rawSpread, std::abs(v - level(y)));
            }
    ASSERT_GT(rawSpread, 40); // the uncorrected scan is far off

    ASSERT_EQ(cal.Reset(&img.dib, 0, 0, 0), 1);
    for (int y = 0; y < lines; y += 10) // blocks of 10 lines
        ASSERT_EQ(cal.Convert(&img.bytes[size_t(y) * stride], std::min(10, lines - y)), 1);
    int worst = 0;
    for (int y = 0; y < lines; ++y)
        for (int i = 0; i < width * 3; ++i)
            worst = std::max(worst, std::abs(img.bytes[size_t(y) * stride + i] - level(y)));
    EXPECT_LE(worst, 1);
}

// The column formula t = K + (W - K)(v - m) / (w - m), truncated and
// limited; equal black and white give K.
TEST(PixelCalibTest, ColumnFormula) {
    struct Case {
        uint8_t m, w;
        int16_t K, W;
        uint8_t v, out;
    };
    const Case cases[] = {
        {20, 220, 0, 255, 120, 127},       {20, 220, 0, 255, 10, 0},   {20, 220, 0, 255, 250, 255},
        {20, 220, 10, 200, 220, 200},      {20, 220, 10, 200, 20, 10}, {60, 60, 7, 255, 0, 7},
        {60, 60, 7, 255, 255, 7},          // m = w: target black for every value
        {20, 220, 0x130, 0x1FF, 120, 151}, // only the low bytes count: K 48, W 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.v));
        std::vector<uint8_t> ref = FlatRef(4, c.m, c.w);
        CPixelCalibrate cal;
        const int16_t whites[4] = {c.W, c.W, c.W, c.W};
        cal.SetRefBW(c.K, whites);
        ASSERT_EQ(cal.SetBlackWhite(ref.data(), 4, 300), 1);
        Image img(24, 4, 1, 300, c.v);
        ASSERT_EQ(cal.Reset(&img.dib, 0, 0, 0), 1);
        ASSERT_EQ(cal.Convert(img.bytes.data(), 1), 1);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(img.bytes[i], c.out);
    }
}

// Each byte of a 24-bit pixel uses its own channel's references and target
// white; gray lines use the channel the selector names (0: the means).
TEST(PixelCalibTest, ChannelsAndGraySelector) {
    // Reference pixel (blue, green, red): black (10, 20, 30), white (200, 210, 240).
    auto black = [](int, int b) { return uint8_t(10 + 10 * b); };
    auto white = [](int, int b) { return uint8_t(b == 2 ? 240 : 200 + 10 * b); };
    std::vector<uint8_t> ref = RefLines(2, black, white);
    struct Case {
        int16_t selector;
        uint8_t out;
    };
    // v = 120: mean (20, 216) -> 130; red (30, 240) -> 109; green (20, 210)
    // -> 134; blue (10, 200) -> 147.
    const Case cases[] = {{0, 130}, {1, 109}, {2, 134}, {3, 147}};
    for (const Case& c : cases) {
        CPixelCalibrate cal;
        ASSERT_EQ(cal.SetBlackWhite(ref.data(), 2, 300), 1);
        Image img(8, 2, 1, 300, 120);
        ASSERT_EQ(cal.Reset(&img.dib, 0, c.selector, 0), 1);
        ASSERT_EQ(cal.Convert(img.bytes.data(), 1), 1);
        EXPECT_EQ(img.bytes[0], c.out) << "selector " << c.selector;
    }
    // 24-bit with target whites 250 (red), 240 (green), 230 (blue).
    CPixelCalibrate cal;
    const int16_t whites[4] = {255, 250, 240, 230};
    cal.SetRefBW(0, whites);
    ASSERT_EQ(cal.SetBlackWhite(ref.data(), 2, 300), 1);
    Image img(24, 2, 1, 300, 120);
    ASSERT_EQ(cal.Reset(&img.dib, 0, 0, 0), 1);
    ASSERT_EQ(cal.Convert(img.bytes.data(), 1), 1);
    EXPECT_EQ(img.bytes[0], 133); // blue: 230 * 110 / 190
    EXPECT_EQ(img.bytes[1], 126); // green: 240 * 100 / 190
    EXPECT_EQ(img.bytes[2], 107); // red: 250 * 90 / 210
}

// Black reference bytes are limited to 99, in the caller's lines too.
TEST(PixelCalibTest, BlackReferenceLimited) {
    std::vector<uint8_t> ref = FlatRef(3, 150, 240);
    CPixelCalibrate cal;
    ASSERT_EQ(cal.SetBlackWhite(ref.data(), 3, 300), 1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ref[i], 99);
        EXPECT_EQ(cal.GetReference().GetImgBuf()[i], 99);
    }
    EXPECT_EQ(cal.GetReference().GetImgBuf()[cal.GetReference().GetLineByte()], 240);
}

// Black-only tables: t = K + (j - k)(255 - K) / (255 - k), and the filter
// uses the table of each column's black level, ignoring the white.
TEST(PixelCalibTest, BlackOnlyTables) {
    std::vector<uint8_t> ref = FlatRef(2, 50, 120);
    CPixelCalibrate cal;
    ASSERT_EQ(cal.SetBlackWhite(ref.data(), 2, 300), 1);
    Image img(24, 2, 1, 300, 150);
    ASSERT_EQ(cal.Reset(&img.dib, 0, 0, 1), 1);
    EXPECT_EQ(cal.IsBlackOnly(), 1);
    struct Case {
        int j, out;
    };
    const Case cases[] = {{50, 0}, {255, 255}, {150, 124}, {10, 0}};
    for (int ch = 0; ch < 3; ++ch)
        for (const Case& c : cases)
            EXPECT_EQ(cal.GetBlackTable(50, ch)[c.j], c.out) << c.j;
    ASSERT_EQ(cal.Convert(img.bytes.data(), 1), 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(img.bytes[i], 124);

    // Target black 20: level 50, j = 150 gives 20 + 100 * 235 / 205 = 134.
    cal.SetRefBW(20, nullptr);
    EXPECT_EQ(cal.GetBlackTable(50, 1)[150], 134);
    // Leaving black-only mode frees the tables.
    ASSERT_EQ(cal.Reset(&img.dib, 0, 0, 0), 1);
    EXPECT_EQ(cal.GetBlackTable(50, 1), nullptr);
    EXPECT_EQ(cal.CalcTable(), 0);
}

// A reference at twice the image resolution: image column c uses reference
// column 2 (startColumn + c) + 1.
TEST(PixelCalibTest, ReducedReferenceColumns) {
    const int32_t refWidth = 80;
    // Column q of the reference has black q % 50 and white 250.
    std::vector<uint8_t> ref = RefLines(
        refWidth, [](int x, int) { return uint8_t(x % 50); },
        [](int, int) { return uint8_t(250); });
    CPixelCalibrate cal;
    ASSERT_EQ(cal.SetBlackWhite(ref.data(), refWidth, 600), 1);
    struct Case {
        int16_t start;
        int32_t width;
    };
    const Case cases[] = {{0, 40}, {10, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Image img(24, c.width, 1, 300, 200);
        ASSERT_EQ(cal.Reset(&img.dib, c.start, 0, 0), 1);
        ASSERT_EQ(cal.Convert(img.bytes.data(), 1), 1);
        for (int x = 0; x < c.width; ++x) {
            const int q = 2 * (c.start + x) + 1;
            EXPECT_EQ(cal.RefColumnOf(x), q);
            const int m = q % 50;
            EXPECT_EQ(img.bytes[size_t(x) * 3], 255 * (200 - m) / (250 - m)) << "column " << x;
        }
    }
}

// Reset refuses what it cannot correct; Convert then passes lines through.
TEST(PixelCalibTest, ResetRefusals) {
    std::vector<uint8_t> ref = FlatRef(40, 20, 220);
    struct Case {
        const char* what;
        bool withRef;
        uint16_t bits, dpi;
        int32_t width;
        int16_t start;
    };
    const Case cases[] = {
        {"no reference", false, 24, 300, 40, 0},
        {"reference below image resolution", true, 24, 600, 20, 0},
        {"image wider than the reference", true, 24, 300, 41, 0},
        {"start column beyond the reference", true, 24, 300, 30, 11},
        {"negative start column", true, 24, 300, 30, -1},
        {"depth 1", true, 1, 300, 40, 0},
        {"depth 32", true, 32, 300, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPixelCalibrate cal;
        if (c.withRef) {
            ASSERT_EQ(cal.SetBlackWhite(ref.data(), 40, 300), 1);
        }
        Image good(24, 40, 1, 300, 120);
        if (c.withRef) {
            ASSERT_EQ(cal.Reset(&good.dib, 0, 0, 0), 1); // a stale success must not linger
        }
        Image img(c.bits, c.width, 1, c.dpi, 120);
        EXPECT_EQ(cal.Reset(&img.dib, c.start, 0, 0), 0);
        const std::vector<uint8_t> before = img.bytes;
        EXPECT_EQ(cal.Convert(img.bytes.data(), 1), 1);
        EXPECT_EQ(img.bytes, before);
    }
    CPixelCalibrate cal;
    uint8_t line[8] = {};
    EXPECT_EQ(cal.SetBlackWhite(nullptr, 4, 300), 0);
    EXPECT_EQ(cal.SetBlackWhite(line, 0, 300), 0);
    EXPECT_EQ(cal.HasReference(), 0);
    EXPECT_EQ(cal.Reset(nullptr, 0, 0, 0), 0);
}

// The reference file is a 2-line 24-bit bitmap, black reference first in
// the file; reading it back restores the reference.
TEST(PixelCalibTest, ReferenceFileRoundTrip) {
    imgtk_test::TempDir dir;
    const std::string path = dir.File("ref.bmp");
    std::vector<uint8_t> ref = RefLines(
        5, [](int x, int b) { return uint8_t(x * 10 + b); },
        [](int x, int b) { return uint8_t(200 + x * 5 + b); });
    CPixelCalibrate out;
    ASSERT_EQ(out.SetBlackWhite(ref.data(), 5, 600), 1);
    {
        File f;
        ASSERT_TRUE(f.Open(path, File::Mode::Create));
        ASSERT_EQ(out.Write(f), 1);
    }
    const std::vector<uint8_t> bytes = imgtk_test::ReadAll(path);
    ASSERT_EQ(bytes.size(), 54u + 2 * 16);
    EXPECT_EQ(bytes[10], 54); // pixel data offset: no colour table
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.end()), ref);

    CPixelCalibrate in;
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::Read));
    ASSERT_EQ(in.Read(f), 1);
    EXPECT_EQ(in.HasReference(), 1);
    uint16_t dpi = 0;
    in.GetReference().GetDPI(&dpi, nullptr);
    EXPECT_EQ(dpi, 600);
    EXPECT_EQ(
        std::vector<uint8_t>(in.GetReference().GetImgBuf(), in.GetReference().GetImgBuf() + 32),
        ref);
}

// Reference files from outside that are not a complete 2-line 24-bit
// bitmap are refused; the reference held before stays.
TEST(PixelCalibTest, BadReferenceFiles) {
    imgtk_test::TempDir dir;
    auto bitmap = [&](uint16_t bits, int32_t height, int32_t width) {
        CDib d;
        EXPECT_EQ(d.NewPixelBmp(bits, height, width, 300, 300), 1);
        EXPECT_EQ(d.AllocBuffer(height > 0 ? height : 0), 1);
        const std::string p = dir.File("tmp.bmp");
        {
            File f;
            EXPECT_TRUE(f.Open(p, File::Mode::Create));
            d.WriteBmp(f);
        }
        return imgtk_test::ReadAll(p);
    };
    std::vector<uint8_t> good = bitmap(24, 2, 5);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
    std::vector<uint8_t> notBm = good;
    notBm[0] = 'X';
    std::vector<uint8_t> topDown = good; // height -2
    topDown[22] = 0xFE, topDown[23] = topDown[24] = topDown[25] = 0xFF;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a bitmap", notBm},
        {"truncated rows", truncated},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 54)},
        {"8-bit", bitmap(8, 2, 5)},
        {"three lines", bitmap(24, 3, 5)},
        {"one line", bitmap(24, 1, 5)},
        {"top-down rows", topDown},
    };
    std::vector<uint8_t> ref = FlatRef(7, 20, 220);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPixelCalibrate cal;
        ASSERT_EQ(cal.SetBlackWhite(ref.data(), 7, 300), 1);
        const std::string p = dir.File("bad.bmp");
        imgtk_test::WriteAll(p, c.bytes);
        File f;
        ASSERT_TRUE(f.Open(p, File::Mode::Read));
        EXPECT_EQ(cal.Read(f), 0);
        EXPECT_EQ(cal.HasReference(), 1);
        EXPECT_EQ(cal.GetReference().GetWidth(), 7);
    }
    CPixelCalibrate none;
    File f;
    ASSERT_TRUE(f.Open(dir.File("none.bmp"), File::Mode::Create));
    EXPECT_EQ(none.Write(f), 0); // no reference to write
}
