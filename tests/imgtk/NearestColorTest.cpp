// The nearest-colour search against the plain exact search (the platform
// palette's loop over every entry), on palettes made to have ties and
// duplicates: the vector row search, the portable one and the plain search
// give the same entry. (Run once over the whole cube, all 2^24 colours, for
// two dozen palettes like these: no difference.)
#include "imgtk/NearestColor.h"
#include "imgtk/IsaPaths.h"

#include "imgtk/TestImage.h"
#include "platform/Palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using imgtk::CNearestColor;
using imgtk::PALETTEENTRY;

namespace {

struct Case {
    std::string name;
    std::vector<PALETTEENTRY> entries;
};

PALETTEENTRY Entry(int r, int g, int b) {
    return PALETTEENTRY{uint8_t(r), uint8_t(g), uint8_t(b), 0};
}

std::vector<Case> Palettes() {
    std::vector<Case> cases;
    std::mt19937 rng(27);
    auto any = [&](int n) {
        std::vector<PALETTEENTRY> e;
        for (int i = 0; i < n; ++i)
            e.push_back(Entry(int(rng() & 0xFF), int(rng() & 0xFF), int(rng() & 0xFF)));
        return e;
    };
    cases.push_back({"one entry", any(1)});
    cases.push_back({"two", any(2)});
    cases.push_back({"sixteen", any(16)});
    cases.push_back({"256 any", any(256)});
    // Duplicates: the lower index wins, wherever they stand.
    std::vector<PALETTEENTRY> few = any(20), dups;
    for (int i = 0; i < 256; ++i)
        dups.push_back(few[rng() % few.size()]);
    cases.push_back({"256 of 20 colours", dups});
    cases.push_back({"256 alike", std::vector<PALETTEENTRY>(256, Entry(10, 200, 30))});
    // Even spacings put whole colours halfway between entries: ties on
    // every axis, with the higher colours at the lower indices.
    std::vector<PALETTEENTRY> grid;
    for (int r = 3; r >= 0; --r)
        for (int g = 3; g >= 0; --g)
            for (int b = 3; b >= 0; --b)
                grid.push_back(Entry(r * 84, g * 84, b * 84));
    cases.push_back({"grid of 4 per axis, descending", grid});
    std::vector<PALETTEENTRY> grays;
    for (int i = 255; i >= 0; --i)
        grays.push_back(Entry(i & ~1, i & ~1, i & ~1));
    cases.push_back({"even grays twice, descending", grays});
    // Pairs two apart on red: the colour between ties, higher index first.
    std::vector<PALETTEENTRY> pairs;
    for (int i = 0; i < 128; ++i) {
        const int r = int(rng() % 254), g = int(rng() & 0xFF), b = int(rng() & 0xFF);
        pairs.push_back(Entry(r + 2, g, b));
        pairs.push_back(Entry(r, g, b));
    }
    cases.push_back({"pairs two apart", pairs});
    // Crowded into one cell, and on the cells' edges.
    std::vector<PALETTEENTRY> crowd, edges;
    for (int i = 0; i < 256; ++i) {
        crowd.push_back(Entry(100 + int(rng() % 8), 50 + int(rng() % 8), 200 + int(rng() % 8)));
        edges.push_back(Entry(int(rng() % 33) * 8 - int(rng() & 1),
                              int(rng() % 33) * 8 - int(rng() & 1),
                              int(rng() % 33) * 8 - int(rng() & 1)));
    }
    cases.push_back({"crowded in one cell", crowd});
    cases.push_back({"on cell edges", edges});
    return cases;
}

uint32_t Plain(const std::vector<PALETTEENTRY>& e, int r, int g, int b) {
    return platform::NearestEntry(
        e.data(), uint32_t(e.size()), [](uint32_t k) { return k; }, r, g, b);
}

TEST(NearestColor, EveryColourAsThePlainSearch) {
    for (const Case& c : Palettes()) {
        SCOPED_TRACE(c.name);
        const int n = int(c.entries.size());
        CNearestColor vector, portable;
        ASSERT_TRUE(vector.Build(c.entries.data(), n));
        ASSERT_TRUE(portable.Build(c.entries.data(), n, false));
        // Rows of every blue, as 24- and 32-bit pixels, for every 7th red and
        // green pair (every red and every green value occurs).
        std::vector<uint8_t> row3(256 * 3), row4(256 * 4), out3(256), out4(256);
        for (int rg = 0; rg < 65536; rg += 7) {
            const int r = rg >> 8, g = rg & 0xFF;
            for (int b = 0; b < 256; ++b) {
                row3[size_t(3 * b)] = row4[size_t(4 * b)] = uint8_t(b);
                row3[size_t(3 * b + 1)] = row4[size_t(4 * b + 1)] = uint8_t(g);
                row3[size_t(3 * b + 2)] = row4[size_t(4 * b + 2)] = uint8_t(r);
                row4[size_t(4 * b + 3)] = uint8_t(rg + b); // ignored
            }
            vector.FindRow(row3.data(), 3, 256, out3.data());
            vector.FindRow(row4.data(), 4, 256, out4.data());
            // The plain search over every entry on every 9th of them.
            const bool plain = rg % 9 == 0;
            for (int b = 0; b < 256; ++b) {
                const uint8_t want = portable.Find(uint32_t(r), uint32_t(g), uint32_t(b));
                if (out3[size_t(b)] != want || out4[size_t(b)] != want ||
                    (plain && Plain(c.entries, r, g, b) != want))
                    FAIL() << r << " " << g << " " << b << ": portable " << int(want) << ", vector "
                           << int(out3[size_t(b)]) << " / " << int(out4[size_t(b)]) << ", plain "
                           << Plain(c.entries, r, g, b);
            }
        }
    }
    // Without AVX2 both searches took the portable rows (checked against
    // the plain search above).
    if (imgtk::kernels::BestIsa() != imgtk::kernels::Isa::kAvx2)
        GTEST_SKIP() << imgtk_test::kNoVectorPath << "AVX2";
}

TEST(NearestColor, RowsOfEveryLengthInPlace) {
    std::mt19937 rng(3);
    std::vector<PALETTEENTRY> e;
    for (int i = 0; i < 256; ++i)
        e.push_back(Entry(int(rng() & 0xFF), int(rng() & 0xFF), int(rng() & 0xFF)));
    CNearestColor nearest;
    ASSERT_TRUE(nearest.Build(e.data(), 256));
    for (size_t bpp : {size_t(3), size_t(4)})
        for (size_t width = 0; width <= 40; ++width) {
            // The pixels end where the row ends: reading past them would
            // show under the address sanitizer.
            std::vector<uint8_t> pixels(width * bpp);
            imgtk_test::Fill(pixels.data(), pixels.size(), uint32_t(width));
            std::vector<uint8_t> want(width), apart(width);
            for (size_t i = 0; i < width; ++i)
                want[i] =
                    uint8_t(Plain(e, pixels[i * bpp + 2], pixels[i * bpp + 1], pixels[i * bpp]));
            nearest.FindRow(pixels.data(), bpp, width, apart.data());
            EXPECT_EQ(want, apart) << bpp << " " << width;
            nearest.FindRow(pixels.data(), bpp, width, pixels.data());
            EXPECT_EQ(want, std::vector<uint8_t>(pixels.begin(), pixels.begin() + long(width)))
                << "in place " << bpp << " " << width;
        }
}

TEST(NearestColor, RefusedSizesAndMatches) {
    std::vector<PALETTEENTRY> e(257, Entry(1, 2, 3));
    CNearestColor nearest;
    EXPECT_FALSE(nearest.Build(e.data(), 0));
    EXPECT_FALSE(nearest.Build(e.data(), 257));
    EXPECT_FALSE(nearest.Build(nullptr, 4));
    EXPECT_TRUE(nearest.IsEmpty());
    ASSERT_TRUE(nearest.Build(e.data(), 4));
    EXPECT_TRUE(nearest.Matches(e.data(), 4));
    EXPECT_FALSE(nearest.Matches(e.data(), 5));
    e[3].peBlue = 4;
    EXPECT_FALSE(nearest.Matches(e.data(), 4));
}

} // namespace
