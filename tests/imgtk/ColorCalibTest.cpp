#include "imgtk/TestImage.h"
#include "platform/File.h"
#include "scankit/ColorCalibrate.h"
#include "support/DecimalComma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using imgtk::CColorCalibrate;
using imgtk::CDib;
using platform::File;

namespace {

const double kSwapRB[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};

std::vector<uint8_t> Table(uint8_t (*f)(int)) {
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = f(i);
    return t;
}

std::vector<uint8_t> TableOf(const CColorCalibrate& c, int16_t index) {
    std::vector<uint8_t> t(256);
    c.GetTable(t.data(), index);
    return t;
}

bool Open(File& f, const std::string& path, File::Mode mode) {
    return f.Open(path, mode);
}

} // namespace

// 769 bytes without a matrix, 841 with; reading restores tables and matrix.
TEST(ColorCalibTest, FileRoundTrip) {
    imgtk_test::TempDir dir;
    for (bool withMatrix : {false, true}) {
        SCOPED_TRACE(withMatrix);
        const std::string path = dir.File("cal.dat");
        CColorCalibrate out;
        const auto red = Table([](int i) { return uint8_t(255 - i); });
        const auto green = Table([](int i) { return uint8_t(i / 2); });
        const auto blue = Table([](int i) { return uint8_t(i * 7); });
        out.SetGammaTable(red.data(), 1);
        out.SetGammaTable(green.data(), 2);
        out.SetGammaTable(blue.data(), 3);
        const double m[9] = {1.25, -0.125, 0.0, 0.5, 1e-300, -3.0, 0.0, 0.0, 1.0 / 3};
        if (withMatrix)
            out.SetMatrix(m);
        {
            File f;
            ASSERT_TRUE(Open(f, path, File::Mode::Create));
            ASSERT_EQ(out.Write(f), 1);
        }
        EXPECT_EQ(imgtk_test::ReadAll(path).size(), withMatrix ? 841u : 769u);

        CColorCalibrate in;
        File f;
        ASSERT_TRUE(Open(f, path, File::Mode::Read));
        ASSERT_EQ(in.Read(f), 1);
        EXPECT_EQ(TableOf(in, 1), red);
        EXPECT_EQ(TableOf(in, 2), green);
        EXPECT_EQ(TableOf(in, 3), blue);
        ASSERT_EQ(in.GetMatrix() != nullptr, withMatrix);
        if (withMatrix) {
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(in.GetMatrix()[i], m[i]);
        }
    }
}

// A file without a matrix keeps the matrix already held.
TEST(ColorCalibTest, FileWithoutMatrixKeepsMatrix) {
    imgtk_test::TempDir dir;
    const std::string path = dir.File("cal.dat");
    std::vector<uint8_t> bytes(769, 0); // all tables 0, flag 0
    imgtk_test::WriteAll(path, bytes);
    CColorCalibrate c;
    c.SetMatrix(kSwapRB);
    File f;
    ASSERT_TRUE(Open(f, path, File::Mode::Read));
    ASSERT_EQ(c.Read(f), 1);
    ASSERT_NE(c.GetMatrix(), nullptr);
    EXPECT_EQ(c.GetMatrix()[2], 1.0);
    EXPECT_EQ(TableOf(c, 1), std::vector<uint8_t>(256, 0));
}

// Calibration files shorter than their flag says are refused whole.
TEST(ColorCalibTest, BadFiles) {
    imgtk_test::TempDir dir;
    struct Case {
        const char* what;
        size_t size;
        uint8_t flag;
    };
    const Case cases[] = {
        {"empty", 0, 0},
        {"tables only", 768, 0},
        {"matrix flag, no matrix", 769, 1},
        {"matrix cut short", 840, 1},
        {"other flag value, cut short", 800, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(c.size, 0x11);
        if (c.size > 768)
            bytes[768] = c.flag;
        const std::string path = dir.File("bad.dat");
        imgtk_test::WriteAll(path, bytes);
        CColorCalibrate cal;
        File f;
        ASSERT_TRUE(Open(f, path, File::Mode::Read));
        EXPECT_EQ(cal.Read(f), 0);
        EXPECT_EQ(cal.GetMatrix(), nullptr);
        EXPECT_EQ(TableOf(cal, 1), Table([](int i) { return uint8_t(i); }));
    }
}

// Tables first (red, green, blue through filters 1, 2, 3), then the matrix;
// products limited to 0 ... 255, also for matrices that are not numbers.
TEST(ColorCalibTest, ConvertTablesAndMatrix) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        bool invertRed;
        std::vector<double> m; // empty: no matrix
        uint8_t in[3], out[3]; // blue, green, red
    };
    const Case cases[] = {
        {"no matrix", false, {}, {10, 20, 200}, {10, 20, 200}},
        {"identity", false, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 200}, {10, 20, 200}},
        {"m0 1.5", false, {1.5, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 200}, {10, 20, 255}},
        {"red and blue swapped", false, {kSwapRB, kSwapRB + 9}, {10, 20, 200}, {200, 20, 10}},
        {"table before matrix", true, {kSwapRB, kSwapRB + 9}, {10, 20, 200}, {55, 20, 10}},
        {"negative", false, {-1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 200}, {10, 20, 0}},
        {"not a number", false, {nan, 0, 0, 0, inf, 0, 0, 0, -inf}, {10, 20, 200}, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDib dib;
        ASSERT_EQ(dib.NewPixelBmp(24, 2, 3, 300, 300), 1);
        std::vector<uint8_t> lines(size_t(dib.GetLineByte()) * 2, 0);
        for (int p = 0; p < 6; ++p)
            std::memcpy(&lines[(p / 3) * dib.GetLineByte() + (p % 3) * 3], c.in, 3);
        CColorCalibrate cal;
        if (c.invertRed)
            cal.GetToneFilter(1).InvertTable();
        if (!c.m.empty())
            cal.SetMatrix(c.m.data());
        ASSERT_EQ(cal.Reset(&dib), 1);
        ASSERT_EQ(cal.Convert(lines.data(), 2), 1);
        for (int p = 0; p < 6; ++p)
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(lines[(p / 3) * dib.GetLineByte() + (p % 3) * 3 + b], c.out[b])
                    << "pixel " << p << " byte " << b;
    }
}

TEST(ColorCalibTest, ConvertRefusesOtherDepths) {
    for (uint16_t bits : {8, 32}) {
        CDib dib;
        ASSERT_EQ(dib.NewPixelBmp(bits, 1, 4, 300, 300), 1);
        std::vector<uint8_t> line(16, 9);
        CColorCalibrate cal;
        cal.GetToneFilter(1).InvertTable();
        ASSERT_EQ(cal.Reset(&dib), 1);
        EXPECT_EQ(cal.Convert(line.data(), 1), 0);
        EXPECT_EQ(line, std::vector<uint8_t>(16, 9));
    }
    CColorCalibrate cal;
    EXPECT_EQ(cal.Reset(nullptr), 0);
    uint8_t px[4] = {};
    EXPECT_EQ(cal.Convert(px, 1), 0);
}

// The point table walk from (0, 0): entry j = xs + (xe - xs) / (ye - ys)
// (j - ys) + 0.5, moving to the next segment once its end x is below j.
TEST(ColorCalibTest, PointTable) {
    imgtk_test::TempDir dir;
    const std::string path = dir.File("points.txt");
    const std::string text = "  2\r\n128 100 128 150\r\n255 230 255 255\n";
    imgtk_test::WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
    CColorCalibrate cal;
    File f;
    ASSERT_TRUE(Open(f, path, File::Mode::Read));
    ASSERT_EQ(cal.ReadData(f), 1);
    struct Case {
        int16_t level;
        uint8_t values[4]; // filters 0 (green), 1 (red), 2 (green), 3 (blue)
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},           {50, {50, 64, 50, 43}},      {75, {75, 96, 75, 64}},
        {128, {128, 164, 128, 109}}, {129, {129, 156, 129, 103}}, {255, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        uint8_t v[4] = {};
        cal.GetValue(v, c.level);
        EXPECT_EQ(std::vector<uint8_t>(v, v + 4), std::vector<uint8_t>(c.values, c.values + 4))
            << "level " << c.level;
    }
}

// Decimals are read exactly and whatever the process locale: 5.625 is a
// binary fraction, so level 68 of a walk to (5.625, 255) is 5.625 / 255 * 68
// + 0.5 = 2 exactly; a digit-by-digit sum lands just below and gives 1. A
// decimal-comma locale must not cut "5.625" to 5 (which gives 1 as well).
TEST(ColorCalibTest, PointTableDecimalsAreExactAndLocaleFree) {
    const testsupport::DecimalCommaLocale comma;
    ASSERT_NE(comma.Get(), nullptr);
    const testsupport::UseLocale use(comma.Get());
    ASSERT_TRUE(testsupport::PrintfWritesComma());
    imgtk_test::TempDir dir;
    const std::string path = dir.File("points.txt");
    const std::string text = "1\r\n5.625 255 255.0 +255.\r\n";
    imgtk_test::WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
    CColorCalibrate cal;
    File f;
    ASSERT_TRUE(Open(f, path, File::Mode::Read));
    ASSERT_EQ(cal.ReadData(f), 1);
    uint8_t v[4] = {};
    cal.GetValue(v, 68);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 4), std::vector<uint8_t>(4, 2));
}

// Point tables from outside that are not well formed change nothing.
TEST(ColorCalibTest, BadPointTables) {
    imgtk_test::TempDir dir;
    const std::string filler(5000, ' ');
    const char* cases[] = {
        "",
        "abc\r\n",
        "0\r\n",
        "26\r\n",
        "-2\r\n1 1 1 1\r\n2 2 2 2\r\n",
        "1.5\r\n1 1 1 1\r\n",
        "3\r\n10 20 30 40\r\n50 60 70 80\r\n",   // fewer lines than the count
        "2\r\n10 x 30 40\r\n50 60 70 80\r\n",    // not a number
        "2\r\n10 20 30\r\n50 60 70 80\r\n",      // three numbers on a line
        "1\r\n10 20 30 40 50\r\n",               // five
        "2 3\r\n10 20 30 40\r\n50 60 70 80\r\n", // more after the count
        "1\r\n100 0 50 50\r\n",                  // response 0: first segment flat
        "2\r\n100 50 50 50\r\n200 50 60 60\r\n", // second segment flat in red
        "1\r\n1234567890 20 30 40\r\n",          // absurd number
        "1\r\n1e2 20 30 40\r\n",                 // no exponents
        "1\r\n0x10 20 30 40\r\n",                // no hexadecimal
        "1\r\nnan 20 30 40\r\n",                 // no nan
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string path = dir.File("points.txt");
        imgtk_test::WriteAll(path, std::vector<uint8_t>(text, text + std::strlen(text)));
        CColorCalibrate cal;
        File f;
        ASSERT_TRUE(Open(f, path, File::Mode::Read));
        EXPECT_EQ(cal.ReadData(f), 0);
        for (int16_t k = 0; k < 4; ++k)
            EXPECT_EQ(TableOf(cal, k), Table([](int i) { return uint8_t(i); }));
    }
    // A table must lie within the first 4096 bytes.
    const std::string late = filler + "1\r\n100 100 100 100\r\n";
    const std::string path = dir.File("late.txt");
    imgtk_test::WriteAll(path, std::vector<uint8_t>(late.begin(), late.end()));
    CColorCalibrate cal;
    File f;
    ASSERT_TRUE(Open(f, path, File::Mode::Read));
    EXPECT_EQ(cal.ReadData(f), 0);
}

// Copies own their matrix: changing one leaves the other.
TEST(ColorCalibTest, CopiesAreIndependent) {
    CColorCalibrate a;
    a.SetMatrix(kSwapRB);
    CColorCalibrate b(a);
    CColorCalibrate c;
    c = a;
    a.GetMatrix()[0] = 5.0;
    ASSERT_NE(b.GetMatrix(), nullptr);
    ASSERT_NE(c.GetMatrix(), nullptr);
    EXPECT_EQ(b.GetMatrix()[0], 0.0);
    EXPECT_EQ(c.GetMatrix()[0], 0.0);
    CColorCalibrate none;
    c = none;
    EXPECT_EQ(c.GetMatrix(), nullptr);
}
