// The driver object itself: shadow access, the small fixed operations, the
// diagnostic log and the capability record.
#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/LM9832.h"
#include "support/DecimalComma.h"

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

using DriverObjectTest = FakeChipTest;

// Indices 0 to 127 are accepted. Anything outside must return 0 and leave all 128 shadow bytes as
// they were, hence the comparison of the whole array.
TEST_F(DriverObjectTest, ShadowRegisterBounds) {
    auto& d = Make();
    const std::pair<int16_t, int32_t> cases[] = {{0, 1}, {127, 1}, {128, 0}, {-1, 0}, {300, 0}};
    for (const auto& [r, ok] : cases) {
        // Taken anew for each case, because the accepted writes before it leave 0xA5 behind in the
        // shadow.
        uint8_t before[128];
        std::memcpy(before, d.GetRegisterShadow(), sizeof before);
        EXPECT_EQ(d.SetShadowRegister(r, 0xA5), ok) << r;
        if (ok)
            EXPECT_EQ(d.GetRegisterShadow()[r], 0xA5);
        else
            EXPECT_EQ(0, std::memcmp(before, d.GetRegisterShadow(), sizeof before));
    }
}

TEST_F(DriverObjectTest, ConstructionDefaults) {
    auto& d = Make();
    EXPECT_STREQ(d.Asic(), "LM9831");
    EXPECT_EQ(d.ModelID(), -2);
    EXPECT_EQ(DriverTestAccess::YResOverride(d), -1);
    EXPECT_EQ(DriverTestAccess::WarmUpWait(d), 1);
    EXPECT_EQ(d.CurrentPlan().nSampleLayout, 3);
    EXPECT_DOUBLE_EQ(d.CurrentPlan().dHDiv, 6.0);
    EXPECT_EQ(std::string(DriverTestAccess::IniFileOrig(d)), Ini("model.ini"));
    // Addresses are compared here, not text: the INI path sits at the start of the capability
    // record and the model name 129 bytes into it. Code that overwrites the record therefore
    // replaces both strings.
    EXPECT_EQ(static_cast<const void*>(d.IniFile()), static_cast<const void*>(&d.Caps()));
    EXPECT_EQ(static_cast<const void*>(d.ModelName()),
              static_cast<const void*>(reinterpret_cast<char*>(&d.Caps()) + 129));
    EXPECT_EQ(d.GetConnectionMode(), 5);
    // Only a change to mode 5, the one already reported, is accepted here; mode 1 is refused.
    EXPECT_EQ(d.ChangeScannerComm(5, 0), 1);
    EXPECT_EQ(d.ChangeScannerComm(1, 0), 0);
}

TEST_F(DriverObjectTest, LogTruncatesThenAppendsAndDumps) {
    auto& d = Make();
    EXPECT_EQ(d.LogMessage(0, "off %d", 1), 0);
    EXPECT_FALSE(std::filesystem::exists(State(chipdrv::kLogFileName)));

    DriverTestAccess::EnableLog(d);
    // Text planted before the first logged message must vanish, while the second message has to
    // keep the first.
    WriteText(State(chipdrv::kLogFileName), "old content\n");
    ASSERT_EQ(d.LogMessage(0, "first %d", 1), 1);
    ASSERT_EQ(d.LogMessage(0, "second"), 1);
    EXPECT_EQ(ReadText(State(chipdrv::kLogFileName)), "first 1\nsecond\n");
    EXPECT_FALSE(std::filesystem::exists(chipdrv::kLogFileName))
        << "never in the current directory";
    {
        // The log reads the same whatever locale the front end set.
        const testsupport::DecimalCommaLocale comma;
        ASSERT_NE(comma.Get(), nullptr);
        const testsupport::UseLocale use(comma.Get());
        // Without this check a locale that still prints a point would let the next comparison pass
        // and prove nothing.
        ASSERT_TRUE(testsupport::PrintfWritesComma());
        ASSERT_EQ(d.LogMessage(0, "HDiv = %f", 1.5), 1);
        EXPECT_EQ(ReadText(State(chipdrv::kLogFileName)), "first 1\nsecond\nHDiv = 1.500000\n");
        std::filesystem::remove(State(chipdrv::kLogFileName));
        ASSERT_EQ(d.LogMessage(0, "first %d", 1), 1);
        ASSERT_EQ(d.LogMessage(0, "second"), 1);
    }

    // 260 characters or more: dropped.
    EXPECT_EQ(d.LogMessage(0, "%s", std::string(259, 'x').c_str()), 1);
    // The limit applies to the formatted text: 259 characters still fit, 260 do not, and no
    // shortened piece may reach the file.
    EXPECT_EQ(d.LogMessage(0, "%s", std::string(260, 'y').c_str()), 0);
    EXPECT_EQ(ReadText(State(chipdrv::kLogFileName)).find('y'), std::string::npos);

    // Register dump: 44 lines pairing register i and i + 0x2C, "?" where
    // chip and shadow differ.
    std::filesystem::remove(State(chipdrv::kLogFileName));
    // Register 0x08 agrees with its shadow and gets no mark. Register 0x34 holds 0x22 against a
    // shadow of 0 and gets the "?". Both land on one line, since 0x08 + 0x2C = 0x34.
    chip.regs[0x08] = 0x11;
    d.GetRegisterShadow()[0x08] = 0x11;
    chip.regs[0x34] = 0x22;
    ASSERT_EQ(d.LogMessage(1, "dump"), 1);
    const std::string log = ReadText(State(chipdrv::kLogFileName));
    // The message's own line plus the 44 lines of the dump.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 45);
    EXPECT_NE(log.find("Reg[0x08] = 0x11  m_0x11, \t\tReg[0x34] = 0x22  m_0x00, ?\n"),
              std::string::npos);
    EXPECT_NE(log.find("Reg[0x32] = 0x00  m_0x00, \t\tReg[0x5e] = 0x00  m_0x00, \n"),
              std::string::npos);
    chip.failReadOfReg = reg::kDumpFirst;
    EXPECT_EQ(d.LogMessage(1, "dump"), 0);
}

TEST_F(DriverObjectTest, DerivedDestructorLogsFirst) {
    auto& d = Make<chipdrv::CLM9832>();
    DriverTestAccess::EnableLog(d);
    // Destroys the driver, so the reference above is dead from here on and only the file can be
    // examined. The derived destructor body runs before the base one, which fixes the order of the
    // two lines.
    drv.reset();
    const std::string log = ReadText(State(chipdrv::kLogFileName));
    EXPECT_NE(log.find("CLM9832:~CLM9832()\nCLM9831::~CLM9831()\n"), std::string::npos);
}

TEST_F(DriverObjectTest, CapabilityIds) {
    // Two keys appear in both sections with different values, so each result shows which section
    // was read: id 1007 gives 7 from [Scanner Can], id 2001 gives 4 from [Control]. Ids without a
    // setting, and negative ones, give 0.
    WriteIni("model.ini", "[Scanner Can]\nCanHwScaling=7\nCanLogFile=1\nCanMsgTimeMeter=9\n"
                          "[Control]\nCanMsgTimeMeter=4\nCanHwScaling=5\n");
    auto& d = Make();
    const std::pair<int16_t, int32_t> cases[] = {{1007, 7}, {2000, 1}, {2001, 4}, {1001, 0},
                                                 {1009, 0}, {1011, 0}, {1000, 0}, {-1, 0}};
    for (const auto& [id, v] : cases)
        EXPECT_EQ(d.CanScanner(id), v) << id;
}

TEST_F(DriverObjectTest, NoSettingsCapabilityRecord) {
    auto& d = Make();
    ASSERT_EQ(d.ReadScannerInfo(), 1);
    const chipdrv::ScannerCaps& c = d.Caps();
    // The unary plus makes a copy of the field. The record is packed and EXPECT_EQ takes its
    // arguments by reference, which cannot bind to a packed member.
    EXPECT_EQ(+c.wXRes[0], 600);
    EXPECT_EQ(+c.wYRes[0], 600);
    EXPECT_EQ(+c.wXRes[1], 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(+c.wPreviewRes[i], 50);
    EXPECT_EQ(+c.wScanDPIMax, 300);
    EXPECT_EQ(+c.wRedTarget, 1000);
    EXPECT_EQ(+c.wGreenTarget, 1000);
    EXPECT_EQ(+c.wBlueTarget, 1000);
    EXPECT_EQ(+c.wStripHeight, 50);
    EXPECT_EQ(+c.wWhiteRight[0], 5100);
    EXPECT_EQ(+c.dwRamSize, 512u);
    EXPECT_EQ(+c.dwTrueGray, 0u);
    EXPECT_DOUBLE_EQ(d.GetScannerInfo()->dBedWidth, 8.5);
}

TEST_F(DriverObjectTest, CapabilityRecordFromSettings) {
    WriteIni("model.ini",
             "[Scanner Info]\nY_Start_of_scan=120\nRAM_Size=2048\nOptical_Resolution=1200\n"
             "Image_Pixel_Width=10200\n[Calibration]\nCalibration_White_Left=33\n"
             "Calibration_White_Right=44\n[Scanner Caps]\nScanWindowBottom=3300\n");
    auto& d = Make();
    d.ReadScannerInfo();
    const chipdrv::ScannerCaps& c = d.Caps();
    // The setting is positive, but the record and HomeOffset() both carry it negated.
    EXPECT_EQ(+c.nYStartNeg, -120);
    EXPECT_EQ(d.HomeOffset(), -120);
    EXPECT_EQ(+c.wWhiteLeft[0], 33);
    EXPECT_EQ(+c.wWhiteRight[0], 44);
    EXPECT_EQ(+c.wWhitePos[0], 0);
    EXPECT_EQ(+c.dwRamSize, 2048u);
    EXPECT_EQ(+c.wWindowBottom[4], 3300);
    // 10200 pixels at 1200 per inch make 8.5 inches, the same width as without settings.
    EXPECT_DOUBLE_EQ(d.GetScannerInfo()->dBedWidth, 8.5);
}

// Checks the record by byte offset instead of by field name, so a moved or resized field fails
// even if its value is right.
TEST(DefaultCaps, Record) {
    chipdrv::ScannerCaps c;
    chipdrv::FillDefaultScannerCaps(c);
    const auto* b = reinterpret_cast<const uint8_t*>(&c);
    // Builds the word from single bytes, low byte first, because some offsets are odd. At 170 the
    // bytes 0x2C and 0x01 give 0x2C + 256 = 300.
    auto w = [&](size_t off) { return static_cast<uint16_t>(b[off] | b[off + 1] << 8); };
    // The top byte is widened to unsigned before its shift; as a plain int, a value of 0x80 or
    // more would run into the sign bit.
    auto dw = [&](size_t off) {
        return static_cast<uint32_t>(b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
                                     static_cast<uint32_t>(b[off + 3]) << 24);
    };
    EXPECT_EQ(b[128], 161);
    EXPECT_EQ(w(168), 8);
    EXPECT_EQ(w(170), 300);
    EXPECT_EQ(w(192), 150);
    EXPECT_EQ(w(220), 2400);
    EXPECT_EQ(b[230], 4);
    EXPECT_EQ(w(231), 1);
    EXPECT_EQ(w(273), 10);
    EXPECT_EQ(w(279), 100);
    EXPECT_EQ(w(285), 255);
    EXPECT_EQ(w(295), 3);
    EXPECT_EQ(w(317), 2550);
    EXPECT_EQ(w(327), 3508);
    EXPECT_EQ(w(339), 888);
    EXPECT_EQ(w(341), 0xFFFF);
    // 131072 is 0x20000, so only the third byte, at offset 353, is non-zero.
    EXPECT_EQ(dw(351), 131072u);
    EXPECT_EQ(dw(359), 1u);
}

} // namespace
} // namespace chiptest
