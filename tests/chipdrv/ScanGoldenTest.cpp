// Whole scan computations against the shipped model settings: for each
// representative request, the complete register shadow after the
// computation and the bitmap header it describes, worked out by hand.
//
// Common ground (M40C/M50C settings, base image of the reset):
// - sensor: 5410 total pixels, X start 100, 600 dpi optical, 600 steps/inch,
//   48 MHz crystal, 1.0 in/s scan speed, 512 KB RAM;
// - line length with ITA 0 (the model's Integration_Time_Adjust): register
//   0x0A = 0 gives B = 1; 0x0B = 0x02 gives Q = 0; 0x0D bit 7 clear gives
//   D = 0; 0x0E = 0x13 gives F = (3 + 1 x 2 + 1) = 6; LL = (6 + 3) x 1 +
//   5410 + 1 = 5420;
// - area 0.5 .. 4.5 in wide, 1.0 .. 3.0 in long: DPS = 600 x 0.5 + 100 =
//   400 = 0x0190; every window spans 2400 optical pixels, DPE = 2800 =
//   0x0AF0; STS = 600 x 1.0 + 420 = 1020 = 0x03FC;
// - DPD term of the LM9831: (0x50 & 0x3F) + ((0x51 >> 4) & 3) x 4 +
//   (0x51 >> 6) x 2 = 40 + 12 + 6 = 58 with 0x50 = 40, 0x51 = 0xF4;
// - the bounds divide by g = layout x 5420 x 8000: colour (layout 3) g =
//   130.08e6, LB1 = floor(2 x 48e6 x 4 / g) / 2 = 1.0, UB1 = floor(2 x 48e6 x
//   8 / g) / 2 = 2.5; one channel (layout 1) g = 43.36e6, LB1 = 4.0, UB1 =
//   8.5;
// - green PWM: T = 48e6 x 8 / (5420 x layout x 8000) is 2.95 (colour) or
//   8.86 (one channel), never below the chosen divider: 4095 = 0x0FFF stays;
// - register 0x42 = 0x21 (512 KB); sensor timing from "Pixel Rate Timing"
//   (6, 23, 1, 2, 0, 0, 0, 0, 11, 1) for layout 3 and from "Line Rate
//   Timing" (2, 7, 0, 1, 0, 0, 0, 0, 4, 0) for layout 1, where X >= 200
//   sets 0x18 to Pixl_Signal_Sample200 = 1;
// - transfer rate 1,000,000 B/s (configured, so nothing is measured).
#include "chipdrv/ScanComputeSupport.h"

#include <vector>

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

struct RegValue {
    uint8_t reg;
    uint8_t value;
};

struct Golden {
    const char* name;
    bool lm9832;
    int32_t outDepth;
    int32_t scanState;
    int16_t type;
    int16_t dpi;
    std::vector<RegValue> changes; // against the base image
    // header
    uint16_t bits;
    int32_t width, height;
    uint16_t xDpi, yDpi;
    uint32_t colours;
    // driver fields
    uint32_t scanPPL, scanBPL, scanLines, totalBytes;
    uint16_t yActual;
    double mclk;
    uint8_t ita;
};

const std::vector<RegValue> kPixelRateTiming = {{0x0F, 6}, {0x10, 23}, {0x11, 1},
                                                {0x12, 2}, {0x17, 11}, {0x18, 1}};
const std::vector<RegValue> kLineRateTiming = {{0x0F, 2}, {0x10, 7}, {0x11, 0},
                                               {0x12, 1}, {0x17, 4}, {0x18, 1}};

std::vector<Golden> Cases() {
    std::vector<Golden> c;
    // Colour 300 dpi (state 3, as inside a scan start). HDiv 2 -> code 2,
    // 8-bit packing -> 0x09 = 0x1A. Width 1200: n = 2400 / 2 = 1200, an even
    // count, PPL 1200, BPL 3600 + 2 = 3602. Step 5420 x 300 / 2400 = 677.
    // DPD = 5420 - (58 x 677 x 4) mod 5420 = 5420 - 5304 = 116. LB2 =
    // ceil(96e6 / (600 x 3 x 677 x 32)) / 2 = ceil(2.46) / 2 = 1.5; the
    // link bound ceil(2 x 1200 x 48e6 / (1e6 x 5420 x 8)) / 2 = 1.5; so 1.5.
    // 1.5 x 2 = 3 < 6: the divider rises 2.0, 2.5 (= UB1), still < 6, then
    // ITA 2 with the lower bound: 2 x 1.5 x 2 = 6 -> divider 1.5 (0x08 = 1),
    // ITA 2, step (3 x 677) / 2 = 1015 = 0x03F7. Fast feed 48e6 / (600 x 3
    // x 1.5 x 32) = 555, / ITA 2 = 277 = 0x0115. Rows -8 x 300 / 600 = -4:
    // red +4, blue -4, 8 extra lines: 608 lines x 3602 = 2,190,016 bytes.
    // Pause: 512 - 3 - 217 = 292 KB -> 292 x 512 / 1024 = 146 = 0x92.
    c.push_back({"colour 300",
                 false,
                 0,
                 3,
                 chipdrv::kImageColor,
                 300,
                 {{0x08, 1},
                  {0x09, 0x1A},
                  {0x19, 2},
                  {0x46, 0x03},
                  {0x47, 0xF7},
                  {0x48, 0x01},
                  {0x49, 0x15},
                  {0x4E, 0x92},
                  {0x53, 116}},
                 24,
                 1200,
                 600,
                 300,
                 300,
                 0,
                 1200,
                 3602,
                 608,
                 2190016,
                 300,
                 1.5,
                 2});
    // Colour 600 dpi. HDiv 1 -> 0x09 = 0x18. n = 2400, PPL 2400, BPL 7202.
    // Step 1355; 58 x 1355 x 4 = 314,360 = 58 x 5420, so DPD = 5420 =
    // 0x152C. LB2 = ceil(1.23) / 2 = 1.0; the link needs ceil(5.31) / 2 =
    // 3.0 >= UB1: 2.5. 2.5 x 1 < 6 and 2.5 is already UB1, so ITA climbs with
    // divider 1.0 until k x 1.0 x 1 reaches 6: ITA 6, 0x08 = 0, step
    // 7 x 1355 / 6 = 1580 = 0x062C. Fast feed 833 / 6 = 138 = 0x8A. Rows
    // +-8: 16 extra lines, 1216 x 7202 = 8,757,632 bytes. Pause 512 - 7 - 217
    // = 288 KB -> 144 = 0x90.
    c.push_back({"colour 600",
                 false,
                 0,
                 3,
                 chipdrv::kImageColor,
                 600,
                 {{0x08, 0},
                  {0x09, 0x18},
                  {0x19, 6},
                  {0x46, 0x06},
                  {0x47, 0x2C},
                  {0x48, 0x00},
                  {0x49, 0x8A},
                  {0x4E, 0x90},
                  {0x52, 0x15},
                  {0x53, 0x2C}},
                 24,
                 2400,
                 1200,
                 600,
                 600,
                 0,
                 2400,
                 7202,
                 1216,
                 8757632,
                 600,
                 1.0,
                 6});
    // Colour 150 dpi. HDiv 4 -> 0x09 = 0x1C. n = 600, BPL 1802. Step 338
    // (0x0152); DPD = 5420 - 78,416 mod 5420 = 5420 - 2536 = 2884 = 0x0B44.
    // LB2 = ceil(4.93) / 2 = 2.5 = UB1: divider 2.5 (0x08 = 3); 2.5 x 4 >= 6,
    // ITA stays 0 and the step stays. Fast feed 48e6 / (600 x 3 x 2.5 x 32) =
    // 333 = 0x014D. Rows +-2: 4 extra, 304 x 1802 = 547,808 bytes. Pause 512
    // - 1 - 217 = 294 KB -> 147 = 0x93.
    c.push_back({"colour 150",
                 false,
                 0,
                 3,
                 chipdrv::kImageColor,
                 150,
                 {{0x08, 3},
                  {0x09, 0x1C},
                  {0x46, 0x01},
                  {0x47, 0x52},
                  {0x48, 0x01},
                  {0x49, 0x4D},
                  {0x4E, 0x93},
                  {0x52, 0x0B},
                  {0x53, 0x44}},
                 24,
                 600,
                 300,
                 150,
                 150,
                 0,
                 600,
                 1802,
                 304,
                 547808,
                 150,
                 2.5,
                 0});
    // Colour 75 dpi: the motor cannot go slow enough. HDiv 8 -> 0x09 = 0x1E.
    // n = 300, BPL 902. Step 169 gives LB2 = ceil(9.86) / 2 = 5.0 > UB1 2.5:
    // divider 2.5 (0x08 = 3), step 48e6 / (3 x 600 x 2.5 x 32) = 333 =
    // 0x014D, actual Y = 600 x 333 x 4 / 5420 = 147; DPD again: 5420 -
    // 77,256 mod 5420 = 5420 - 1376 = 4044 = 0x0FCC. Fast feed 333. Lines
    // ceil(150 x 147 / 75) = 294; rows -8 x 147 / 600 = -1.96, ceil(3.92) =
    // 4 extra: 298 x 902 = 268,796 bytes. Pause min(295, 262) = 262 KB ->
    // 131 = 0x83. The image keeps its 150 lines at 75 dpi.
    c.push_back({"colour 75",
                 false,
                 0,
                 3,
                 chipdrv::kImageColor,
                 75,
                 {{0x08, 3},
                  {0x09, 0x1E},
                  {0x46, 0x01},
                  {0x47, 0x4D},
                  {0x48, 0x01},
                  {0x49, 0x4D},
                  {0x4E, 0x83},
                  {0x52, 0x0F},
                  {0x53, 0xCC}},
                 24,
                 300,
                 150,
                 75,
                 75,
                 0,
                 300,
                 902,
                 298,
                 268796,
                 147,
                 2.5,
                 0});
    // Gray 300 dpi (green), state 3. 0x09 = 0x1A; one channel: 0x26 = 4 |
    // green << 3 = 0x0C, layout 1. n = 1200, PPL = BPL = 1200, BPL 1202.
    // A gray start inside a scan start comes 10 optical lines early, and
    // the green row trails the carriage's row by 8 (separation -8 at 300
    // dpi: d = floor(600 x 4 / 300) = 8 steps): STS = 1020 - 10 + 8 = 1018 =
    // 0x03FA. Step 677, DPD 116 as for colour. LB2 =
    // ceil(96e6 / (600 x 677 x 32)) / 2 = ceil(7.39) / 2 = 4.0 = LB1; link
    // 1.5: divider 4.0 (0x08 = 6); 4 x 2 >= 6, ITA 0. Fast feed 48e6 / (600
    // x 4 x 32) = 625 = 0x0271. No row offsets: 600 x 1202 = 721,200 bytes;
    // pause 294 KB -> 0x93.
    c.push_back({"gray 300",
                 false,
                 0,
                 3,
                 chipdrv::kImageGray,
                 300,
                 {{0x08, 6},
                  {0x09, 0x1A},
                  {0x26, 0x0C},
                  {0x46, 0x02},
                  {0x47, 0xA5},
                  {0x48, 0x02},
                  {0x49, 0x71},
                  {0x4A, 0x03},
                  {0x4B, 0xFA},
                  {0x4E, 0x93},
                  {0x53, 116}},
                 8,
                 1200,
                 600,
                 300,
                 300,
                 256,
                 1200,
                 1202,
                 600,
                 721200,
                 300,
                 4.0,
                 0});
    // Line art 200 dpi, outside a scan start (state 0). HDiv 3 -> code 3,
    // 1-bit samples leave 0x09 bits 4..3 clear: 0x09 = 0x03. 0x26 = 0x0C.
    // n = 800: BPL = (800 >> 4) x 2 = 100, PPL 800; BPL 102. STS 1020 + 8
    // for the green row (d = floor(600 x 2.67 / 200) = 8) = 1028. Step
    // 5420 x 200 / 2400 = 451 = 0x01C3; DPD = 5420 - 104,632 mod 5420 =
    // 5420 - 1652 = 3768 = 0x0EB8. LB1 4.0 (HDiv 3 > 2: low-resolution
    // minimum, also 4 ms); LB2 = ceil(11.09) / 2 = 6.0 (0x08 = 10); 6 x 3 >=
    // 6. Fast feed 48e6 / (600 x 6 x 32) = 416 = 0x01A0. 400 x 102 = 40,800
    // bytes: the pause limit is the whole scan, 39 KB -> 39 x 512 / 1024 =
    // 19 = 0x13.
    c.push_back({"line art 200",
                 false,
                 0,
                 0,
                 chipdrv::kImageLineArt,
                 200,
                 {{0x08, 10},
                  {0x09, 0x03},
                  {0x26, 0x0C},
                  {0x46, 0x01},
                  {0x47, 0xC3},
                  {0x48, 0x01},
                  {0x49, 0xA0},
                  {0x4A, 0x04},
                  {0x4B, 0x04},
                  {0x4E, 0x13},
                  {0x52, 0x0E},
                  {0x53, 0xB8}},
                 1,
                 800,
                 400,
                 200,
                 200,
                 2,
                 800,
                 102,
                 400,
                 40800,
                 200,
                 6.0,
                 0});
    // LM9832, 14-bit colour 600 dpi (output depth 1). 0x09 = 0x18 | 0x20 =
    // 0x38. n = 2400: BPL 6 x 2400 + 2 = 14402. The LM9832 counts 0x50
    // whole and reads both 0x51 fields of all ones as 8: 40 + 32 + 16 = 88;
    // 88 x 1355 x 4 is a multiple of 5420, DPD = 5420. Clock as for 8-bit
    // colour 600: divider 1.0, ITA 6, step 1580. 1216 x 14402 = 17,512,832
    // bytes; pause 512 - 14 - 217 = 281 KB -> 140 = 0x8C.
    c.push_back({"LM9832 14-bit colour 600",
                 true,
                 1,
                 3,
                 chipdrv::kImageColor,
                 600,
                 {{0x08, 0},
                  {0x09, 0x38},
                  {0x19, 6},
                  {0x46, 0x06},
                  {0x47, 0x2C},
                  {0x48, 0x00},
                  {0x49, 0x8A},
                  {0x4E, 0x8C},
                  {0x52, 0x15},
                  {0x53, 0x2C}},
                 42,
                 2400,
                 1200,
                 600,
                 600,
                 0,
                 2400,
                 14402,
                 1216,
                 17512832,
                 600,
                 1.0,
                 6});
    return c;
}

using ScanGoldenTest = ScanComputeTest;

TEST_F(ScanGoldenTest, ShippedModelsGiveTheWorkedOutImageAndHeader) {
    for (const Golden& g : Cases()) {
        SCOPED_TRACE(g.name);
        chipdrv::CLM9831& d =
            g.lm9832 ? static_cast<chipdrv::CLM9831&>(Shipped<chipdrv::CLM9832>("M50C.ini"))
                     : Shipped("M40C.ini");
        d.SetImageOutDepth(g.outDepth);
        DriverTestAccess::SetScanState(d, g.scanState);
        auto expected = Shadow();
        // Every computed scan: window, start, memory configuration, sensor
        // timing of its layout; the rest as the case says.
        reg::Put16(expected.data(), reg::kDps, 400);
        reg::Put16(expected.data(), reg::kDpe, 2800);
        reg::Put16(expected.data(), reg::kStartOfScan, 1020);
        expected[reg::kMemoryConfig] = 0x21;
        for (const auto& t : g.type == chipdrv::kImageColor ? kPixelRateTiming : kLineRateTiming)
            expected[t.reg] = t.value;
        // The set-up image carries the model's line-rate transfer-gate
        // bits; a scan's own colour mode replaces them.
        expected[reg::kColorMode] &=
            uint8_t(~(reg::kLineRateRed | reg::kLineRateGreen | reg::kLineRateBlue));
        for (const auto& v : g.changes)
            expected[v.reg] = v.value;

        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(Request(g.type, g.dpi, {0.5f, 1.0f, 4.5f, 3.0f}), &dib, 0), 1);
        for (int r = 0; r < 128; ++r)
            EXPECT_EQ(+d.GetRegisterShadow()[r], +expected[r]) << "register 0x" << std::hex << r;
        EXPECT_TRUE(chip.frames.empty()) << "a computation sends nothing to the chip";

        const imgtk::BITMAPINFOHEADER* bi = dib.GetInfoHeader();
        ASSERT_NE(bi, nullptr);
        EXPECT_EQ(bi->biSize, 40u);
        EXPECT_EQ(bi->biBitCount, g.bits);
        EXPECT_EQ(bi->biWidth, g.width);
        EXPECT_EQ(bi->biHeight, g.height);
        EXPECT_EQ(bi->biXPelsPerMeter, imgtk::CDib::DpiToPpm(g.xDpi));
        EXPECT_EQ(bi->biYPelsPerMeter, imgtk::CDib::DpiToPpm(g.yDpi));
        EXPECT_EQ(bi->biClrUsed, g.colours);
        const uint32_t bpl = imgtk::CDib::DataBytes(g.bits, g.width);
        EXPECT_EQ(bi->biSizeImage, uint32_t(g.height) * ((bpl + 3) / 4 * 4));
        EXPECT_EQ(d.UnpaddedBPL(), bpl);
        EXPECT_EQ(d.CurrentPlan().nDesiredBPL, bpl);

        EXPECT_EQ(d.CurrentPlan().nScanPPL, g.scanPPL);
        EXPECT_EQ(d.CurrentPlan().nScanBPL, g.scanBPL);
        EXPECT_EQ(d.CurrentPlan().nScanLines, g.scanLines);
        EXPECT_EQ(d.CurrentPlan().dwTotalBytes, g.totalBytes);
        EXPECT_EQ(d.CurrentPlan().nYResActual, g.yActual);
        EXPECT_EQ(d.CurrentPlan().dMclkDiv, g.mclk);
        EXPECT_EQ(d.CurrentPlan().nITA, g.ita);
        EXPECT_EQ(d.CurrentPlan().nXferRate, 1000000u);
    }
}

} // namespace
} // namespace chiptest
