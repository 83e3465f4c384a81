// The arithmetic of the calibration steps on the fake chip, whose image
// data each test writes: the ADC offset search and gain codes, the black
// levels and the shading gains, the settings they read and store.
#include "chipdrv/CalibSupport.h"
#include "platform/Registry.h"

#include <cstring>

namespace reg = chipdrv::reg;
using chipdrv::CalibrationTargets;
using platform::Registry;
using platform::RegRoot;

namespace chiptest {
namespace {

using calibtest::Entry;

TEST(WindowedMeanTest, Examples) {
    struct Case {
        const char* name;
        std::vector<uint16_t> samples;
        double k;
        bool wide;
        double expected;
    };
    const Case cases[] = {
        // m = 17.5, s = 12.99: window 4..30 keeps the three 10s.
        {"one outlier", {10, 10, 10, 40}, 1.0, false, 10.0},
        {"equal samples", {7, 7, 7, 7}, 1.0, false, 7.0},
        {"wide window keeps all", {10, 10, 10, 40}, 3.0, false, 17.5},
        // 14-bit samples: the window's top is 16383, not 255.
        {"14-bit", {1000, 1000, 1000, 4000}, 1.0, true, 1000.0},
    };
    chipdrv::CLM9831 d("none.ini");
    std::vector<uint16_t> histogram(16384);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(histogram.begin(), histogram.end(), uint16_t(0));
        double sum = 0;
        for (uint16_t v : c.samples) {
            ++histogram[v];
            sum += v;
        }
        d.GetRegisterShadow()[reg::kDataMode] = c.wide ? reg::kDataMode16Bit : 0;
        const auto [lo, hi] = std::minmax_element(c.samples.begin(), c.samples.end());
        EXPECT_DOUBLE_EQ(d.WindowedMean(sum / c.samples.size(), int16_t(*lo), int16_t(*hi),
                                        int16_t(c.samples.size()), c.k, histogram.data()),
                         c.expected);
    }
    EXPECT_EQ(d.WindowedMean(5.0, 0, 10, 4, 1.0, nullptr), 5.0);
}

// Gain codes from the white level measured at gain 0.93: with target 9600
// and factor 1/0.93 the gain needed is K = 150 / M.
TEST_F(CalibFakeTest, GainCodes) {
    const struct {
        uint8_t white;
        uint8_t code;
    } cases[] = {
        {200, 1},   // K < 1 counts as 1
        {150, 1},   // K = 1
        {75, 16},   // K = 2
        {50, 31},   // K = 3
        {25, 0x30}, // K = 6: x3 range, 2.0 there
        {15, 0x3F}, // K = 10 counts as 9
        {0, 0x3F},  // nothing measured counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.white));
        auto& d = Calibratable({{"adc_gain_target_factor", "1.0752688172043011"}});
        d.GetRegisterShadow()[reg::kPauseLimit] = 77;
        Flat(d, c.white);
        CalibrationTargets t;
        t.dwRed = t.dwGreen = t.dwBlue = 9600;
        ASSERT_EQ(d.CalibrateAdcGain(m_area.data(), 10, 0, t, 2), 1);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcGainRed + ch], +c.code);
        EXPECT_EQ(chip.regs[reg::kAdcGainBlue], c.code);
        EXPECT_EQ(+d.GetRegisterShadow()[reg::kPauseLimit], 77);
        EXPECT_NE(IniText().find("BGain=" + std::to_string(c.code)), std::string::npos);
    }
    // The brightest column sets the gain, a lone hot one too: at a gain
    // made for the others it would clip.
    auto& d = Calibratable({{"adc_gain_target_factor", "1.0752688172043011"}});
    Image(d, [](uint32_t pixel, int, uint32_t) { return pixel == 100 ? 100 : 75; });
    CalibrationTargets t;
    t.dwRed = t.dwGreen = t.dwBlue = 9600;
    ASSERT_EQ(d.CalibrateAdcGain(m_area.data(), 10, 0, t, 2), 1);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcGainGreen], 9) << "K = 150 / 100";
}

// The offset search on a noise-free black of 10 levels at offset 0x20 that
// each step down lowers by one level: ten steps bring it to 0.
TEST_F(CalibFakeTest, OffsetSearchMovesEachChannelToTheTarget) {
    auto& d = Calibratable();
    const uint16_t dps = Reg16(d, reg::kDps), dpe = Reg16(d, reg::kDpe);
    const uint8_t pause = d.GetRegisterShadow()[reg::kPauseLimit];
    FakeChip& c = chip;
    // Blue starts clipped at 0 and has to move up.
    const int base[3] = {10, 4, 0};
    Image(d, [&c, base](uint32_t, int ch, uint32_t) {
        const uint8_t v = c.regs[reg::kAdcOffsetRed + ch];
        const int down = v >= 32 ? v - 32 : -v; // sign and magnitude
        return std::max(0, base[ch] - down);
    });
    EXPECT_EQ(d.CalibrateAdcOffset(m_area.data(), 10, 0, 1), 1);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcOffsetRed], 0x20 + 10);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcOffsetGreen], 0x20 + 4);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcOffsetBlue], 1)
        << "moved up once; at 1 level it may not move down again";
    EXPECT_EQ(Scans(), 11) << "ten passes that moved, one that found nothing to do";
    // The window is put back, the offsets are stored either way.
    EXPECT_EQ(Reg16(d, reg::kDps), dps);
    EXPECT_EQ(Reg16(d, reg::kDpe), dpe);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kPauseLimit], +pause);
    EXPECT_NE(IniText().find("ROffset=42"), std::string::npos);
    EXPECT_NE(IniText().find("BOffset=1"), std::string::npos);
    // The search scanned from the sensor's first pixel.
    EXPECT_EQ(chip.WritesTo(reg::kDps).front(), 0);
}

// The second offset step: off, the lamp-on search again, or a search with
// both lamps off over the whole line followed by a warm-up wait.
TEST_F(CalibFakeTest, SecondOffsetStep) {
    FakeChip& c = chip;
    auto responsive = [&c](uint32_t, int ch, uint32_t) {
        const uint8_t v = c.regs[reg::kAdcOffsetRed + ch];
        return std::max(0, 3 - (v >= 32 ? v - 32 : -v));
    };
    auto& off = Calibratable();
    Image(off, responsive);
    EXPECT_EQ(off.CalibrateAdcOffset2(m_area.data(), 10, 0, 3), 1);
    EXPECT_EQ(Scans(), 0) << "0: switched off";

    auto& again = Calibratable({{"Line_BlackCalibration2_On", "1"}});
    Image(again, responsive);
    EXPECT_EQ(again.CalibrateAdcOffset2(m_area.data(), 10, 0, 3), 1);
    EXPECT_EQ(Scans(), 4) << "the lamp-on search: three moves and a pass without";
    EXPECT_EQ(chip.WritesTo(reg::kDps).front(), 0) << "from the sensor's first pixel";

    auto& dark = Calibratable({{"Line_BlackCalibration2_On", "-300"}});
    Image(dark, responsive);
    const uint32_t t0 = platform::Clock::TickCount();
    EXPECT_EQ(dark.CalibrateAdcOffset2(m_area.data(), 10, 0, 3), 1);
    EXPECT_GE(platform::Clock::TickCount() - t0, 300u);
    EXPECT_EQ(Scans(), 4);
    for (uint8_t v : chip.WritesTo(reg::kDps + 1))
        EXPECT_EQ(v, dark.GetRegisterShadow()[reg::kDps + 1])
            << "the scan's own window: the whole line";
    // Both lamps off in the search's register image, both on afterwards.
    EXPECT_EQ(Reg16(dark, reg::kLamp1On), reg::kLampEarliest);
    EXPECT_EQ(Reg16(dark, reg::kLamp2On), reg::kLampEarliest);
    const auto lamp2 = chip.WritesTo(reg::kLamp2On + 1);
    ASSERT_GE(lamp2.size(), 2u);
    EXPECT_EQ(lamp2.front(), reg::Low(reg::kLampLatest)) << "off for the search";
    EXPECT_EQ(lamp2.back(), reg::Low(reg::kLampEarliest)) << "on again";
    EXPECT_EQ(+dark.GetRegisterShadow()[reg::kAdcOffsetGreen], 0x20 + 3);
    EXPECT_NE(IniText().find("GOffset=35"), std::string::npos);
}

// A black the offsets cannot reach (clipped at 0, or far above it): each
// channel runs to the end of the register's range, is finished there, and
// the search converges within its passes.
TEST_F(CalibFakeTest, OffsetSearchEndsWithinItsPassesAtTheEndOfTheRange) {
    for (uint8_t black : {uint8_t(0), uint8_t(200)}) {
        SCOPED_TRACE(int(black));
        auto& d = Calibratable();
        d.GetRegisterShadow()[reg::kAdcGainRed] = 9;
        Flat(d, black);
        EXPECT_EQ(d.CalibrateAdcOffset(m_area.data(), 10, 0, 1), 1);
        EXPECT_LE(Scans(), 64);
        const uint8_t end = black ? 63 : 31;
        EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcOffsetGreen], +end);
        EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcGainRed], 0) << "step 1 clears the gains";
        EXPECT_NE(IniText().find("GOffset=" + std::to_string(end)), std::string::npos);
    }
}

// The search looks at 16 / HDiv columns, at least 5: the column means it
// writes over line 0 show how many.
TEST_F(CalibFakeTest, OffsetSearchColumns) {
    for (const auto& [dpi, columns] :
         {std::pair{150, 5u}, std::pair{300, 8u}, std::pair{600, 16u}}) {
        SCOPED_TRACE(dpi);
        auto& d = Calibratable({}, chipdrv::kImageColor, static_cast<int16_t>(dpi));
        Image(d, [](uint32_t, int, uint32_t line) { return line == 0 ? 0 : 20; });
        d.CalibrateAdcOffset(m_area.data(), 10, 0, 1);
        uint32_t written = 0;
        while (m_area[3 * written] == 18)
            ++written;
        EXPECT_EQ(written, columns);
    }
}

TEST_F(CalibFakeTest, ShadingLevels) {
    const struct {
        uint8_t white;
        uint32_t entry;
    } cases[] = {{250, 0x4000}, {125, 0x8000}, {60, 0xFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.white));
        auto& d = Calibratable();
        Flat(d, c.white);
        ASSERT_EQ(d.CalibratteShading(m_area.data(), 40, 0, CalibrationTargets{}, 5), 1);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(Entry(d.WhiteTable(ch), 0), c.entry);
            EXPECT_EQ(Entry(d.WhiteTable(ch), d.CurrentPlan().nScanPPL - 1), c.entry);
        }
        // The chip's extra word at the line's end keeps gain 1.0.
        EXPECT_EQ(Entry(d.WhiteTable(0), d.CurrentPlan().nScanPPL), 0x4000u);
        EXPECT_EQ(Entry(d.WhiteTable(1), d.CurrentPlan().nScanPPL), 0x4000u);
        EXPECT_EQ(chip.regs[reg::kMemoryConfig], reg::kMemoryConfigUserScanSmallRam);
        EXPECT_EQ(chip.memory[reg::kBankDark * 4 + 2].size(), 2u * d.CurrentPlan().nScanPPL)
            << "the dark tables are in the chip for the white scan";
    }
}

TEST_F(CalibFakeTest, ShadingLimitsAndRobustRules) {
    CalibrationTargets t;
    t.dwRed = t.dwGreen = t.dwBlue = 12800; // gain = 200 / level
    auto& d = Calibratable();
    Image(d, [](uint32_t pixel, int, uint32_t line) {
        switch (pixel) {
        case 1:
            return 25; // raw gain 8.0
        case 10:
            return line < 12 ? 100 : 200; // dust over 12 of the 20 lines
        case 20:
            return line == 5 ? 255 : 200; // one bright sample
        default:
            return 200;
        }
    });
    ASSERT_EQ(d.CalibratteShading(m_area.data(), 40, 0, t, 5), 1);
    EXPECT_EQ(Entry(d.WhiteTable(0), 0), 0x4000u);
    EXPECT_EQ(Entry(d.WhiteTable(0), 1), 0xFFFFu) << "1.0 + 5.0 at most";
    EXPECT_EQ(Entry(d.WhiteTable(0), 2), 0x4000u) << "6.0 - 5.0";
    // The 10 brightest samples kept hold two of the dust, which go.
    EXPECT_EQ(Entry(d.WhiteTable(1), 10), 0x4000u) << "dust leaves no streak";
    EXPECT_EQ(Entry(d.WhiteTable(2), 20), 0x4000u) << "the top cut drops a spike";

    // A pixel whose samples (186..194, four of each) are all darker than
    // its neighbour's flat 200 keeps five: the brightest after the top cut,
    // 194, 194, 192, 192, 192.
    auto& weak = Calibratable();
    Image(weak, [](uint32_t pixel, int, uint32_t line) {
        return pixel == 31 ? 190 + (int(line % 5) - 2) * 2 : 200;
    });
    ASSERT_EQ(weak.CalibratteShading(m_area.data(), 40, 0, t, 5), 1);
    EXPECT_EQ(Entry(weak.WhiteTable(0), 31), uint32_t(200.0 / 192.8 * 16384));

    // Switched off: no scan, gains 1.0, register 0x42 as after the step.
    auto& off = Calibratable({{"Pixel_WhiteCalibration_On", "0"}});
    Flat(off, 100);
    ASSERT_EQ(off.CalibratteShading(m_area.data(), 40, 0, t, 5), 1);
    EXPECT_EQ(Scans(), 0);
    EXPECT_EQ(Entry(off.WhiteTable(1), 7), 0x4000u);
    EXPECT_EQ(chip.regs[reg::kMemoryConfig], reg::kMemoryConfigUserScanSmallRam);
}

TEST_F(CalibFakeTest, BlackLevels) {
    // Defaults: margin 1.5, slope 1, lamp-off scan; a flat 2.0 gives 3.5 x 64.
    auto& d = Calibratable();
    Image(d, [](uint32_t pixel, int, uint32_t) { return pixel == 5 ? 12 : 2; });
    ASSERT_EQ(d.CalibratteOffset(m_area.data(), 40, 0, 4), 1);
    EXPECT_EQ(d.DarkTable(0)[0], 0x03);
    EXPECT_EQ(d.DarkTable(0)[1], 0x80);
    EXPECT_EQ(Entry(d.DarkTable(2), 4), 0x0380u);
    // Ten levels brighter than its neighbour: limited to +0.5 (32 / 64).
    EXPECT_EQ(Entry(d.DarkTable(1), 5), uint32_t((2.5 + 1.5) * 64) * 4 & 0xFFFF);
    EXPECT_EQ(Entry(d.DarkTable(1), 6), 0x0380u);
    EXPECT_EQ(chip.regs[reg::kMemoryConfig], reg::kMemoryConfigDarkSmallRam);
    EXPECT_EQ(chip.WritesTo(reg::kLamp1On).back(), d.GetRegisterShadow()[reg::kLamp1On]);

    // The first pixel of each colour is never limited.
    auto& first = Calibratable();
    Image(first, [](uint32_t pixel, int, uint32_t) { return pixel == 0 ? 12 : 2; });
    ASSERT_EQ(first.CalibratteOffset(m_area.data(), 40, 0, 4), 1);
    EXPECT_EQ(Entry(first.DarkTable(0), 0), uint32_t(13.5 * 64) * 4);

    // Over the black strip: lamp on, the strip's own level taken off.
    auto& strip = Calibratable({{"Pixel_BlackCalibration_Pos", "291"}});
    Flat(strip, 2);
    ASSERT_EQ(strip.CalibratteOffset(m_area.data(), 40, 0, 4), 1);
    EXPECT_EQ(chip.regs[reg::kStartOfScan], 0x01);
    EXPECT_EQ(chip.regs[reg::kStartOfScan + 1], 0x23);
    EXPECT_TRUE(chip.regs[reg::kMotorControl] & reg::kMotorEnable);
    // (2 - 3.89) x 64 = -120.96: truncated, shifted, in 16 bits.
    EXPECT_EQ(Entry(strip.DarkTable(0), 3), uint32_t(-120 * 4) & 0xFFFF);

    // Switched off: no scan, zero tables, register 0x42 as after the step.
    auto& off = Calibratable({{"Pixel_BlackCalibration_On", "0"}});
    DriverTestAccess::FillDarkTables(off, 0x55);
    ASSERT_EQ(off.CalibratteOffset(m_area.data(), 40, 0, 4), 1);
    EXPECT_EQ(Scans(), 0);
    EXPECT_EQ(Entry(off.DarkTable(1), 9), 0u);
    EXPECT_EQ(chip.regs[reg::kMemoryConfig], reg::kMemoryConfigDarkSmallRam);
}

// The two diagnostic modes of the black step write the white (gain)
// tables, which a whole calibration run then rebuilds in its shading step.
TEST_F(CalibFakeTest, BlackStepAveragedModeAndTestPattern) {
    // Averaged: one level per colour, here 2.0 everywhere (plus no margin).
    auto& d = Calibratable({{"Pixel_BlackCalibration_On", "-1"}});
    Image(d, [](uint32_t, int ch, uint32_t) { return ch == 0 ? 2 : 4; });
    ASSERT_EQ(d.CalibratteOffset(m_area.data(), 40, 0, 4), 1);
    EXPECT_EQ(Entry(d.DarkTable(0), 10), 0x0380u) << "the dark tables as usual";
    // The line's extra word (two more samples of 2 and 4) weighs in:
    // channel sums of 2550 x 2 + 2, 2550 x 4 + 4 and 2550 x 4 over 7652 / 3.
    const double avg[3] = {(2550 * 2 + 2) * 3.0 / 7652, (2550 * 4 + 4) * 3.0 / 7652,
                           2550 * 4 * 3.0 / 7652};
    for (int c = 0; c < 3; ++c) {
        const uint32_t v = uint32_t(int32_t(avg[c] * 64)) * 4;
        EXPECT_EQ(Entry(d.WhiteTable(c), 0), v);
        EXPECT_EQ(Entry(d.WhiteTable(c), 3000), v);
    }

    // Staircase: pixel p holds p / 4 levels; negative: every second pixel
    // 3 less.
    auto& t = Calibratable({{"Pixel_BlackCalibration_On", "0"},
                            {"TestOffset_On", "-4"},
                            {"TestOffset_SubWidth", "2"},
                            {"TestOffset_Diff", "3"}});
    ASSERT_EQ(t.CalibratteOffset(m_area.data(), 40, 0, 4), 1);
    EXPECT_EQ(Entry(t.WhiteTable(1), 8), 2u * 64 * 4);
    EXPECT_EQ(Entry(t.WhiteTable(1), 9), (2u * 64 - 3) * 4);
    EXPECT_EQ(Entry(t.WhiteTable(2), 0), 0u);
}

TEST_F(CalibFakeTest, MarginsPerResolution) {
    auto& d = Calibratable();
    const std::string ini = Ini("M40C.ini");
    calibtest::EditIni(
        ini, calibtest::kCalib,
        {{"Pixel_BlackCalibration_Offset", "20"}, {"Pixel_BlackCalibration_GOffset", "7"}});
    calibtest::EditIni(ini, "Cutoff_300", {{"RCutoff", "3"}});
    // Damaged: no numbers, out of range; the general margins stand.
    calibtest::EditIni(ini, "Cutoff_600",
                       {{"RCutoff", "abc"}, {"GCutoff", ""}, {"BCutoff", "99999999999"}});
    const struct {
        double hDiv;
        double r, g, b;
    } cases[] = {
        {2.0, 0.3, 0.7, 2.0}, // 300 dpi: its section
        {1.0, 2.0, 0.7, 2.0}, // 600 dpi: damaged section
        {2.4, 2.0, 0.7, 2.0}, // 250 dpi: no section
        {0.0, 2.0, 0.7, 2.0}, // no divider
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hDiv);
        double r = -1, g = -1, b = -1;
        d.ReadCutoffs(&r, &g, &b, c.hDiv, 600, ini.c_str());
        EXPECT_DOUBLE_EQ(r, c.r);
        EXPECT_DOUBLE_EQ(g, c.g);
        EXPECT_DOUBLE_EQ(b, c.b);
    }
    // A registry value of the wrong type gives the default.
    ASSERT_TRUE(Registry::SetString(RegRoot::LocalMachine,
                                    std::string(chipdrv::g_szRegKeyPrefix) + "Cutoff_300",
                                    "RCutoff", "9"));
    double r = -1;
    d.ReadCutoffs(&r, nullptr, nullptr, 2.0, 600, ini.c_str());
    EXPECT_DOUBLE_EQ(r, 2.0);
}

// Settings people edit: a text without a number, a value out of range or a
// registry value of the wrong type gives the default.
TEST_F(CalibFakeTest, BadSettingsTakeTheirDefaults) {
    auto& d = Calibratable({{"adc_gain_target_factor", "abc"},
                            {"Pixel_BlackCalibration_Slop", "0"},
                            {"Calibration_Height", "-4"},
                            {"red_target", "99999"},
                            {"green_target", "x1"}});
    const CalibrationTargets t = d.ReadCalibrationTargets();
    EXPECT_EQ(t.dwRed, 16000u);
    EXPECT_EQ(t.dwGreen, 16000u);
    Flat(d, 100);
    // 16000 x 0.98 / 64 x 0.93 / 100 = 2.28: code 20.
    ASSERT_EQ(d.CalibrateAdcGain(m_area.data(), 10, 0, t, 2), 1);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcGainRed], 20);
    // Slope 0 would divide by zero: the black step uses 1 (identity map).
    chip.ClearRecords();
    Flat(d, 2);
    ASSERT_EQ(d.CalibratteOffset(m_area.data(), 40, 0, 4), 1);
    EXPECT_EQ(chip.memory[reg::kBankGamma * 4 + 0][4095], 255);
    EXPECT_EQ(Entry(d.DarkTable(0), 0), 0x0380u);

    // Registry values of the wrong type.
    const std::string key = std::string(chipdrv::g_szRegKeyPrefix) + calibtest::kCalib;
    ASSERT_TRUE(Registry::SetDword(RegRoot::LocalMachine, key, "adc_gain_target_factor", 2));
    ASSERT_TRUE(Registry::SetString(RegRoot::LocalMachine, key, "red_target", "9000"));
    EXPECT_EQ(d.ReadCalibrationTargets().dwRed, 16000u);
    Flat(d, 100);
    ASSERT_EQ(d.CalibrateAdcGain(m_area.data(), 10, 0, t, 2), 1);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcGainRed], 20);
}

} // namespace
} // namespace chiptest
