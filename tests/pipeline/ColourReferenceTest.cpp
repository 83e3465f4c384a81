// The chart reference reader: sound files in each colour form, and a table
// of damaged ones, each refused with the line and the cause.
#include "pipeline/ColourReference.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using pipeline::ColourReference;

// Header, format line and rows of a small chart (100 x 60 mm).
std::string Chart(const std::string& fields, const std::string& rows,
                  const std::string& head = "CHART_WIDTH 100\nCHART_HEIGHT 60\n") {
    return "CGATS.17\nORIGINATOR \"test\"\n" + head + "BEGIN_DATA_FORMAT\n" + fields +
           "\nEND_DATA_FORMAT\nBEGIN_DATA\n" + rows + "END_DATA\n";
}
// Eight fields, so a plain row needs eight values. Tests that append a field start it with a
// space, as there is none at the end.
const std::string kRgbFields =
    "SAMPLE_ID RGB_R RGB_G RGB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT";

TEST(ColourReference, ReadsEachColourForm) {
    ColourReference r;
    // sRGB values, quoted fields, comments, extra fields and keywords.
    ASSERT_TRUE(r.Parse(Chart(kRgbFields + " NAME", "A1 255 255 255 0 0 10 10 \"w p\" # c\n"
                                                    "\"A2\" 0 0 0 10.5 0 10 10 b\n"
                                                    "A3 \"128\" 64 32 90 50 10 10 x\n")))
        << r.ErrorLine() << ": " << r.Error();
    // Stops here on a wrong count, because the checks below index up to the third patch.
    ASSERT_EQ(r.Patches().size(), 3u);
    EXPECT_EQ(r.ChartWidth(), 100);
    EXPECT_EQ(r.Patches()[1].id, "A2");
    EXPECT_EQ(r.Patches()[1].left, 10.5);
    EXPECT_EQ(r.Patches()[2].line, 11);
    EXPECT_NEAR(r.Patches()[0].lab.L, 100, 0.01);
    EXPECT_NEAR(r.Patches()[0].lab.a, 0, 0.01);
    // The quoted "128" has to be read as a number, then scaled from 0..255 and decoded to linear
    // light.
    EXPECT_NEAR(r.Patches()[2].linear[0], srgb::Decode(128 / 255.0), 1e-12);

    // Lab and XYZ under D50: the D50 white is the sRGB white, and a Lab
    // and an XYZ row of one colour agree.
    ColourReference lab, xyz;
    ASSERT_TRUE(lab.Parse(Chart("SAMPLE_ID LAB_L LAB_A LAB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH "
                                "PATCH_HEIGHT",
                                "W 100 0 0 0 0 10 10\nR 50 40 20 10 0 10 10\n")))
        << lab.Error();
    // The conversion gives XYZ with white at Y = 1, while the file form has white at 100, hence
    // the factor 100 when the row is written. std::to_string keeps six decimals, far finer than
    // the 1e-5 allowed in the comparison.
    double x[3];
    cielab::XyzD50FromLab({50, 40, 20}, x);
    ASSERT_TRUE(xyz.Parse(Chart("SAMPLE_ID XYZ_X XYZ_Y XYZ_Z PATCH_LEFT PATCH_TOP PATCH_WIDTH "
                                "PATCH_HEIGHT",
                                "W 96.422 100 82.521 0 0 10 10\nR " + std::to_string(x[0] * 100) +
                                    " " + std::to_string(x[1] * 100) + " " +
                                    std::to_string(x[2] * 100) + " 10 0 10 10\n")))
        << xyz.Error();
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(lab.Patches()[0].linear[c], 1.0, 1e-4);
        EXPECT_NEAR(xyz.Patches()[0].linear[c], 1.0, 1e-4);
        EXPECT_NEAR(lab.Patches()[1].linear[c], xyz.Patches()[1].linear[c], 1e-5);
    }
    EXPECT_NEAR(lab.Patches()[1].lab.L, 50, 1.0);

    // The shipped charts read.
    for (const char* chart : {"colour-calibration", "colour-test"}) {
        ColourReference c;
        EXPECT_TRUE(c.Read(std::string(SCANKIT_SOURCE_DIR) + "/data/charts/" + chart + ".cgats"))
            << chart << ": " << c.Error();
    }
}

TEST(ColourReference, RefusesDamageNamingTheLine) {
    const std::string row = "A1 10 20 30 0 0 10 10\n";
    // One damaged text and the refusal expected for it. The text is a std::string, so the binary
    // case can carry zero bytes, which is also why that case gives its length of 10.
    struct Case {
        const char* what;
        std::string text;
        // Line the reader must blame, counted from 1, or 0 where the fault belongs to no single
        // line, such as a missing CHART_HEIGHT. Faults in the field list are expected on 5, the
        // BEGIN_DATA_FORMAT line, not on the fields' own line.
        int line;
        // A fragment of the message, enough to show that the text was refused for the intended
        // cause and not for some other fault.
        const char* says;
    } cases[] = {
        {"empty", "", 0, "not CGATS"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), 3, "zero byte"},
        {"plain text", "hello\nworld\n", 0, "no BEGIN_DATA_FORMAT"},
        {"no chart size", Chart(kRgbFields, row, "CHART_WIDTH 100\n"), 0, "CHART_HEIGHT"},
        {"chart size not a number", Chart(kRgbFields, row, "CHART_WIDTH abc\nCHART_HEIGHT 60\n"), 3,
         "not a number"},
        {"chart size absurd", Chart(kRgbFields, row, "CHART_WIDTH 1e9\nCHART_HEIGHT 60\n"), 3,
         "a chart is"},
        {"chart size NaN", Chart(kRgbFields, row, "CHART_WIDTH nan\nCHART_HEIGHT 60\n"), 3,
         "not a number"},
        {"no SAMPLE_ID",
         Chart("RGB_R RGB_G RGB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT",
               "10 20 30 0 0 10 10\n"),
         5, "SAMPLE_ID"},
        {"no colour",
         Chart("SAMPLE_ID PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT", "A1 0 0 1 1\n"), 5,
         "no colour fields"},
        {"half a triple",
         Chart("SAMPLE_ID RGB_R RGB_G PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT",
               "A1 1 2 0 0 1 1\n"),
         5, "no RGB_B"},
        {"no layout", Chart("SAMPLE_ID RGB_R RGB_G RGB_B", "A1 1 2 3\n"), 5, "PATCH_LEFT"},
        {"field twice", Chart(kRgbFields + " RGB_R", "A1 1 2 3 0 0 1 1 4\n"), 5, "twice"},
        {"short row", Chart(kRgbFields, "A1 10 20 30 0 0 10\n"), 9, "7 values"},
        {"NaN value", Chart(kRgbFields, "A1 10 nan 30 0 0 10 10\n"), 9, "RGB_G"},
        {"infinite value", Chart(kRgbFields, "A1 10 20 inf 0 0 10 10\n"), 9, "RGB_B"},
        {"word for a value", Chart(kRgbFields, "A1 10 20 3O 0 0 10 10\n"), 9, "not a finite"},
        {"RGB out of range", Chart(kRgbFields, "A1 10 20 300 0 0 10 10\n"), 9, "outside 0 to 255"},
        {"Lab out of range",
         Chart("SAMPLE_ID LAB_L LAB_A LAB_B PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT",
               "A1 120 0 0 0 0 10 10\n"),
         9, "LAB_L"},
        {"negative XYZ",
         Chart("SAMPLE_ID XYZ_X XYZ_Y XYZ_Z PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT",
               "A1 10 -1 10 0 0 10 10\n"),
         9, "XYZ_Y"},
        {"patch off the right", Chart(kRgbFields, row + "A2 1 2 3 95 0 10 10\n"), 10,
         "off the chart"},
        {"patch off the top", Chart(kRgbFields, "A1 1 2 3 0 -1 10 10\n"), 9, "off the chart"},
        {"patch of no area", Chart(kRgbFields, "A1 1 2 3 0 0 0 10\n"), 9, "no area"},
        {"patch size NaN", Chart(kRgbFields, "A1 1 2 3 0 0 nan 10\n"), 9, "PATCH_WIDTH"},
        {"SAMPLE_ID twice", Chart(kRgbFields, row + row), 10, "twice"},
        {"control bytes in an id", Chart(kRgbFields, "\"A\x1b[2J\" 1 2 3 0 0 1 1\n"), 9, "no name"},
        {"unterminated quote", Chart(kRgbFields, "\"A1 1 2 3 0 0 1 1\n"), 9, "closing quote"},
        {"no END_DATA", Chart(kRgbFields, row).substr(0, Chart(kRgbFields, row).size() - 9), 9,
         "no END_DATA"},
        {"no END_DATA_FORMAT",
         "CHART_WIDTH 100\nCHART_HEIGHT 60\nBEGIN_DATA_FORMAT\n" + kRgbFields + "\nBEGIN_DATA\n" +
             row,
         5, "END_DATA_FORMAT"},
        {"data before format", "BEGIN_DATA\n" + row + "END_DATA\n", 1, "before any"},
        {"no patches", Chart(kRgbFields, ""), 8, "no patches"},
        {"fields miscounted", "NUMBER_OF_FIELDS 7\n" + Chart(kRgbFields, row), 1,
         "NUMBER_OF_FIELDS"},
        {"sets miscounted",
         Chart(kRgbFields, row, "CHART_WIDTH 100\nCHART_HEIGHT 60\nNUMBER_OF_SETS 2\n"), 5,
         "NUMBER_OF_SETS"},
    };
    for (const Case& c : cases) {
        ColourReference r;
        // Passes the size along, so the parser sees the bytes after a zero as well.
        EXPECT_FALSE(r.Parse(c.text.data(), c.text.size())) << c.what;
        EXPECT_EQ(r.ErrorLine(), c.line) << c.what << ": " << r.Error();
        EXPECT_NE(r.Error().find(c.says), std::string::npos) << c.what << ": " << r.Error();
        EXPECT_TRUE(r.Patches().empty()) << c.what;
    }
}

TEST(ColourReference, FilesThatAreNone) {
    testsupport::TempDir dir;
    ColourReference r;
    EXPECT_FALSE(r.Read(dir.File("missing.cgats")));
    // A file that cannot be read has no line to blame.
    EXPECT_EQ(r.ErrorLine(), 0);
    EXPECT_FALSE(r.Read(dir.Path())); // a directory
    const std::string fifo = dir.File("fifo");
    // Opening a FIFO for reading normally blocks until a writer opens it, and none ever does here.
    // Mode 0600 lets the owner read it, so the refusal does not come from the permissions.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(r.Read(fifo)) << "a FIFO without a writer must not hang the reader";
    {
        // The inner block closes the stream, so the whole file is on disk before it is read.
        std::ofstream big(dir.File("big"));
        big << Chart(kRgbFields, "A1 1 2 3 0 0 1 1\n");
        // The filler alone is as long as the cap, so with the chart before it the file is over. It
        // is one long comment after a sound chart, which leaves the size as the only fault.
        big << std::string(ColourReference::kMaxFileBytes, '#');
    }
    EXPECT_FALSE(r.Read(dir.File("big")));
    EXPECT_NE(r.Error().find("larger"), std::string::npos);
    // A device that never ends is cut at the cap, not read for ever.
    EXPECT_FALSE(r.Read("/dev/zero"));
    // The device delivers nothing but zero bytes, which the parser would refuse for another cause.
    // Asking for "larger" shows that the cap stopped the read first.
    EXPECT_NE(r.Error().find("larger"), std::string::npos);
}

} // namespace
