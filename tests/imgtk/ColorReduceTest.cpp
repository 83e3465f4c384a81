// Colour reduction: the gray rule, threshold to 1 bit, gray, nearest-colour
// palettes (exactly the platform palette's choice), the index table, and
// block invariance of every mode.
#include "scankit/ColorReduce.h"

#include "imgtk/PixelKernels.h"
#include "imgtk/TestImage.h"
#include "platform/Palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using imgtk::CColorReduce;
using imgtk::CDib;
using imgtk::RGBQUAD;

namespace {

using imgtk_test::MakeImage;

// The cast needs RGBQUAD to be 4 bytes. Fill patterns rgbReserved as well, so comparisons have to
// look at the three colour bytes alone.
std::vector<RGBQUAD> RandomPalette(int n, uint32_t seed) {
    std::vector<RGBQUAD> p(static_cast<size_t>(n));
    imgtk_test::Fill(reinterpret_cast<uint8_t*>(p.data()), p.size() * 4, seed);
    return p;
}

// The literal gray rule in double precision.
int GrayRule(int r, int g, int b, int selector) {
    switch (selector) {
    case 0:
        // The weights add up to 1, but int() cuts toward zero and the double sum may land just
        // under a whole number, so equal components return r directly. Pure red gives 0.17697 *
        // 255 = 45.13, cut to 45.
        return r == g && g == b ? r : int(0.17697 * r + 0.8124 * g + 0.01063 * b);
    case 1:
        return r;
    case 2:
        return g;
    case 3:
        return b;
    case -2:
        return r == g && g == b ? r : (r + g + b) / 3;
    default:
        return 0;
    }
}

} // namespace

TEST(GrayRule, WorkedCases) {
    // Pixel bytes are in blue, green, red order: mix has blue 31, green 20 and red 10, so its mean
    // is 61 / 3, cut to 20.
    const uint8_t px100[3] = {100, 100, 100}, red[3] = {0, 0, 255}, mix[3] = {31, 20, 10};
    EXPECT_EQ(100, CColorReduce::GetGray(px100, 24, 0));
    EXPECT_EQ(45, CColorReduce::GetGray(red, 24, 0));
    EXPECT_EQ(20, CColorReduce::GetGray(mix, 24, -2));
    EXPECT_EQ(10, CColorReduce::GetGray(mix, 24, 1));
    // Depth 32 gets a three-byte array here, so GetGray has to leave the fourth byte unread.
    EXPECT_EQ(31, CColorReduce::GetGray(mix, 32, 3));
    EXPECT_EQ(0, CColorReduce::GetGray(mix, 24, 7));
    // Depth 16: 5-bit components used unscaled; R takes the top 6 bits.
    const uint16_t v = 3 << 10 | 7 << 5 | 9;
    // v is 0x0CE9, stored low byte first as E9 0C. Red is v >> 10 = 3, green (v >> 5) & 31 = 7,
    // blue v & 31 = 9.
    const uint8_t w16[2] = {uint8_t(v & 0xFF), uint8_t(v >> 8)};
    uint8_t r = 0, g = 0, b = 0;
    CColorReduce::GetRGB(w16, 16, &r, &g, &b);
    EXPECT_EQ(3, r);
    EXPECT_EQ(7, g);
    EXPECT_EQ(9, b);
}

// The row kernels compute the rule with an exact integer quotient; this
// checks them against the double formula for every 24-bit colour, in both
// pixel sizes, including in place.
TEST(GrayRule, KernelsMatchTheFormulaForEveryColour) {
    // One row holds every green and blue pair for a fixed red, so 256 rows cover all 2^24 colours.
    constexpr size_t kRow = 65536;
    std::vector<uint8_t> src3(kRow * 3), src4(kRow * 4), out(kRow), bits(kRow / 8);
    for (uint32_t r = 0; r < 256; ++r) {
        for (uint32_t i = 0; i < kRow; ++i) {
            const uint8_t g = uint8_t(i >> 8), b = uint8_t(i);
            src3[3 * i] = src4[4 * i] = b;
            src3[3 * i + 1] = src4[4 * i + 1] = g;
            src3[3 * i + 2] = src4[4 * i + 2] = uint8_t(r);
            src4[4 * i + 3] = 0x5A;
        }
        // This kernel counts in output bytes of eight pixels, hence kRow / 8, whereas LumaRow
        // counts pixels.
        imgtk::kernels::LumaThresholdRow(src4.data(), 4, kRow / 8, 100, bits.data());
        imgtk::kernels::LumaRow(src4.data(), 4, kRow, out.data());
        for (uint32_t i = 0; i < kRow; ++i) {
            const int want = GrayRule(int(r), int(i >> 8), int(i & 0xFF), 0);
            ASSERT_EQ(want, out[i]) << r << " " << (i >> 8) << " " << (i & 0xFF);
            // The first pixel of a byte sits in its top bit: pixel 10 is bit 5 of byte 1. The
            // comparison is strict, so a gray of exactly 100 gives 0.
            ASSERT_EQ(want > 100, (bits[i / 8] >> (7 - i % 8)) & 1) << r << " " << i;
        }
        // Gray byte i lands at or before source byte 3 * i, so a front-to-back pass does not
        // overwrite pixels still to be read. src3 is destroyed, but the next red value fills it
        // again.
        imgtk::kernels::LumaRow(src3.data(), 3, kRow, src3.data()); // in place
        for (uint32_t i = 0; i < kRow; ++i)
            ASSERT_EQ(out[i], src3[i]) << r << " " << i;
    }
}

// Convert works in place: it reads the source image's buffer and leaves the packed result there,
// while dst describes that result, such as its depth, width and line size.
TEST(ColorReduce, ThresholdToOneBit) {
    // Gray source: the byte is the gray value; 128 gives 0, 129 gives 1.
    CDib gray = MakeImage(8, 13, 1, 0);
    uint8_t* p = gray.GetImgBuf();
    const uint8_t values[13] = {128, 129, 0, 255, 128, 129, 200, 1, 250, 250, 250, 250, 250};
    std::memcpy(p, values, 13);
    CDib dst;
    CColorReduce cr;
    ASSERT_EQ(1, cr.Reset4Gray1(&gray, &dst, 0, 128));
    EXPECT_EQ(1, dst.GetNBit());
    EXPECT_EQ(8, dst.GetWidth()); // 13 pixels: one whole output byte
    EXPECT_EQ(2, dst.GetPalNColor());
    ASSERT_EQ(1, cr.Convert(p, 1));
    EXPECT_EQ(0x56, p[0]); // 0101 0110
    EXPECT_EQ(129, p[1]);  // beyond the one output byte: untouched

    // Colour sources per selector against the rule.
    for (uint16_t nBit : {16, 24, 32})
        for (int16_t sel : {0, 1, -2}) {
            CDib src = MakeImage(nBit, 40, 3, 9), out;
            // Convert overwrites the pixels, so the expected gray has to come from a copy taken
            // before it.
            std::vector<uint8_t> copy(src.GetImgBuf(), src.GetImgBuf() + src.GetBufSize());
            ASSERT_EQ(1, cr.Reset4Gray1(&src, &out, sel, 90));
            ASSERT_EQ(1, cr.Convert(src.GetImgBuf(), 3));
            for (int l = 0; l < 3; ++l)
                for (int x = 0; x < 40; ++x) {
                    // Input and output strides differ: at 24 bits 40 pixels take 120 bytes, at 1
                    // bit 5 bytes padded to 8. The copy is stepped by src's stride, the converted
                    // buffer by out's.
                    const uint8_t* px = copy.data() + l * src.GetLineByte() + x * (nBit / 8);
                    const int bit =
                        (src.GetImgBuf()[l * out.GetLineByte() + x / 8] >> (7 - x % 8)) & 1;
                    ASSERT_EQ(CColorReduce::GetGray(px, int16_t(nBit), sel) > 90, bit)
                        << nBit << " " << sel << " " << l << " " << x;
                }
        }
}

TEST(ColorReduce, FourBitPaletteToOneBit) {
    auto pal = RandomPalette(16, 4);
    CDib src = MakeImage(4, 19, 2, 6, pal.data()), dst;
    std::vector<uint8_t> copy(src.GetImgBuf(), src.GetImgBuf() + src.GetBufSize());
    CColorReduce cr;
    ASSERT_EQ(1, cr.Reset4Gray1(&src, &dst, 0, 120));
    EXPECT_EQ(CColorReduce::kGray4To1, cr.GetMode());
    EXPECT_EQ(16, dst.GetWidth());
    ASSERT_EQ(1, cr.Convert(src.GetImgBuf(), 2));
    for (int l = 0; l < 2; ++l)
        for (int x = 0; x < 16; ++x) {
            const uint8_t byte = copy[size_t(l * src.GetLineByte() + x / 2)];
            // The even pixel is in the high half of its byte: pixel 5 is the low half of byte 2.
            // The threshold applies to the gray of the palette entry, not to the index.
            const RGBQUAD& e = pal[(x & 1) ? (byte & 15) : (byte >> 4)];
            const int bit = (src.GetImgBuf()[l * dst.GetLineByte() + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(GrayRule(e.rgbRed, e.rgbGreen, e.rgbBlue, 0) > 120, bit) << l << " " << x;
        }
}

TEST(ColorReduce, GrayEightBit) {
    for (uint16_t nBit : {8, 16, 24, 32}) {
        auto pal = RandomPalette(256, 3);
        CDib src = MakeImage(nBit, 21, 2, 5, nBit == 8 ? pal.data() : nullptr), dst;
        std::vector<uint8_t> copy(src.GetImgBuf(), src.GetImgBuf() + src.GetBufSize());
        CColorReduce cr;
        ASSERT_EQ(1, cr.Reset4Gray8(&src, &dst, 2));
        EXPECT_EQ(1, dst.IsGray8());
        ASSERT_EQ(1, cr.Convert(src.GetImgBuf(), 2));
        for (int l = 0; l < 2; ++l)
            for (int x = 0; x < 21; ++x) {
                const uint8_t* px = copy.data() + l * src.GetLineByte() + x * (nBit / 8);
                // An 8-bit source pixel is an index, so its green comes through the palette; the
                // other depths are decoded by GetGray.
                const uint8_t want =
                    nBit == 8 ? pal[*px].rgbGreen : CColorReduce::GetGray(px, int16_t(nBit), 2);
                ASSERT_EQ(want, src.GetImgBuf()[l * dst.GetLineByte() + x]) << nBit;
            }
    }
    // A gray source stays as it is.
    CDib gray = MakeImage(8, 9, 1, 1), dst;
    std::vector<uint8_t> copy(gray.GetImgBuf(), gray.GetImgBuf() + gray.GetBufSize());
    CColorReduce cr;
    // A null palette selects gray output. On a source that is gray already, Convert must leave the
    // whole buffer alone, padding included.
    ASSERT_EQ(1, cr.Reset4RGB8(&gray, &dst, nullptr));
    EXPECT_EQ(CColorReduce::kColorToGray8, cr.GetMode());
    ASSERT_EQ(1, cr.Convert(gray.GetImgBuf(), 1));
    EXPECT_EQ(copy, std::vector<uint8_t>(gray.GetImgBuf(), gray.GetImgBuf() + gray.GetBufSize()));
}

TEST(ColorReduce, PaletteModesAndIndexTable) {
    auto pal16 = RandomPalette(16, 77), pal256 = RandomPalette(256, 78);
    std::vector<uint8_t> lp(imgtk::LogPaletteBytes(256));
    auto* logPal = reinterpret_cast<imgtk::LOGPALETTE*>(lp.data());
    auto platformOf = [&](const std::vector<RGBQUAD>& pal) {
        logPal->palVersion = imgtk::kLogPaletteVersion;
        logPal->palNumEntries = uint16_t(pal.size());
        // The palette entry lists red first and RGBQUAD stores blue first, so the colours go over
        // one by one.
        for (size_t i = 0; i < pal.size(); ++i)
            imgtk::PaletteEntries(logPal)[i] = {pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue, 0};
        return platform::Palette::Create(logPal);
    };
    const auto p16 = platformOf(pal16);
    const auto p256 = platformOf(pal256);
    // Decodes the pixel with the class's own GetRGB, so at depth 16 the unscaled components are
    // what gets matched; the search itself is the platform's.
    auto nearestIndex = [](const platform::Palette& p, const uint8_t* px, uint16_t nBit) {
        uint8_t r = 0, g = 0, b = 0;
        CColorReduce::GetRGB(px, int16_t(nBit), &r, &g, &b);
        return p.GetNearestPaletteIndex(platform::RgbColor(r, g, b));
    };
    for (uint16_t nBit : {16, 24, 32}) {
        // 4-bit: two indices per byte, first pixel high; odd width rounds down.
        CDib src = MakeImage(nBit, 15, 2, 12), dst;
        std::vector<uint8_t> copy(src.GetImgBuf(), src.GetImgBuf() + src.GetBufSize());
        CColorReduce cr;
        ASSERT_EQ(1, cr.Reset4RGB4(&src, &dst, pal16.data()));
        EXPECT_EQ(14, dst.GetWidth());
        ASSERT_EQ(1, cr.Convert(src.GetImgBuf(), 2));
        for (int l = 0; l < 2; ++l)
            for (int x = 0; x < 14; ++x) {
                const uint8_t byte = src.GetImgBuf()[l * dst.GetLineByte() + x / 2];
                ASSERT_EQ(
                    nearestIndex(*p16, copy.data() + l * src.GetLineByte() + x * (nBit / 8), nBit),
                    uint32_t((x & 1) ? (byte & 15) : (byte >> 4)));
            }
        // 8-bit, searched and through the index table.
        CDib src8 = MakeImage(nBit, 15, 2, 13), dst8;
        std::vector<uint8_t> copy8(src8.GetImgBuf(), src8.GetImgBuf() + src8.GetBufSize());
        // Both conversions work in place, so each needs its own unconverted pixels.
        std::vector<uint8_t> viaTable = copy8;
        ASSERT_EQ(1, cr.Reset4RGB8(&src8, &dst8, pal256.data()));
        // The refused call has to leave viaTable unchanged, since the same buffer is converted
        // below.
        EXPECT_EQ(0, cr.ConvertIndexed(viaTable.data(), 2)); // no table yet
        ASSERT_EQ(1, cr.Convert(src8.GetImgBuf(), 2));
        ASSERT_EQ(1, cr.BuildIndexTable(pal256.data()));
        ASSERT_EQ(1, cr.ConvertIndexed(viaTable.data(), 2));
        for (int l = 0; l < 2; ++l)
            for (int x = 0; x < 15; ++x) {
                const uint8_t* px = copy8.data() + l * src8.GetLineByte() + x * (nBit / 8);
                ASSERT_EQ(nearestIndex(*p256, px, nBit),
                          src8.GetImgBuf()[l * dst8.GetLineByte() + x]);
                // ConvertIndexed looks a colour up by cell, so colours sharing a cell get one
                // index, which may differ from the exact nearest entry. The expected value is
                // therefore the table's cell, not nearestIndex.
                uint8_t r = 0, g = 0, b = 0;
                CColorReduce::GetRGB(px, int16_t(nBit), &r, &g, &b);
                ASSERT_EQ(cr.GetIndexTable()[imgtk::IndexTableCell(r, g, b)],
                          viaTable[size_t(l * dst8.GetLineByte() + x)]);
            }
    }
    // Index table cells hold the nearest entry to the cell's centre colour.
    CColorReduce cr;
    // BuildIndexTable needs no Reset before it. A cell spans 8 levels of red, 4 of green and 8 of
    // blue: i = 5, j = 7, k = 3 is index 5 << 11 | 7 << 5 | 3 = 10467, with centre (44, 30, 28).
    // The steps sample 770 of the 65536 cells.
    ASSERT_EQ(1, cr.BuildIndexTable(pal256.data()));
    for (uint32_t i = 0; i < 32; i += 5)
        for (uint32_t j = 0; j < 64; j += 7)
            for (uint32_t k = 0; k < 32; k += 3)
                ASSERT_EQ(p256->GetNearestPaletteIndex(
                              platform::RgbColor(4 + 8 * i, 2 + 4 * j, 4 + 8 * k)),
                          cr.GetIndexTable()[i << 11 | j << 5 | k]);
    EXPECT_EQ(0, cr.BuildIndexTable(nullptr));
}

TEST(ColorReduce, RefusedSourcesAndModes) {
    CDib bw, w14, rgb, dst;
    ASSERT_EQ(1, bw.NewPixelBmp(1, 2, 16, 300, 300));
    ASSERT_EQ(1, w14.NewPixelBmp(14, 2, 16, 300, 300));
    ASSERT_EQ(1, rgb.NewPixelBmp(24, 2, 16, 300, 300));
    CColorReduce cr;
    // Convert must return 0 here before it touches the null pointer.
    EXPECT_EQ(0, cr.Convert(nullptr, 0)); // no Reset
    EXPECT_EQ(0, cr.Reset4Gray1(&bw, &dst, 0, 128));
    EXPECT_EQ(0, cr.Reset4Gray8(&w14, &dst, 0));
    EXPECT_EQ(0, cr.Reset4RGB8(&rgb, &rgb, nullptr));
    EXPECT_EQ(0, cr.Reset4RGB4(&rgb, nullptr, nullptr));
    EXPECT_EQ(0, cr.ConvertIndexed(nullptr, 0));
}

TEST(ColorReduce, BlockInvarianceOfEveryMode) {
    auto pal16 = RandomPalette(16, 5), pal256 = RandomPalette(256, 6);
    enum { kGray1, kPal4Gray1, kGray8, kPal4, kPal8, kIndexed };
    for (int mode : {kGray1, kPal4Gray1, kGray8, kPal4, kPal8, kIndexed}) {
        const uint16_t nBit = mode == kPal4Gray1 ? 4 : 24;
        const RGBQUAD* srcPal = mode == kPal4Gray1 ? pal16.data() : nullptr;
        // The same seed gives both images the same pixels, which the comparison at the end depends
        // on.
        CDib whole = MakeImage(nBit, 35, 10, 31, srcPal),
             blocks = MakeImage(nBit, 35, 10, 31, srcPal);
        CDib dstW, dstB;
        CColorReduce a, b;
        auto reset = [&](CColorReduce& cr, CDib& src, CDib& dst) -> int {
            switch (mode) {
            case kGray1:
            case kPal4Gray1:
                return cr.Reset4Gray1(&src, &dst, 0, 100);
            case kGray8:
                return cr.Reset4Gray8(&src, &dst, 0);
            case kPal4:
                return cr.Reset4RGB4(&src, &dst, pal16.data());
            default:
                // Serves kPal8 and kIndexed. The && skips the table when the Reset fails and
                // yields 1 only when both succeed, as the callers' ASSERT_EQ(1, ...) expects.
                return cr.Reset4RGB8(&src, &dst, pal256.data()) &&
                       cr.BuildIndexTable(pal256.data());
            }
        };
        auto run = [&](CColorReduce& cr, uint8_t* p, int n) {
            return mode == kIndexed ? cr.ConvertIndexed(p, n) : cr.Convert(p, n);
        };
        ASSERT_EQ(1, reset(a, whole, dstW));
        ASSERT_EQ(1, reset(b, blocks, dstB));
        ASSERT_EQ(1, run(a, whole.GetImgBuf(), 10));
        // Blocks of 1, 2, 3, 4 lines: each block's output goes to the start
        // of its own lines, as the pipeline passes them.
        const int sStride = blocks.GetLineByte(), dStride = dstB.GetLineByte();
        std::vector<uint8_t> assembled;
        for (int first = 0, n = 1; first < 10; first += n, ++n) {
            const int lines = std::min(n, 10 - first);
            uint8_t* block = blocks.GetImgBuf() + first * sStride;
            ASSERT_EQ(1, run(b, block, lines));
            assembled.insert(assembled.end(), block, block + lines * dStride);
        }
        // Only the data bytes: padding keeps whatever the buffer held there.
        for (int l = 0; l < 10; ++l)
            ASSERT_EQ(0, std::memcmp(whole.GetImgBuf() + l * dStride,
                                     assembled.data() + l * dStride, size_t(dstB.GetWByte())))
                << mode << " line " << l;
    }
}
