// The base register image that the reset programs, checked byte for byte.
#include "chipdrv/ChipTestSupport.h"

#include <array>
#include <cctype>
#include <ostream>
#include <string>

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

// Registers 0x08..0x7F of a model without any settings. Everything not
// listed is 0. Worked out from the defaults: step sizes are
// 48 MHz / 24 / (4 x 600 steps/inch x 1.0 inch/s) = 833 = 0x0341; total
// pixels 5410 = 0x1522; lamp 1 lit for the whole line, lamp 2 dark.
std::array<uint8_t, 128> NoSettingsImage() {
    // The zero fill is part of the expectation: a register missing from the list is still
    // compared, against 0.
    std::array<uint8_t, 128> r{};
    const std::pair<uint8_t, uint8_t> values[] = {
        {0x09, 0x1D}, {0x0B, 0x02}, {0x0C, 0x20}, {0x0D, 0x27}, {0x0E, 0x13}, {0x1A, 0x00},
        {0x1B, 0x01}, {0x1C, 15},   {0x1D, 50},   {0x20, 0x15}, {0x21, 0x22}, {0x26, 0x08},
        {0x29, 0x01}, {0x2A, 0x0F}, {0x2B, 0xFF}, {0x2C, 0x00}, {0x2D, 0x01}, {0x2E, 0x3F},
        {0x2F, 0xFF}, {0x34, 0x3F}, {0x35, 0xFF}, {0x36, 0x00}, {0x37, 0x01}, {0x38, 0x20},
        {0x39, 0x20}, {0x3A, 0x20}, {0x40, 0x40}, {0x42, 0x20}, {0x45, 0x13}, {0x46, 0x03},
        {0x47, 0x41}, {0x48, 0x03}, {0x49, 0x41}, {0x4E, 0x01}, {0x4F, 0x01}, {0x50, 40},
        {0x51, 0xF4}, {0x53, 0x01}, {0x54, 0x03}, {0x55, 0x18}, {0x56, 15},   {0x57, 15},
        {0x58, 15},
    };
    for (const auto& [r0, v] : values)
        r[r0] = v;
    return r;
}

using RegisterImageTest = FakeChipTest;

TEST_F(RegisterImageTest, NoSettingsImageByteForByte) {
    auto& d = Make();
    ASSERT_EQ(d.ReadScannerInfo(), 1);
    chip.ClearRecords();
    ASSERT_EQ(d.SetupRegisters(), 1);

    const auto expected = NoSettingsImage();
    for (int r = reg::kImageFirst; r < 128; ++r) {
        if (r == reg::kChipType)
            continue; // read-only on the chip
        EXPECT_EQ(chip.regs[r], expected[r]) << "chip register 0x" << std::hex << r;
        EXPECT_EQ(d.GetRegisterShadow()[r], expected[r]) << "shadow register 0x" << std::hex << r;
    }
    // One 120-byte run from register 8 in increment mode, after the buffer
    // reset and followed by the stop command.
    const auto cmd = chip.WritesTo(reg::kCommand);
    EXPECT_EQ(cmd, (std::vector<uint8_t>{reg::kCmdStop, reg::kCmdFifoReset, reg::kCmdStop}));
    ASSERT_GE(chip.frames.size(), 2u);
    const auto& image = chip.frames[chip.frames.size() - 2];
    ASSERT_EQ(image.size(), 120u + 2 * 4);
    EXPECT_EQ(image[0], 2);
    EXPECT_EQ(image[1], 0x08);
    EXPECT_EQ(image[3], 60);
    EXPECT_EQ(image[64 + 1], 0x08 + 60);
    const auto& last = chip.frames.back();
    EXPECT_EQ(last, (std::vector<uint8_t>{0, reg::kCommand, 0, 1, 0}));
}

// One settings text and the single register it should change; the other registers are not looked
// at.
struct SettingCase {
    const char* name;
    const char* ini;
    uint8_t reg;
    uint8_t value;
};

// gtest prints a parameter in the test list; the name, not its bytes.
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupSettingTest : public FakeChipTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SetupSettingTest, RegisterFollowsSetting) {
    const SettingCase& c = GetParam();
    WriteIni("model.ini", c.ini);
    auto& d = Make();
    d.ReadScannerInfo();
    ASSERT_EQ(d.SetupRegisters(), 1);
    // The value is read from the chip, so a setting that only reached the shadow would fail.
    EXPECT_EQ(chip.regs[c.reg], c.value) << c.name;
}

// Most values are best read against the image without settings. Double TR turns 0x27 into 0xA7 by
// adding bit 7, and motor outputs off turns 0x13 into 0x03 by dropping 0x10. The drops share one
// byte, red's 1 in the low half and blue's 2 in the high half, giving 0x21. An unknown
// illumination word ends at 0, not at the 1 that a missing key gives.
const SettingCase kSettingCases[] = {
    {"color mode 0 as default", "[Misc Timing]\nColor_Mode=0\n", 0x26, 0x08},
    {"color mode 1", "[Misc Timing]\nColor_Mode=1\n", 0x26, 0x09},
    {"color mode 3 blue", "[Misc Timing]\nColor_Mode=3\nGray_Channel=Blue\n", 0x26, 0x15},
    {"gray red", "[Misc Timing]\nGray_Channel=Red\n", 0x26, 0x00},
    {"lower-case negative", "[Sensor Settings]\nPhi1_Polarity=negative\n", 0x0C, 0x21},
    {"positive input", "[Sensor Settings]\nInput_Polarity=Positive\nCDS=Off\n", 0x0B, 0x01},
    {"double TR", "[Sensor Settings]\nTR_Pulse=2\n", 0x0D, 0xA7},
    {"RAM 2048", "[Scanner Info]\nRAM_Size=2048\n", 0x42, 0x60},
    {"illumination off", "[Illumination Settings]\nIllumination_Mode=Off\n", 0x29, 0x00},
    {"unknown illumination", "[Illumination Settings]\nIllumination_Mode=Bright\n", 0x29, 0x00},
    {"line-rate colours", "[3 Channel Line Rate Settings]\nTR_Red=1\nTR_Blue=1\n", 0x26, 0xA8},
    {"drops", "[3 Channel Line Rate Settings]\nTR_Red_Drop=1\nTR_Blue_Drop=2\n", 0x27, 0x21},
    {"motor outputs off", "[Stepper Motor Settings]\nStepper_Motor_Output_Status=off\n", 0x45,
     0x03},
    // An unusable speed counts as 1.0: 48 MHz / 24 / (4 x 600 x 1.0) = 833 = 0x0341.
    {"zero scan speed counts as 1.0", "[Scanner Info]\nMax_Scan_Speed=0\n", 0x46, 0x03},
};

INSTANTIATE_TEST_SUITE_P(Settings, SetupSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(RegisterImageTest, FailedBufferResetStopsBeforeTheImage) {
    auto& d = Make();
    // The buffer reset depends on reading this register, so a failed read makes SetupRegisters
    // give up with 0.
    chip.failReadOfReg = reg::kFifoResetScratch;
    chip.ClearRecords();
    EXPECT_EQ(d.SetupRegisters(), 0);
    // The total pixels lie inside the image run, so no write to them means the image was not sent.
    EXPECT_TRUE(chip.WritesTo(reg::kTotalPixels).empty());
}

} // namespace
} // namespace chiptest
