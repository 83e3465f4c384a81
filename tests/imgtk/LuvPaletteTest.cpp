// CIE LUV conversions and the palette computed in LUV space: round trips,
// palettes that reproduce the colours of an image with exactly 16 or 256
// colours, the extent method's band layout, and misuse.
#include "scankit/CIELUVPalette.h"
#include "scankit/LuvColor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using imgtk::CCIELUVPalette;
using imgtk::CDib;

namespace {

using Rgb = std::tuple<int, int, int>;

// A 24-bit image whose pixels cycle through the given colours.
CDib ImageOf(const std::vector<Rgb>& colors, int32_t w, int32_t h) {
    // The counter k runs on across line ends, so the image shows every colour only if w x h is at
    // least colors.size(), and colors must not be empty, as its size is the divisor. Failures use
    // EXPECT because the ASSERT macros cannot stand in a function that returns a value.
    CDib dib;
    EXPECT_EQ(1, dib.NewPixelBmp(24, h, w, 300, 300));
    EXPECT_EQ(1, dib.AllocBuffer(h));
    size_t k = 0;
    for (int l = 0; l < h; ++l)
        for (int x = 0; x < w; ++x, ++k) {
            const auto& [r, g, b] = colors[k % colors.size()];
            uint8_t* px = dib.GetImgBuf() + l * dib.GetLineByte() + 3 * x;
            px[0] = uint8_t(b);
            px[1] = uint8_t(g);
            px[2] = uint8_t(r);
        }
    return dib;
}

std::vector<Rgb> Entries(const std::vector<uint8_t>& pal) {
    std::vector<Rgb> out;
    // The bound amounts to i + 2 < size: an entry is read once its blue, green and red bytes are
    // there, and an empty vector gives none, with no unsigned subtraction that could wrap.
    for (size_t i = 0; i + 3 < pal.size() + 1; i += 4)
        out.emplace_back(pal[i + 2], pal[i + 1], pal[i]);
    return out;
}

// Numbers the LUV cell of a colour so that the histogram test can choose colours that share none;
// if these cells differed from the palette's, two chosen colours could merge there. Gray 128 has L
// about 76.19 and u and v near 0, giving a = 30, b = 6, cc = 4 and bin 6064. As 10 x b + cc stays
// below 200, different cells get different numbers. Colours with L under 40 share -1, the dark
// class.
int BinOf(const Rgb& c) {
    double L, u, v;
    imgtk::RGBtoLUV(std::get<0>(c), std::get<1>(c), std::get<2>(c), L, u, v);
    if (L < 40)
        return -1;
    const int a = int((L - 40) * 0.831946755407654);
    const int b = u < -150 ? 0 : (u >= 250 ? 19 : int((u + 150) * 0.045));
    const int cc = v < -150 ? 0 : (v >= 100 ? 9 : int((v + 150) * 0.032));
    return 200 * a + 10 * b + cc;
}

bool RoundTrips(const Rgb& c) {
    double L, u, v, R, G, B;
    imgtk::RGBtoLUV(std::get<0>(c), std::get<1>(c), std::get<2>(c), L, u, v);
    imgtk::LUVtoRGB(L, u, v, R, G, B);
    return int(R + 0.5) == std::get<0>(c) && int(G + 0.5) == std::get<1>(c) &&
           int(B + 0.5) == std::get<2>(c);
}

// One dark colour (the dark class) and n - 1 light colours, each alone in
// its colour bin: the histogram method must give back exactly these.
std::vector<Rgb> DistinctBinColours(int n) {
    std::vector<Rgb> colors{{12, 10, 8}}; // L about 9
    std::set<int> used;
    for (int r = 20; r < 256 && int(colors.size()) < n; r += 23)
        for (int g = 20; g < 256 && int(colors.size()) < n; g += 17)
            for (int b = 20; b < 256 && int(colors.size()) < n; b += 29) {
                const Rgb c{r, g, b};
                const int bin = BinOf(c);
                // The insert stands last so that a colour refused for its round trip does not take
                // the bin from a later one. Dark candidates give -1 and are passed over, which
                // leaves the first colour alone in its class.
                if (bin >= 0 && RoundTrips(c) && used.insert(bin).second)
                    colors.push_back(c);
            }
    EXPECT_EQ(size_t(n), colors.size());
    return colors;
}

} // namespace

TEST(Luv, RoundTripsOfPrimariesAndWhite) {
    const Rgb colors[] = {{255, 255, 255}, {255, 0, 0},     {0, 255, 0},  {0, 0, 255},
                          {0, 0, 0},       {128, 128, 128}, {10, 200, 90}};
    for (const auto& [r, g, b] : colors) {
        double L, u, v, R, G, B;
        EXPECT_EQ(1, imgtk::RGBtoLUV(r, g, b, L, u, v));
        // Black is the special case: the usual inverse divides u and v by 13 L, which is 0 there,
        // and a resulting NaN would fail the comparisons below.
        EXPECT_EQ(1, imgtk::LUVtoRGB(L, u, v, R, G, B));
        EXPECT_NEAR(r, R, 0.05) << r << " " << g << " " << b;
        EXPECT_NEAR(g, G, 0.05) << r << " " << g << " " << b;
        EXPECT_NEAR(b, B, 0.05) << r << " " << g << " " << b;
    }
    double L, u, v;
    imgtk::RGBtoLUV(255, 255, 255, L, u, v);
    EXPECT_NEAR(100.0, L, 1e-3);
    EXPECT_NEAR(0.0, u, 1e-3);
    EXPECT_NEAR(0.0, v, 1e-3);
    imgtk::RGBtoLUV(0, 0, 0, L, u, v);
    EXPECT_EQ(0.0, L);
    // Gray has Y = its value: L = 116 (128 / 255)^(1/3) - 16.
    imgtk::RGBtoLUV(128, 128, 128, L, u, v);
    EXPECT_NEAR(116 * std::cbrt(128 / 255.0) - 16, L, 1e-9);
}

TEST(LuvPalette, SingleGrayColour) {
    CDib img = ImageOf({{128, 128, 128}}, 6, 3);
    CCIELUVPalette p;
    // The zero fill differs from the expected white, so the unused entries must have been written
    // by process_conclude.
    std::vector<uint8_t> pal(256 * 4, 0);
    ASSERT_EQ(1, p.process_init(&img, 8));
    ASSERT_EQ(1, p.process_count(img.GetImgBuf(), 3, &img, 8));
    ASSERT_EQ(1, p.process_conclude(pal.data(), &img, 8));
    const auto e = Entries(pal);
    EXPECT_EQ(Rgb(128, 128, 128), e[0]);
    for (size_t i = 1; i < 256; ++i)
        ASSERT_EQ(Rgb(255, 255, 255), e[i]) << i;
}

class LuvExactColours : public ::testing::TestWithParam<int> {};

TEST_P(LuvExactColours, HistogramMethodReproducesThem) {
    const int n = GetParam();
    const auto colors = DistinctBinColours(n);
    // The 2440 pixels show each of up to 256 colours at least 9 times, so none is missing from the
    // counts.
    CDib img = ImageOf(colors, 61, 40);
    CCIELUVPalette p;
    std::vector<uint8_t> pal(size_t(n) * 4, 0);
    const int16_t nBit = n == 16 ? 4 : 8;
    ASSERT_EQ(1, p.process_init(&img, nBit));
    // Counted in blocks of 7 lines.
    for (int l = 0; l < 40; l += 7)
        ASSERT_EQ(1, p.process_count(img.GetImgBuf() + l * img.GetLineByte(), std::min(7, 40 - l),
                                     &img, nBit));
    ASSERT_EQ(1, p.process_conclude(pal.data(), &img, nBit));
    const auto e = Entries(pal);
    // Sets are compared because the order after the dark entry is left open. With n distinct
    // colours and n entries, equal sets also mean that each colour appears exactly once.
    EXPECT_EQ(std::set<Rgb>(colors.begin(), colors.end()), std::set<Rgb>(e.begin(), e.end()));
    EXPECT_EQ(colors[0], e[0]); // the dark class comes first
}

INSTANTIATE_TEST_SUITE_P(Sizes, LuvExactColours, ::testing::Values(16, 256),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::to_string(i.param) + "_colours";
                         });

TEST(LuvPalette, ExtentMethodSixteen) {
    // One colour: every interpolation between equal extremes is that colour.
    CDib one = ImageOf({{90, 140, 60}}, 5, 2);
    CCIELUVPalette p;
    std::vector<uint8_t> pal(16 * 4, 0);
    ASSERT_EQ(1, p.process_init1(&one, 4));
    ASSERT_EQ(1, p.process_count1(one.GetImgBuf(), 2, &one, 4));
    ASSERT_EQ(1, p.process_conclude1(pal.data(), &one, 4));
    for (const Rgb& c : Entries(pal))
        ASSERT_EQ(Rgb(90, 140, 60), c);
    // Nothing counted: no usable colour, so black throughout.
    std::vector<uint8_t> empty(16 * 4, 7);
    // The object has already counted (90, 140, 60), so black shows that process_init1 discards the
    // earlier extremes, and the fill of 7 shows that the entries are written.
    ASSERT_EQ(1, p.process_init1(&one, 4));
    ASSERT_EQ(1, p.process_conclude1(empty.data(), &one, 4));
    for (const Rgb& c : Entries(empty))
        ASSERT_EQ(Rgb(0, 0, 0), c);
}

TEST(LuvPalette, ExtentMethodTwoFiftySix) {
    // One lightness only: no band lies strictly inside it, all white.
    CDib one = ImageOf({{90, 140, 60}}, 5, 2);
    CCIELUVPalette p;
    std::vector<uint8_t> pal(256 * 4, 0);
    ASSERT_EQ(1, p.process_init1(&one, 8));
    ASSERT_EQ(1, p.process_count1(one.GetImgBuf(), 2, &one, 8));
    ASSERT_EQ(1, p.process_conclude1(pal.data(), &one, 8));
    for (const Rgb& c : Entries(pal))
        ASSERT_EQ(Rgb(255, 255, 255), c);

    // A wide gamut fills (at most) the 256 entries with usable colours.
    std::vector<Rgb> colors;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15)
                colors.emplace_back(r, g, b);
    // The list has 18 x 18 x 18 = 5832 colours and the image 5000 pixels, so it shows the first
    // 5000 and red stops at 225.
    CDib wide = ImageOf(colors, 100, 50);
    ASSERT_EQ(1, p.process_init1(&wide, 8));
    ASSERT_EQ(1, p.process_count1(wide.GetImgBuf(), 50, &wide, 8));
    ASSERT_EQ(1, p.process_conclude1(pal.data(), &wide, 8));
    std::set<Rgb> distinct;
    for (const Rgb& c : Entries(pal))
        distinct.insert(c);
    EXPECT_GT(distinct.size(), 64u);
}

TEST(LuvPalette, BandLayout) {
    struct Case {
        double uRange, vRange;
        int nu, nv, P, bands, r;
    };
    // P is nu x nv, and 256 splits into bands of P with r left over: for 32 by 24, P = 2 x 3 = 6
    // and 256 = 6 x 42 + 4. Close pairs pin the steps: u ranges 31 and 31.5 give nu 1 and 2, v
    // ranges 23 and 24 give nv 1 and 3.
    const Case cases[] = {{20, 30, 1, 3, 3, 85, 1}, {20, 10, 1, 1, 1, 256, 0},
                          {40, 80, 2, 4, 8, 32, 0}, {32, 24, 2, 3, 6, 42, 4},
                          {31, 69, 1, 3, 3, 85, 1}, {31.5, 23, 2, 1, 2, 128, 0}};
    for (const Case& c : cases) {
        const auto b = CCIELUVPalette::CalcBandLayout(c.uRange, c.vRange);
        EXPECT_EQ(c.nu, b.nu);
        EXPECT_EQ(c.nv, b.nv);
        EXPECT_EQ(c.P, b.P);
        EXPECT_EQ(c.bands, b.bands);
        EXPECT_EQ(c.r, b.r);
    }
    // With P = 3 and r = 1 the spare level goes to band 0, which covers 0 to 3, so band 84 starts
    // at 4 + 83 x 3 = 253. The expected lightness is the centre of a band's last P levels, scaled
    // from 256 to 100: 2.5 x 100 / 256 for band 0 and 254.5 x 100 / 256 for band 84.
    const auto b = CCIELUVPalette::CalcBandLayout(20, 30);
    EXPECT_EQ(0, CCIELUVPalette::BandFirstLevel(b, 0));
    EXPECT_EQ(3, CCIELUVPalette::BandLastLevel(b, 0));
    EXPECT_DOUBLE_EQ(0.9765625, CCIELUVPalette::BandLightness(b, 0));
    EXPECT_EQ(253, CCIELUVPalette::BandFirstLevel(b, 84));
    EXPECT_EQ(255, CCIELUVPalette::BandLastLevel(b, 84));
    EXPECT_DOUBLE_EQ(99.4140625, CCIELUVPalette::BandLightness(b, 84));
}

TEST(LuvPalette, MisuseGivesMessageAndZero) {
    CDib gray, rgb, w1;
    ASSERT_EQ(1, gray.NewPixelBmp(8, 2, 4, 300, 300));
    ASSERT_EQ(1, gray.AllocBuffer(2));
    ASSERT_EQ(1, rgb.NewPixelBmp(24, 2, 4, 300, 300));
    ASSERT_EQ(1, w1.NewPixelBmp(1, 2, 4, 300, 300));
    CCIELUVPalette p;
    std::vector<uint8_t> pal(256 * 4);
    struct Call {
        const char* what;
        std::function<int()> run;
    };
    const Call calls[] = {
        {"count of a palette image",
         [&] { return p.process_count(gray.GetImgBuf(), 2, &gray, 4); }},
        {"256 colours of a palette image", [&] { return p.process_init(&gray, 8); }},
        {"1-bit source", [&] { return p.process_init1(&w1, 4); }},
        {"palette size 6", [&] { return p.process_conclude(pal.data(), &rgb, 6); }},
        {"no palette", [&] { return p.process_conclude1(nullptr, &rgb, 8); }},
        {"no source", [&] { return p.process_count1(nullptr, 0, nullptr, 4); }},
    };
    for (const Call& c : calls) {
        ::testing::internal::CaptureStderr();
        // Each call has its own capture, so a refusal must print the message exactly once. The
        // same p serves all calls, and a refused one must not spoil the next.
        EXPECT_EQ(0, c.run()) << c.what;
        EXPECT_EQ("Wrong application of CIELUVPalette!\n", ::testing::internal::GetCapturedStderr())
            << c.what;
    }
    // Accepted: a palette image in the extent method's count and in init.
    EXPECT_EQ(1, p.process_init(&gray, 4));
    // The histogram method's process_count refused this same image and size above. No
    // process_init1 comes before this call, so the 1 tells only that the arguments are accepted.
    EXPECT_EQ(1, p.process_count1(gray.GetImgBuf(), 2, &gray, 4));
}
