// Tone curves from the five settings: worked entries, the top-entry rule,
// wider tables, and the gamma filter's switch-off by settings.
#include "scankit/GammaFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using imgtk::CGammaFilter;

namespace {

struct Settings {
    int16_t brightness, contrast, highlight, gamma, shadow;
};

std::vector<uint8_t> Table(const Settings& s, int16_t bits = 8) {
    std::vector<uint8_t> t(size_t(1) << (bits < 0 ? 0 : bits), 0xAA);
    CGammaFilter::CalcTable(t.data(), bits, s.brightness, s.contrast, s.highlight, s.gamma,
                            s.shadow);
    return t;
}

} // namespace

struct EntryCase {
    Settings s;
    int entry;
    int value;
};

// The settings that are not 0, and the entry: "gamma_minus10_at128".
std::string Name(const EntryCase& c) {
    std::string n;
    const std::pair<const char*, int16_t> settings[] = {{"brightness", c.s.brightness},
                                                        {"contrast", c.s.contrast},
                                                        {"highlight", c.s.highlight},
                                                        {"gamma", c.s.gamma},
                                                        {"shadow", c.s.shadow}};
    for (const auto& [what, v] : settings)
        if (v != 0)
            n += std::string(what) + (v < 0 ? "_minus" : "_") + std::to_string(std::abs(v)) + "_";
    return n + "at" + std::to_string(c.entry);
}
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << Name(c);
}

class GammaEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(GammaEntry, WorkedEntries) {
    const EntryCase c = GetParam();
    EXPECT_EQ(c.value, Table(c.s)[size_t(c.entry)]);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, GammaEntry,
    ::testing::Values(
        // Brightness 1: (i / 256 + 0.01) x 255; the top entry overflows to 255.
        EntryCase{{1, 0, 0, 0, 0}, 0, 2}, EntryCase{{1, 0, 0, 0, 0}, 100, 102},
        EntryCase{{1, 0, 0, 0, 0}, 255, 255},
        // Contrast 100: a step at the middle.
        EntryCase{{0, 100, 0, 0, 0}, 127, 0}, EntryCase{{0, 100, 0, 0, 0}, 128, 127},
        EntryCase{{0, 100, 0, 0, 0}, 129, 255},
        // Gamma 10: square root; gamma -10: square.
        EntryCase{{0, 0, 0, 10, 0}, 64, 127}, EntryCase{{0, 0, 0, 10, 0}, 200, 225},
        EntryCase{{0, 0, 0, -10, 0}, 128, 63}, EntryCase{{0, 0, 0, -10, 0}, 255, 253},
        // Highlight 20: slope 1.25.
        EntryCase{{0, 0, 20, 0, 0}, 204, 254}, EntryCase{{0, 0, 20, 0, 0}, 205, 255},
        // Shadow -20.
        EntryCase{{0, 0, 0, 0, -20}, 51, 0}, EntryCase{{0, 0, 0, 0, -20}, 52, 0},
        EntryCase{{0, 0, 0, 0, -20}, 53, 2},
        // Several settings at once. Brightness moves x before the contrast
        // stretch, so it is stretched with it: (20, 40) at 52 is
        // ((0.203125 + 0.2 - 0.5) x 0.5 / 0.3 + 0.5) x 255 = 86.3.
        EntryCase{{20, 40, 0, 0, 0}, 1, 1}, EntryCase{{20, 40, 0, 0, 0}, 52, 86},
        EntryCase{{20, 40, 0, 0, 0}, 102, 169},
        // Contrast -50 (K = 0.5) halves the brightness too.
        EntryCase{{-30, -50, 0, 0, 0}, 0, 25}, EntryCase{{-30, -50, 0, 0, 0}, 90, 70},
        EntryCase{{-30, -50, 0, 0, 0}, 167, 108},
        // All five: highlight and shadow set the slope, then brightness,
        // contrast and last the gamma power.
        EntryCase{{10, 30, 10, 5, 10}, 0, 43}, EntryCase{{10, 30, 10, 5, 10}, 53, 130},
        EntryCase{{10, 30, 10, 5, 10}, 165, 253}, EntryCase{{-10, 60, -10, -5, -10}, 131, 1},
        EntryCase{{-10, 60, -10, -5, -10}, 164, 53}, EntryCase{{-10, 60, -10, -5, -10}, 201, 153},
        EntryCase{{25, -20, 15, -8, -5}, 1, 21}, EntryCase{{25, -20, 15, -8, -5}, 64, 73},
        EntryCase{{25, -20, 15, -8, -5}, 190, 251}),
    [](const ::testing::TestParamInfo<EntryCase>& i) { return Name(i.param); });

TEST(GammaTable, FormulaForGammaSettings) {
    const auto up = Table({0, 0, 0, 10, 0}), down = Table({0, 0, 0, -10, 0});
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(int(std::sqrt(i / 256.0) * 255), up[size_t(i)]) << i;
        ASSERT_EQ(int((i / 256.0) * (i / 256.0) * 255), down[size_t(i)]) << i;
    }
}

TEST(GammaTable, TopEntryAtMost254UnlessPushedAbove1) {
    // x = i / 256 never reaches 1, so a curve that does not lift the top
    // entry above 1 ends at 254.
    const Settings unlifted[] = {{0, 0, 0, 5, 0},   {0, 0, 0, -5, 0},  {-1, 0, 0, 0, 0},
                                 {0, -10, 0, 0, 0}, {0, 0, -10, 0, 0}, {0, 0, 0, 0, 10}};
    for (const Settings& s : unlifted)
        EXPECT_LE(Table(s)[255], 254)
            << s.brightness << s.contrast << s.highlight << s.gamma << s.shadow;
    EXPECT_EQ(255, Table({0, 0, 0, 0, 0})[255]);
    EXPECT_EQ(255, Table({1, 0, 0, 0, 0})[255]);
}

TEST(GammaTable, IdentityAndWideTables) {
    const auto id8 = Table({0, 0, 0, 0, 0});
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(i, id8[size_t(i)]);
    const auto id12 = Table({0, 0, 0, 0, 0}, 12);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(i >> 4, id12[size_t(i)]) << i;
    // A 14-bit table with a setting still fills every entry from x = i / N.
    const auto b14 = Table({1, 0, 0, 0, 0}, 14);
    EXPECT_EQ(2, b14[0]);
    EXPECT_EQ(int((8192.0 / 16384 + 0.01) * 255), b14[8192]);
    // Beyond 14 bits the entry count does not fit: nothing is written.
    uint8_t guard[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    CGammaFilter::CalcTable(guard, 15, 1, 0, 0, 0, 0);
    CGammaFilter::CalcTable(guard, -1, 1, 0, 0, 0, 0);
    EXPECT_EQ(0xAA, guard[0]);
}

TEST(GammaFilter, SettingsDecideWhetherItConverts) {
    CGammaFilter g(0, 0, 0, 10, 0);
    int16_t b, c, h, gm, s;
    g.GetToneAdjust(b, c, h, gm, s);
    EXPECT_EQ(10, gm);
    EXPECT_FALSE(g.IsDefault());
    EXPECT_EQ(Table({0, 0, 0, 10, 0})[64], g[64]);

    imgtk::CDib gray;
    ASSERT_EQ(1, gray.NewPixelBmp(8, 1, 4, 300, 300));
    uint8_t line[4] = {0, 64, 128, 255};
    ASSERT_EQ(1, g.Reset(&gray));
    ASSERT_EQ(1, g.Convert(line, 1));
    EXPECT_EQ(g[64], line[1]);

    // All settings 0: converts nothing, even with a changed table.
    g.SetToneAdjust(0, 0, 0, 0, 0);
    g.InvertTable();
    uint8_t keep[4] = {0, 64, 128, 255};
    ASSERT_EQ(1, g.Convert(keep, 1));
    EXPECT_EQ(64, keep[1]);
}
