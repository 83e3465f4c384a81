// Edge cases of the scan computation: the resolution ladder, areas,
// depths, the window on the sensor, line offsets, step sizes, the memory
// configuration, the pipeline delay of both chips, the line length of the
// sensor register combinations, the transfer rate and absurd requests.
#include "chipdrv/ScanComputeSupport.h"
#include "hwapi/ScanRequestOps.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

constexpr Area kSmall{0.5f, 1.0f, 4.5f, 3.0f};

class ScanEdgeTest : public ScanComputeTest {
protected:
    // The shipped M40C settings with some lines replaced, as "model.ini".
    chipdrv::CLM9831& Model(std::vector<std::pair<std::string, std::string>> edits = {}) {
        std::string text = ReadText(std::string(SCANKIT_BUILD_LIB_DIR) + "/M40C.ini");
        for (const auto& [from, to] : edits) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
        }
        WriteIni("model.ini", text);
        return Ready("model.ini");
    }
};

TEST_F(ScanEdgeTest, ResolutionLadder) {
    struct Case {
        int16_t requested, yOverride;
        const char* h50;
        uint16_t x, y;
    };
    const Case cases[] = {
        {60, -1, "CanH50=1", 75, 75},
        {50, -1, "CanH50=1", 50, 50},
        {50, -1, "CanH50=0", 75, 50},
        {1250, -1, "CanH50=1", 600, 1200},
        {5000, -1, "CanH50=1", 600, 2400},
        {100, 300, "CanH50=1", 100, 300},
        {401, -1, "CanH50=1", 600, 600},
        {-7, -1, "CanH50=1", 50, 50},
        // An override from outside never drives the motor beyond 2400 dpi.
        {300, 32767, "CanH50=1", 300, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        auto& d = Model({{"CanH50=1", c.h50}});
        d.SetYResolution(c.yOverride);
        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(Request(chipdrv::kImageColor, c.requested, kSmall), &dib, 0), 1);
        EXPECT_EQ(d.CurrentPlan().LastParam.wXRes, c.x);
        EXPECT_EQ(d.CurrentPlan().LastParam.wYRes, c.y);
        EXPECT_EQ(d.CurrentPlan().nYResDesired, c.y);
        EXPECT_EQ(dib.GetWidth(), static_cast<int32_t>(4.0 * c.x));
    }
}

TEST_F(ScanEdgeTest, DepthsAndAreas) {
    struct Case {
        const char* name;
        bool lm9832;
        int32_t outDepth;
        int16_t type;
        int32_t calibration;
        Area area;
        uint16_t bits;
        uint32_t colours, width;
    };
    const Case cases[] = {
        {"right left of left",
         false,
         0,
         chipdrv::kImageColor,
         0,
         {4.0f, 1.0f, 3.0f, 2.0f},
         24,
         0,
         0},
        {"line art for calibration", false, 0, chipdrv::kImageLineArt, 1, kSmall, 8, 256, 1200},
        {"line art", false, 0, chipdrv::kImageLineArt, 0, kSmall, 1, 2, 1200},
        {"halftone scans colour", false, 0, chipdrv::kImageHalftone, 0, kSmall, 24, 0, 1200},
        {"9832 gray 14", true, 1, chipdrv::kImageGray, 0, kSmall, 14, 256, 1200},
        {"9832 colour 42", true, 1, chipdrv::kImageColor, 0, kSmall, 42, 0, 1200},
        {"9832 depth 2", true, 2, chipdrv::kImageColor, 0, kSmall, 42, 0, 1200},
        {"9832 depth 0", true, 0, chipdrv::kImageGray, 0, kSmall, 8, 256, 1200},
        // Not a depth the interfaces pass: scanned as 8-bit samples.
        {"9832 depth 7", true, 7, chipdrv::kImageColor, 0, kSmall, 24, 0, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chipdrv::CLM9831& d =
            c.lm9832 ? static_cast<chipdrv::CLM9831&>(Shipped<chipdrv::CLM9832>("M50C.ini"))
                     : Shipped("M40C.ini");
        d.SetImageOutDepth(c.outDepth);
        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(Request(c.type, 300, c.area), &dib, c.calibration), 1);
        ASSERT_NE(dib.GetInfoHeader(), nullptr);
        EXPECT_EQ(dib.GetNBit(), c.bits);
        EXPECT_EQ(dib.GetClrUsed(), c.colours);
        EXPECT_EQ(static_cast<uint32_t>(dib.GetWidth()), c.width);
        EXPECT_EQ(d.CurrentPlan().nDesiredPPL, c.width);
        const bool sixteen = c.bits == 14 || c.bits == 42;
        EXPECT_EQ((d.GetRegisterShadow()[reg::kDataMode] & reg::kDataMode16Bit) != 0, sixteen);
    }
}

TEST_F(ScanEdgeTest, WindowOnTheSensor) {
    struct Case {
        const char* name;
        int16_t type, dpi;
        Area area;
        uint16_t dps, dpe;
        uint32_t ppl, bpl;
    };
    const Case cases[] = {
        // 8.0 .. 9.0 in at 600 ends at the glass's right edge, 8.5 in
        // (optical pixel 100 + 5100).
        {"clamped to the glass",
         chipdrv::kImageColor,
         600,
         {8.0f, 0.0f, 9.0f, 1.0f},
         4900,
         5200,
         300,
         902},
        // 1275 pixels at 150 dpi: an odd count gives 1274 whole pixels of an
        // even byte count; one more hardware pixel (4 optical) gives 1276.
        {"odd colour count",
         chipdrv::kImageColor,
         150,
         {0.0f, 0.0f, 8.5f, 1.0f},
         100,
         5204,
         1276,
         3830},
        // 301 gray pixels round down to 300 16-bit words; 302 reach it. (Half
        // a pixel more so that the single-precision edge truncates to 301.)
        {"odd gray count",
         chipdrv::kImageGray,
         300,
         {0.0f, 0.0f, 301.5f / 300, 1.0f},
         100,
         704,
         302,
         304},
        // 17 one-bit pixels need two 16-bit words of samples: 32 pixels.
        {"line art count",
         chipdrv::kImageLineArt,
         200,
         {0.0f, 0.0f, 0.085f, 1.0f},
         100,
         196,
         32,
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& d = Shipped("M40C.ini");
        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(Request(c.type, c.dpi, c.area), &dib, 0), 1);
        EXPECT_EQ(Reg16(d, reg::kDps), c.dps);
        EXPECT_EQ(Reg16(d, reg::kDpe), c.dpe);
        EXPECT_EQ(d.CurrentPlan().nScanPPL, c.ppl);
        EXPECT_EQ(d.CurrentPlan().nScanBPL, c.bpl);
        EXPECT_GE(d.CurrentPlan().nScanPPL, d.CurrentPlan().nDesiredPPL);
    }

    // Settings whose glass reaches past the sensor's end (9.0 in): 8.0 ..
    // 9.0 in at 600, 4900 .. 5500, lies beyond 5410 - 20 and moves left by
    // 110, keeping its 600 pixels.
    auto& d = Model({{"Image_Pixel_Width=5100", "Image_Pixel_Width=5400"}});
    imgtk::CDib dib;
    ASSERT_EQ(d.CalcScanInfo(Request(chipdrv::kImageColor, 600, {8.0f, 0.0f, 9.0f, 1.0f}), &dib, 0),
              1);
    EXPECT_EQ(Reg16(d, reg::kDps), 4790);
    EXPECT_EQ(Reg16(d, reg::kDpe), 5390);
    EXPECT_EQ(d.CurrentPlan().nScanPPL, 600u);
    EXPECT_EQ(d.CurrentPlan().nScanBPL, 1802u);
}

TEST_F(ScanEdgeTest, ColourRowOffsets) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;
        int16_t type, dpi;
        int32_t state;
        double red, blue;
        uint32_t extra;
    };
    const double third = 1.0 / 3.0;
    const std::vector<Case> cases = {
        {"300 dpi in a scan", {}, chipdrv::kImageColor, 300, 3, 4.0, -4.0, 8},
        {"outside a scan", {}, chipdrv::kImageColor, 300, 0, 0.0, 0.0, 0},
        {"gray", {}, chipdrv::kImageGray, 300, 3, 0.0, 0.0, 0},
        {"600 dpi", {}, chipdrv::kImageColor, 600, 3, 8.0, -8.0, 16},
        // Line-rate colour samples the colours a third of a line apart.
        {"line rate",
         {{"Color_Mode=0", "Color_Mode=1"}},
         chipdrv::kImageColor,
         300,
         3,
         4.0 + third,
         -4.0 - third,
         9},
        // Rows without separation need no correction (and give no NaN).
        {"line rate, no separation",
         {{"Color_Mode=0", "Color_Mode=1"}, {"Line_Separation=-8", "Line_Separation=0"}},
         chipdrv::kImageColor,
         300,
         3,
         0.0,
         0.0,
         0},
        {"measured hundredths at 600",
         {{"Color_Mode=0", "Color_Mode=1"},
          {"Line_Rate_1/3_Difference=Yes",
           "Line_Rate_1/3_Difference=No\n600LineDiff_R=25\n600LineDiff_B=-50"}},
         chipdrv::kImageColor,
         600,
         3,
         8.25,
         -8.5,
         17},
        {"no hundredths below 600",
         {{"Color_Mode=0", "Color_Mode=1"},
          {"Line_Rate_1/3_Difference=Yes",
           "Line_Rate_1/3_Difference=No\n600LineDiff_R=25\n600LineDiff_B=-50"}},
         chipdrv::kImageColor,
         300,
         3,
         4.0,
         -4.0,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& d = Model(c.edits);
        DriverTestAccess::SetScanState(d, c.state);
        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(Request(c.type, c.dpi, kSmall), &dib, 0), 1);
        EXPECT_NEAR(d.CurrentPlan().dLineOffset[0], c.red, 1e-9);
        EXPECT_EQ(d.CurrentPlan().dLineOffset[1], 0.0);
        EXPECT_NEAR(d.CurrentPlan().dLineOffset[2], c.blue, 1e-9);
        EXPECT_EQ(d.CurrentPlan().nScanLines, d.CurrentPlan().nDesiredLines + c.extra);
        EXPECT_EQ(d.CurrentPlan().dwTotalBytes,
                  d.CurrentPlan().nScanLines * d.CurrentPlan().nScanBPL);
    }
}

TEST_F(ScanEdgeTest, StepSizeMemoryAndPauseLimit) {
    auto& d = Shipped("M40C.ini");
    // A line shorter than the motor's shortest step still steps at 2.
    chipdrv::ScanPlan shortLine = d.CurrentPlan();
    shortLine.nLineLength = 1;
    shortLine.nChannels = 1;
    shortLine.nITA = 0;
    d.ApplyPlan(shortLine);
    EXPECT_EQ(d.ComputeStepSize(50), 2);
    EXPECT_EQ(Reg16(d, reg::kStepSize), 2);
    shortLine.nITA = 3;
    d.ApplyPlan(shortLine);
    EXPECT_EQ(d.ComputeStepSize(50), 2);
    uint16_t s = 2;
    d.AdjustStepSize(&s, 1);
    EXPECT_EQ(s, 4);
    d.AdjustStepSize(&s, 0);
    EXPECT_EQ(s, 4);

    struct Ram {
        const char* size;
        uint8_t config;
        uint8_t pause;
    };
    // Colour 300 of the small area: 3602 bytes a line, 2,190,016 bytes in
    // all at state 0 (600 lines: 2,161,200). 2048 KB: 2048 - 3 - 217 = 1828
    // KB -> 1828 x 512 / 4096 = 228. 512 KB: 292 -> 146. 128 KB leaves
    // nothing after the chip's own share: the smallest limit, 2 KB -> 4.
    const Ram rams[] = {
        {"RAM_Size=2048", 0x61, 228}, {"RAM_Size=512", 0x21, 146}, {"RAM_Size=128", 0x21, 4}};
    for (const Ram& r : rams) {
        SCOPED_TRACE(r.size);
        auto& m = Model({{"RAM_Size=512", r.size}});
        imgtk::CDib dib;
        ASSERT_EQ(m.CalcScanInfo(Request(chipdrv::kImageColor, 300, kSmall), &dib, 0), 1);
        EXPECT_EQ(+m.GetRegisterShadow()[reg::kMemoryConfig], +r.config);
        EXPECT_EQ(+m.GetRegisterShadow()[reg::kPauseLimit], +r.pause);
    }
}

TEST_F(ScanEdgeTest, PipelineDelayOfBothChips) {
    struct Case {
        bool lm9832;
        uint8_t r50, r51;
        uint16_t ll;
        uint32_t channels;
        uint16_t step;
        int32_t dpd;
        uint8_t r51After;
    };
    const Case cases[] = {
        // LM9831: (40 & 63) + 3 x 4 + 3 x 2 = 58; 58 x 677 x 4 = 157,064,
        // mod 5420 = 5304: 116.
        {false, 40, 0xF4, 5420, 1, 677, 116, 0xF4},
        // Only the low six bits of 0x50 count: 0x68 -> 40, same delay.
        {false, 0x68, 0xF4, 5420, 1, 677, 116, 0xF4},
        // Three channels: 16,260 - 157,064 mod 16,260 = 16,260 - 10,724.
        {false, 40, 0xF4, 5420, 3, 677, 5536, 0xF4},
        // A delay beyond 16 bits: 0x51 = 0x14: 40 + 4 + 0 = 44; LL x 3 =
        // 90,000; 44 x 2 x 4 = 352 -> 89,648 = 0x1_5E30.
        {false, 40, 0x14, 30000, 3, 2, 89648, 0x15},
        // No line, no delay.
        {false, 40, 0xF4, 0, 1, 677, 0, 0xF4},
        // LM9832: the whole 0x50, fields of all ones count 8: 40 + 32 + 16 =
        // 88; 88 x 677 x 4 = 238,304, mod 5420 = 5244: 176.
        {true, 40, 0xF4, 5420, 1, 677, 176, 0xF4},
        // 0x51 = 0x64 (< 192): k = 2, m = 1: 0x68 = 104 + 8 + 2 = 114; 114 x
        // 677 x 4 = 308,712, mod 5420 = 5192: 228.
        {true, 0x68, 0x64, 5420, 1, 677, 228, 0x64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lm9832 << " " << +c.r50 << " " << +c.r51);
        chipdrv::CLM9831& d =
            c.lm9832 ? static_cast<chipdrv::CLM9831&>(Make<chipdrv::CLM9832>()) : Make();
        d.GetRegisterShadow()[reg::kReverseSteps] = c.r50;
        d.GetRegisterShadow()[reg::kAcceleration] = c.r51;
        reg::Put16(d.GetRegisterShadow(), reg::kStepSize, c.step);
        chipdrv::ScanPlan plan = d.CurrentPlan();
        plan.nLineLength = c.ll;
        plan.nChannels = c.channels;
        d.ApplyPlan(plan);
        EXPECT_EQ(d.ComputeDPD(), c.dpd);
        EXPECT_EQ(+d.GetRegisterShadow()[reg::kAcceleration], +c.r51After);
        EXPECT_EQ(d.GetRegisterShadow()[reg::kDpdMiddle], static_cast<uint8_t>(c.dpd >> 8));
        EXPECT_EQ(d.GetRegisterShadow()[reg::kDpdLow], static_cast<uint8_t>(c.dpd));
    }
}

TEST_F(ScanEdgeTest, LineLengthOfRegisterCombinations) {
    struct Case {
        const char* name;
        uint8_t r0a, r0b, r0d, r0e, ita, r26;
        uint16_t ll;
    };
    // Total pixels 5410 throughout.
    const Case cases[] = {
        // B 1, Q 0, D 0, F = 3 + 2 + 1 = 6: (6 + 3) + 5410 + 1.
        {"base", 0x00, 0x02, 0x27, 0x13, 0, 0x00, 5420},
        // 0x0A = 0x05: B = 1 + 2 = 3: 9 x 3 + 5411.
        {"line timing factor 3", 0x05, 0x02, 0x27, 0x13, 0, 0x00, 5438},
        // 0x0A = 0x0D: ((0x0D >> 2) & 3) + 2 = 5, taken as 6: 9 x 6 + 5411.
        {"factor 5 is 6", 0x0D, 0x02, 0x27, 0x13, 0, 0x00, 5465},
        // Double TR: F = 6 x 2 = 12: (12 - 1 + 3) + 5410 + 1.
        {"double TR", 0x00, 0x02, 0xA7, 0x13, 0, 0x00, 5425},
        // Q = 2 (0x0B bit 4): F 3, no +1: (3 + 3) + 5410.
        {"TR mode 2", 0x00, 0x12, 0x27, 0x13, 0, 0x00, 5416},
        // Q = 1 (bit 3): F 1: 4 + 5410.
        {"TR mode 1", 0x00, 0x0A, 0x27, 0x13, 0, 0x00, 5414},
        // ITA 2, pixel-rate: F = 6 + 1 = 7, M = 1, O = (1 + 24 x 5417 + 35) /
        // 48 + 1 = 2710, R = (48 x 2710 - 24) mod 24 = 0: 7 + 5410 + 2710 + 4
        // + 1.
        {"ITA 2 pixel rate", 0x00, 0x02, 0x27, 0x13, 2, 0x00, 8132},
        // ITA 2, one channel: O = (1 + 8 x 5417 + 11) / 16 + 1 = 2710, R =
        // (16 x 2710 - 8) mod 8 = 0: 7 + 5410 + 2710 + 4 + 1 - the same line
        // as pixel-rate colour, ITA 2 makes the line (ITA + 1) / ITA longer.
        {"ITA 2 one channel", 0x00, 0x02, 0x27, 0x13, 2, 0x0C, 8132},
        // ITA 3, pixel-rate: M = 2, O = (2 + 130,008 + 35) / 72 + 1 = 1807,
        // R = (72 x 1807 - 25) mod 24 = 130,079 mod 24 = 23: 7 + 5410 + 1807
        // + 4.
        {"ITA 3 pixel rate", 0x00, 0x02, 0x27, 0x13, 3, 0x00, 7228},
        // Double TR with ITA: F = 12 + 0 = 12; ITA 1, one channel: M = 1, O =
        // (1 + 8 x 5422 + 11) / 8 + 1 = 5424, R = (8 x 5424 - 8) mod 8 = 0:
        // 12 + 5410 + 5424 + 4 + 1.
        {"double TR ITA 1", 0x00, 0x02, 0xA7, 0x13, 1, 0x04, 10851},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& d = Make();
        d.GetRegisterShadow()[reg::kLineTiming] = c.r0a;
        d.GetRegisterShadow()[reg::kSensorConfig] = c.r0b;
        d.GetRegisterShadow()[reg::kSensorEnable] = c.r0d;
        d.GetRegisterShadow()[reg::kTrPulse] = c.r0e;
        d.GetRegisterShadow()[reg::kIta] = c.ita;
        d.GetRegisterShadow()[reg::kColorMode] = c.r26;
        EXPECT_EQ(d.ComputeLineLength(), c.ll);
        EXPECT_EQ(d.CurrentPlan().nLineLength, c.ll);
    }
}

TEST_F(ScanEdgeTest, DividerChoice) {
    auto& d = Make();
    // Divider 1.5 at HDiv 2 gives 3 < 6: up by 0.5 to UB 2.5, then ITA 2
    // with the lower bound.
    double div = 1.5;
    uint8_t ita = 0;
    d.AdjustMdivAndITA(&div, &ita, 2.0, 2.5, 1.5);
    EXPECT_EQ(div, 1.5);
    EXPECT_EQ(ita, 2);
    EXPECT_EQ(d.GetRegisterShadow()[reg::kMclkDivider], 1);
    EXPECT_EQ(d.GetRegisterShadow()[reg::kIta], 2);
    // 2.5 x 2 = 5: raising to 3.0 reaches 6 without ITA.
    div = 2.5;
    ita = 0;
    d.AdjustMdivAndITA(&div, &ita, 2.0, 4.0, 1.0);
    EXPECT_EQ(div, 3.0);
    EXPECT_EQ(ita, 0);
    // A configured ITA keeps the line time: (a + 1) x div must stay.
    div = 2.0;
    ita = 1;
    d.AdjustMdivAndITA(&div, &ita, 4.0, 4.0, 2.0);
    EXPECT_EQ(div, 2.0);
    EXPECT_EQ(ita, 1);
    // A lower bound of 0 can never satisfy the sensor: the loop stops at
    // the register's largest ITA instead of running on.
    div = 1.0;
    ita = 0;
    d.AdjustMdivAndITA(&div, &ita, 1.0, 1.0, 0.0);
    EXPECT_EQ(ita, 127);
}

TEST_F(ScanEdgeTest, TransferRateConfiguredOrFailedMeasurement) {
    // A positive rate is used as it is.
    auto& d = Shipped("M40C.ini");
    imgtk::CDib dib;
    ASSERT_EQ(d.CalcScanInfo(Request(chipdrv::kImageColor, 300, kSmall), &dib, 0), 1);
    EXPECT_EQ(d.CurrentPlan().nXferRate, 1000000u);
    EXPECT_TRUE(chip.frames.empty());

    // A negative rate -r measures; a chip that answers nothing gives r and
    // one failure line, and the motor setting of the scan survives.
    auto& m = Model({{"USB_TransferRate=1000000", "USB_TransferRate=-250000"}});
    DriverTestAccess::EnableLog(m);
    chip.failAll = true;
    const uint8_t motor = m.GetRegisterShadow()[reg::kMotorControl];
    ASSERT_EQ(m.CalcScanInfo(Request(chipdrv::kImageColor, 300, kSmall), &dib, 0), 1);
    EXPECT_EQ(m.CurrentPlan().nXferRate, 250000u);
    EXPECT_EQ(m.GetRegisterShadow()[reg::kMotorControl], motor);
    const std::string log = ReadText(State("LM9831Log.txt"));
    size_t failures = 0;
    for (size_t at = log.find("ComputeTransferRate(), "); at != std::string::npos;
         at = log.find("ComputeTransferRate(), ", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u);
    EXPECT_NE(log.find("CLM9831::ComputeTransferRate(), scanner is not ready!"), std::string::npos);
}

// Requests no front end should send: NaN and infinite edges, windows off
// the glass, reversed, huge or tiny, resolutions and image types outside
// their ranges.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
struct AbsurdRequest {
    const char* name;
    int16_t type, dpi;
    Area area;
};
const AbsurdRequest kAbsurdRequests[] = {
    {"NaN edges", chipdrv::kImageColor, 300, {kNan, kNan, kNan, kNan}},
    {"NaN left", chipdrv::kImageColor, 300, {kNan, 1.0f, 2.0f, 2.0f}},
    {"NaN top", chipdrv::kImageGray, 300, {1.0f, kNan, 2.0f, 2.0f}},
    {"all +inf", chipdrv::kImageColor, 300, {kInf, kInf, kInf, kInf}},
    {"all -inf", chipdrv::kImageColor, 300, {-kInf, -kInf, -kInf, -kInf}},
    {"infinite area", chipdrv::kImageColor, 600, {-kInf, -kInf, kInf, kInf}},
    {"infinite area reversed", chipdrv::kImageColor, 600, {kInf, kInf, -kInf, -kInf}},
    {"top at 50 in", chipdrv::kImageColor, 300, {0.0f, 50.0f, 1.0f, 51.0f}},
    {"x from 20 to 30 in", chipdrv::kImageColor, 600, {20.0f, 0.0f, 30.0f, 1.0f}},
    {"x from -10 to -5 in", chipdrv::kImageColor, 300, {-10.0f, 0.0f, -5.0f, 1.0f}},
    {"y from -10 to -5 in", chipdrv::kImageColor, 300, {0.0f, -10.0f, 1.0f, -5.0f}},
    {"huge area", chipdrv::kImageGray, 32767, {-1e30f, -1e30f, 1e30f, 1e30f}},
    {"far off the bed", chipdrv::kImageLineArt, -32768, {1e6f, 1e6f, 1e6f + 1, 1e6f + 1}},
    {"denormal edges", chipdrv::kImageColor, 300, {1e-40f, 1e-40f, 2e-40f, 2e-40f}},
    {"mirrored", chipdrv::kImageColor, 300, {8.0f, 5.0f, -8.0f, -5.0f}},
    {"just past the glass", chipdrv::kImageColor, 600, {0.0f, 0.0f, 8.5001f, 11.7001f}},
    {"at the right edge", chipdrv::kImageColor, 300, {8.5f, 0.0f, 9.0f, 1.0f}},
    {"past the bottom", chipdrv::kImageGray, 300, {1.0f, 11.7f, 2.0f, 13.0f}},
    {"own start, endless", chipdrv::kImageColor, 300, {0.0f, -0.5f, 8.5f, 1e9f}},
    {"own start far back", chipdrv::kImageGray, 300, {0.0f, -1e9f, 1.0f, 1.0f}},
    {"whole bed 14 bit", chipdrv::kImageColor, 2400, {0.0f, -1.0f, 8.5f, 11.7f}},
    {"2400 dpi whole bed", chipdrv::kImageColor, 2400, {0.0f, 0.0f, 8.5f, 11.7f}},
    {"resolution 0", chipdrv::kImageColor, 0, {0.0f, 0.0f, 8.5f, 11.7f}},
    {"resolution -1", chipdrv::kImageGray, -1, {-1.0f, -1.0f, 9.0f, 12.0f}},
    {"image type 99", 99, 300, {-1.0f, 0.0f, 20.0f, 1.0f}},
    {"image type -1", -1, 300, {0.0f, 0.0f, 100.0f, 100.0f}},
    {"line art 50 dpi wide", chipdrv::kImageLineArt, 50, {-1.0f, 0.0f, 100.0f, 0.5f}},
    {"gray 1200 over the edge", chipdrv::kImageGray, 1200, {7.9f, 0.0f, 8.6f, 0.1f}},
    {"colour 600 over the corner", chipdrv::kImageColor, 600, {8.49f, 11.69f, 8.51f, 11.71f}},
};

TEST_F(ScanEdgeTest, AbsurdRequestsStayBounded) {
    for (const AbsurdRequest& c : kAbsurdRequests) {
        SCOPED_TRACE(c.name);
        auto& d = Shipped<chipdrv::CLM9832>("M50C.ini");
        d.SetImageOutDepth(1);
        DriverTestAccess::SetScanState(d, 3);
        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(Request(c.type, c.dpi, c.area), &dib, 0), 1);
        // The window lies on the sensor and the counts agree.
        EXPECT_LE(Reg16(d, reg::kDps), Reg16(d, reg::kDpe));
        EXPECT_LE(Reg16(d, reg::kDpe), 5390);
        EXPECT_GE(d.CurrentPlan().nScanPPL, d.CurrentPlan().nDesiredPPL);
        EXPECT_EQ(uint64_t(d.CurrentPlan().dwTotalBytes),
                  uint64_t(d.CurrentPlan().nScanLines) * d.CurrentPlan().nScanBPL);
        EXPECT_LE(d.CurrentPlan().nDesiredLines,
                  static_cast<uint32_t>(12.7 * d.CurrentPlan().nYResDesired) + 1);
        EXPECT_GE(Reg16(d, reg::kStepSize), 2);
    }

    // Scanner information that cannot describe a scan fails cleanly.
    auto& z = Model({{"Optical_Resolution=600", "Optical_Resolution=0"}});
    imgtk::CDib dib;
    EXPECT_EQ(z.CalcScanInfo(Request(chipdrv::kImageColor, 300, kSmall), &dib, 0), 0);
    auto& r = Model({{"Motor_Steps_Per_Inch=600", "Motor_Steps_Per_Inch=0"}});
    EXPECT_EQ(r.CalcScanInfo(Request(chipdrv::kImageColor, 300, kSmall), &dib, 0), 0);
}

// Absurd requests, as they are and after the safe-request clamp, all end
// in a window on the glass: the shipped M40C's glass starts at optical
// pixel 100 and is 5100 pixels (8.5 in) wide and 11.7 in long, and starts
// 420 motor steps from home.
TEST_F(ScanEdgeTest, AbsurdRequestsEndInAWindowOnTheGlass) {
    constexpr double kGlassWidth = 8.5, kGlassLength = 11.7, kEps = 1e-6;
    constexpr int kXStart = 100, kYStart = 420, kOptical = 600;
    const auto onTheGlass = [&](chipdrv::CLM9831& d, const chipdrv::ScanRequest& q) {
        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(q, &dib, 0), 1);
        const chipdrv::ScanParam& p = d.CurrentPlan().LastParam;
        // The delivered window lies on the glass...
        EXPECT_GE(p.dLeft, 0.0);
        EXPECT_LE(p.dLeft + double(p.dwWidth) / p.wXRes, kGlassWidth + kEps);
        if (p.bFromWindow) {
            EXPECT_GE(p.dTop, 0.0);
            EXPECT_LE(p.dTop + double(p.dwLength) / p.wYRes, kGlassLength + kEps);
        } else {
            // ...or runs from the scanner's own position, within the
            // carriage's travel.
            EXPECT_EQ(p.dTop, 0.0);
            EXPECT_LE(double(p.dwLength) / p.wYRes, kGlassLength + 1.0 + kEps);
        }
        // ...and so does the sensor window, but for the few pixels the
        // count is rounded up by to whole data units; none is masked black.
        EXPECT_GE(Reg16(d, reg::kDps), kXStart);
        EXPECT_LE(Reg16(d, reg::kDps), Reg16(d, reg::kDpe));
        EXPECT_LE(Reg16(d, reg::kDpe), kXStart + kGlassWidth * kOptical + 16 * kOptical / p.wXRes);
        // A one-row scan starts later by its row's distance from the
        // carriage's row (at most two separations of 8 lines).
        EXPECT_LE(Reg16(d, reg::kStartOfScan), kYStart + kGlassLength * kOptical + 16);
        EXPECT_GE(d.CurrentPlan().nScanPPL, d.CurrentPlan().nDesiredPPL);
    };
    for (const AbsurdRequest& c : kAbsurdRequests) {
        SCOPED_TRACE(c.name);
        auto& d = Shipped("M40C.ini");
        const chipdrv::ScanRequest raw = Request(c.type, c.dpi, c.area);
        {
            SCOPED_TRACE("as requested");
            onTheGlass(d, raw);
        }

        // The safe request: finite edges in order inside the paper source's
        // window (the scanner's own start before it for a negative top), a
        // known image type.
        SH_ScanRequest safe;
        std::memcpy(&safe, &raw, sizeof safe);
        ASSERT_EQ(hwapi::ClampScanRequest(d.Caps(), safe), 1);
        const chipdrv::ScannerCaps& k = d.Caps();
        const double r = k.wXRes[0];
        const double startY = k.nYStartNeg / r - 0.2;
        for (const float e : {+safe.left, +safe.top, +safe.right, +safe.bottom})
            EXPECT_TRUE(std::isfinite(e));
        EXPECT_GE(+safe.left, float(k.wWindowLeft[0] / r));
        EXPECT_LE(+safe.left, +safe.right);
        EXPECT_LE(+safe.right, float(k.wWindowRight[0] / r));
        EXPECT_GE(+safe.top, float(std::min(startY, k.wWindowTop[0] / r)));
        EXPECT_LE(+safe.top, +safe.bottom);
        EXPECT_LE(+safe.bottom, float(k.wWindowBottom[0] / r));
        EXPECT_GE(+safe.imageType, chipdrv::kImageColor);
        EXPECT_LE(+safe.imageType, chipdrv::kImageHalftone);
        chipdrv::ScanRequest clamped;
        std::memcpy(&clamped, &safe, sizeof clamped);
        {
            SCOPED_TRACE("safe request");
            onTheGlass(d, clamped);
        }
    }
}

TEST_F(ScanEdgeTest, BytesPerLineOfTheDeliveredImage) {
    struct Case {
        int16_t type, dpi;
        float right;
        uint32_t unpadded, padded;
    };
    const Case cases[] = {
        // 1001 pixels (half a pixel more so that the single-precision edge
        // truncates to 1001).
        {chipdrv::kImageLineArt, 1001, 1001.5f / 600, 126, 128},
        {chipdrv::kImageColor, 1001, 1001.5f / 600, 3003, 3004},
        {chipdrv::kImageGray, 300, 1001.5f / 300, 1001, 1004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unpadded);
        auto& d = Shipped("M40C.ini");
        imgtk::CDib dib;
        ASSERT_EQ(d.CalcScanInfo(Request(c.type, c.dpi, {0.0f, 0.0f, c.right, 0.5f}), &dib, 0), 1);
        EXPECT_EQ(dib.GetWidth(), 1001);
        EXPECT_EQ(d.UnpaddedBPL(), c.unpadded);
        EXPECT_EQ(d.PaddedBPL(), c.padded);
        // The scan information export reports the padded count whatever the
        // request's padding field says.
        for (int32_t pad : {0, 1}) {
            SH_ScanRequest q;
            auto req = Request(c.type, c.dpi, {0.0f, 0.0f, c.right, 0.5f});
            req.bPadLines = pad;
            std::memcpy(&q, &req, sizeof q);
            uint8_t header[SH_SCAN_INFO_SIZE] = {};
            int32_t bpl = -1;
            ASSERT_EQ(hwapi::ComputeScanInfo(d, q, header, &bpl), 1);
            EXPECT_EQ(bpl, static_cast<int32_t>(c.padded));
            EXPECT_EQ(std::memcmp(header, dib.GetInfoHeader(), sizeof header), 0);
        }
    }
    EXPECT_EQ(hwapi::ScanBytesPerLine(24, 1001, false), 3003);
    EXPECT_EQ(hwapi::ScanBytesPerLine(4, 5, true), 4);
    EXPECT_EQ(hwapi::ScanBytesPerLine(7, 100, true), 0);
    EXPECT_EQ(hwapi::ScanBytesPerLine(8, -1, true), 0);
}

} // namespace
} // namespace chiptest
