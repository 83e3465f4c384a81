// The scan, motor, lamp and test exports from outside: the unconnected
// results, bad input that must not reach the chip, and the motor and lamp
// operations on the simulated scanner.
#include "chipdrv/Registers.h"
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"

#include "platform/Registry.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Drives the SH_ exports against the simulated scanner and judges them by the value returned and
// by what m_sim saw: frames sent, registers written, carriage and lamp state. Apart from the
// unconnected case, a test takes the port with SH_GetScanPort, works on that one connection
// without passing its handle on, and releases it at the end. Scans go through init, optional reads
// and end, in that order.
class ScanExportsTest : public StackFixture {};

TEST_F(ScanExportsTest, UnconnectedExportsReturnZeroWithoutTouchingTheDevice) {
    const SH_ScanRequest req = ChartRequest(0, 300, 1, 1, 2, 2);
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    // Starting at -1 lets the checks below notice a write, even a write of 0.
    int32_t bpl = -1, order = -1;
    std::vector<uint8_t> buf(4096);
    // A braced list is evaluated from left to right, so the exports run in the order written and a
    // failure's index, counted from 0, finds its line: #4 is the first SH_Scan. Apart from
    // SH_GetAttachment the pointers passed are valid, so a 0 cannot be blamed on a null argument.
    const int32_t results[] = {
        SH_ScanInit(&req, header, &bpl, &order),
        SH_ScanInitPark(&req, header, &bpl, &order, 0),
        SH_RealScanInit(&req, header, &bpl, &order, 1),
        SH_PreviewInit(&req, header, &bpl, &order),
        SH_Scan(buf.data(), 1),
        SH_PreviewScan(buf.data(), 1),
        SH_ScanEnd(),
        SH_PreviewEnd(),
        SH_SetImageFormat(0),
        SH_SetImageOutDepth(1),
        SH_SetScanQuality(),
        SH_SetYResolution(300),
        SH_SetTestStartStop(1),
        SH_Calibrate(0, 0, 0),
        SH_DownLoadGamma(buf.data(), 3 * 4096),
        SH_WriteLogFile("text"),
        SH_IsScannerReady(),
        SH_IsScannerHotAndHome(),
        SH_IsScannerHotVKHome(),
        SH_IsButtonPushed(1),
        SH_IsQRV5613(),
        SH_GetAttachment(nullptr),
        SH_ADFIsPaperReady(0, 0),
        SH_ADFLoadPage(),
        SH_ADFFeedLine(1),
        SH_ADFFeedOutPage(),
        SH_MotorGetPos(),
        SH_MotorOff(1),
        SH_MotorMoveHome(0, 1),
        SH_MotorMoveVKHome(0, 0),
        SH_MotorMove(100, 0, 300, 0, 1),
        SH_MotorMoveTo(100, 0, 300, 0, 1),
        SH_MotorIsHome(0),
        SH_MotorIsBusy(0),
        SH_MotorAutoLER(),
        SH_MoveChasis(1, 0.5, 0),
        SH_SetLamp(1, 0),
        SH_SetLampNow(1, 0),
        SH_CisLEDon(1, 1, 1),
        SH_SelfTest(),
        SH_XFerTest(0, 0, 0, 0, 0),
        SH_FIFOTest(0, 0, 0),
        SH_WaveTest(buf.data(), &req, 1),
        SH_KeyWaveTest(0, 0, 0),
        SH_PreWaveTest(0, 0),
        SH_EndWaveTest(),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(results[i], 0) << "export #" << i;
    EXPECT_EQ(bpl, -1);
    EXPECT_EQ(order, -1);
    EXPECT_TRUE(m_sim->Frames().empty());
}

TEST_F(ScanExportsTest, BadInputNeverReachesTheChip) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    // Whatever connecting sent is dropped here, so the check for no frames covers only the calls
    // below.
    m_sim->ClearFrames();
    std::vector<uint8_t> buf(1 << 16);
    // No scan started: SH_Scan returns 0 and sends nothing.
    EXPECT_EQ(SH_Scan(buf.data(), 8), 0);
    EXPECT_EQ(SH_Scan(buf.data(), 0), 0);
    EXPECT_EQ(SH_Scan(buf.data(), -5), 0);
    EXPECT_EQ(SH_Scan(nullptr, 8), 0);
    // A scan end without a scan has no chip to stop.
    EXPECT_EQ(SH_ScanEnd(), 1);
    EXPECT_EQ(SH_ScanInit(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(m_sim->Frames().empty());
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// The feeder's paper sensor and pick line: each page loaded takes a sheet
// from the tray, and an empty tray is reported as such; the home switch on
// the other input still reads as before. Both wirings of the home switch.
TEST_F(ScanExportsTest, TheFeederReportsItsSheets) {
    for (int homeSensor : {1, 2}) {
        SCOPED_TRACE(homeSensor);
        const std::string file = m_tmp.File("feeder" + std::to_string(homeSensor) + ".scn");
        testsupport::WriteText(
            file, "base=lm9831\nfeeder_sheets=2\nhome_sensor=" + std::to_string(homeSensor) + "\n");
        ASSERT_TRUE(platform::Registry::CreateKey(platform::RegRoot::LocalMachine,
                                                  SectionKey("M40C", "Paper Sensor")));
        platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                     SectionKey("M40C", "Paper Sensor"), "Home_Sensor",
                                     static_cast<uint32_t>(homeSensor));
        UseScenario(file);
        void* port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr);
        EXPECT_NE(SH_MotorIsHome(0), 0);
        for (int left = 2; left > 0; --left) {
            EXPECT_EQ(SH_ADFIsPaperReady(0, 0), 1) << left;
            EXPECT_EQ(m_sim->FeederSheets(), left);
            EXPECT_EQ(SH_ADFLoadPage(), 1) << left;
            EXPECT_EQ(m_sim->FeederSheets(), left - 1);
            EXPECT_NE(SH_MotorIsHome(0), 0);
        }
        EXPECT_EQ(SH_ADFIsPaperReady(0, 0), 0);
        EXPECT_EQ(SH_ADFLoadPage(), 0);
        EXPECT_EQ(m_sim->FeederSheets(), 0);
        // The pick line rests low, as the settings have it.
        EXPECT_EQ(m_sim->WrittenRegister(chipdrv::reg::kMiscIo3) & chipdrv::reg::kMiscIo3FeederPick,
                  0);
        EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    }
}

TEST_F(ScanExportsTest, MotorLampAndFixedHooks) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(SH_IsScannerReady(), 1);

    // Half an inch forward without waiting, then back home with waiting.
    ASSERT_EQ(SH_MoveChasis(1, 0.5, 0), 1);
    EXPECT_EQ(SH_MotorIsBusy(0), 1) << "the move is under way";
    EXPECT_EQ(SH_MotorIsBusy(-1), 0);
    EXPECT_EQ(m_sim->CarriagePosition(), 300);
    ASSERT_EQ(SH_MoveChasis(0, 0.25, -1), 1);
    EXPECT_EQ(m_sim->CarriagePosition(), 150);
    ASSERT_EQ(SH_MotorMoveHome(0, 1), 1);
    EXPECT_EQ(m_sim->CarriagePosition(), 0);
    EXPECT_EQ(SH_MotorIsHome(0), 1);

    // SH_SetLamp changes the shadow only; SH_SetLampNow writes at once.
    const bool lit = m_sim->LampOn();
    m_sim->ClearFrames();
    EXPECT_EQ(SH_SetLamp(!lit, 0), 1);
    EXPECT_TRUE(m_sim->Frames().empty());
    EXPECT_EQ(m_sim->LampOn(), lit);
    EXPECT_EQ(SH_SetLampNow(!lit, 0), 1);
    EXPECT_EQ(m_sim->LampOn(), !lit);

    // The scenario's feeder is empty: its paper sensor says so.
    EXPECT_EQ(SH_ADFIsPaperReady(0, 0), 0);
    EXPECT_EQ(SH_ADFLoadPage(), 0);
    // The hooks without hardware behind them answer their fixed values.
    EXPECT_EQ(SH_ADFFeedLine(3), 1);
    EXPECT_EQ(SH_ADFFeedOutPage(), 1);
    EXPECT_EQ(SH_MotorGetPos(), 0);
    EXPECT_EQ(SH_MotorAutoLER(), 1);
    EXPECT_EQ(SH_CisLEDon(1, 1, 1), 1);
    EXPECT_EQ(SH_SelfTest(), 1);
    EXPECT_EQ(SH_XFerTest(1, 2, 3, 4, 5), 1);
    EXPECT_EQ(SH_FIFOTest(1, 2, 3), 1);
    EXPECT_EQ(SH_KeyWaveTest(1, 2, 3), 0);
    EXPECT_NE(SH_PreWaveTest(1, 2), 0);
    EXPECT_NE(SH_EndWaveTest(), 0);
    EXPECT_EQ(SH_IsScannerHotVKHome(), 0);
    EXPECT_EQ(SH_IsButtonPushed(1), 0);
    EXPECT_EQ(SH_IsQRV5613(), 0);
    EXPECT_EQ(SH_GetAttachment(nullptr), 0);
    EXPECT_EQ(SH_Calibrate(0, 0, 0), 1);
    EXPECT_EQ(SH_SetScanQuality(), 1);
    EXPECT_EQ(SH_SetImageFormat(1), 1);
    EXPECT_EQ(SH_SetYResolution(-1), 1);
    EXPECT_EQ(SH_SetTestStartStop(0), 1);
    std::vector<uint8_t> gamma(3 * 4096, 7);
    EXPECT_EQ(SH_DownLoadGamma(gamma.data(), 3 * 4096), 1);
    EXPECT_EQ(SH_DownLoadGamma(gamma.data(), 100), 0);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// A 24-bit image 1001 pixels wide: 3003 bytes a line unpadded, 3004
// padded; the lines arrive so.
TEST_F(ScanExportsTest, BytesPerLineFollowThePaddingField) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    for (int32_t pad : {0, 1}) {
        SCOPED_TRACE(pad ? "padded" : "unpadded");
        // The extra half pixel keeps float rounding away from a pixel boundary: 1001.5 / 300 inch
        // at 300 dpi is 1001.5, cut to 1001. That gives 3 * 1001 = 3003 bytes, one short of a
        // multiple of 4, so the two settings differ by one byte a line.
        SH_ScanRequest req = ChartRequest(0, 300, 0.5f, 6.4f, 0.5f + 1001.5f / 300, 6.6f);
        req.padLines = pad;
        uint8_t header[SH_SCAN_INFO_SIZE] = {};
        int32_t bpl = 0, order = 0, info = 0;
        // The calculation reports the padded size in both rounds, so a caller that clears padLines
        // must take its line size from SH_ScanInit.
        ASSERT_EQ(SH_CalcScanInfo(&req, header, &info), 1);
        EXPECT_EQ(info, 3004) << "SH_CalcScanInfo always pads";
        ASSERT_EQ(SH_ScanInit(&req, header, &bpl, &order), 1);
        EXPECT_EQ(HeaderWord(header, 4), 1001);
        EXPECT_EQ(bpl, pad ? 3004 : 3003);
        // Holds the padded case plus 16 guard bytes, 8 * 3004 + 16 = 24048. The 0x55 fill marks
        // bytes left alone and differs from the 0xFF expected as padding.
        std::vector<uint8_t> buf(size_t(8) * 3004 + 16, 0x55);
        ASSERT_EQ(SH_Scan(buf.data(), 8), 8);
        // Padding bytes are filled; nothing is written past 8 lines.
        if (pad) {
            // Pixels take bytes 0 to 3002 of the first line, so 3003 is its one padding byte.
            // Unpadded, that index is already the second line's first byte, hence the condition.
            EXPECT_EQ(buf[3003], 0xFF);
        }
        EXPECT_EQ(buf[size_t(8) * bpl], 0x55);
        EXPECT_EQ(SH_ScanEnd(), 1);
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// A start/stop test scan lowers the pause limit to "SS_PauseLimit" (128);
// the scan end clears the flag, so the next scan has its own limit again.
// A preview takes the "FastPreview" stepper PWM for its scan only.
TEST_F(ScanExportsTest, TestStartStopAndPreviewSettingsLastOneScan) {
    using platform::Registry;
    using platform::RegRoot;
    const std::string key = SectionKey("M40C", "FastPreview");
    ASSERT_TRUE(Registry::CreateKey(RegRoot::LocalMachine, key));
    Registry::SetDword(RegRoot::LocalMachine, key, "PreviewScanSpeed", 100);
    Registry::SetDword(RegRoot::LocalMachine, key, "PreviewMoveSpeed", 200);
    Registry::SetDword(RegRoot::LocalMachine, key, "PWMDutyCycle", 9);
    Registry::SetDword(RegRoot::LocalMachine, key, "PWMFreq", 11);
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    const SH_ScanRequest req = ChartRequest(0, 300, 1.0f, 1.0f, 3.0f, 3.0f);
    uint8_t header[SH_SCAN_INFO_SIZE];
    int32_t bpl = 0, order = 0;

    ASSERT_EQ(SH_ScanInit(&req, header, &bpl, &order), 1);
    // The ordinary limit is read from a real scan rather than written down. It must lie above 128,
    // or the lowered limit of the second scan could not be told from it.
    const uint8_t normalLimit = m_sim->WrittenRegister(chipdrv::reg::kPauseLimit);
    EXPECT_GT(normalLimit, 128);
    EXPECT_EQ(m_sim->WrittenRegister(chipdrv::reg::kStepperPwmDuty), 15);
    EXPECT_EQ(SH_ScanEnd(), 1);

    // Set before SH_ScanInit, because the limit is already in the register when the init returns,
    // before a line is read.
    ASSERT_EQ(SH_SetTestStartStop(1), 1);
    ASSERT_EQ(SH_ScanInit(&req, header, &bpl, &order), 1);
    EXPECT_EQ(m_sim->WrittenRegister(chipdrv::reg::kPauseLimit), 128);
    EXPECT_EQ(SH_ScanEnd(), 1);
    ASSERT_EQ(SH_ScanInit(&req, header, &bpl, &order), 1);
    EXPECT_EQ(m_sim->WrittenRegister(chipdrv::reg::kPauseLimit), normalLimit);
    EXPECT_EQ(SH_ScanEnd(), 1);

    ASSERT_EQ(SH_PreviewInit(&req, header, &bpl, &order), 1);
    EXPECT_EQ(m_sim->WrittenRegister(chipdrv::reg::kStepperPwmDuty), 9);
    EXPECT_EQ(m_sim->WrittenRegister(chipdrv::reg::kStepperPwmFrequency), 11);
    std::vector<uint8_t> buf(size_t(bpl) * 4);
    EXPECT_EQ(SH_PreviewScan(buf.data(), 4), 4);
    EXPECT_EQ(SH_PreviewEnd(), 1);
    ASSERT_EQ(SH_ScanInit(&req, header, &bpl, &order), 1);
    EXPECT_EQ(m_sim->WrittenRegister(chipdrv::reg::kStepperPwmDuty), 15)
        << "the preview's PWM was for its scan only";
    EXPECT_EQ(SH_ScanEnd(), 1);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// The log export writes the caller's text as it is: a text with format
// directives is not a format.
TEST_F(ScanExportsTest, WriteLogFileWritesTheTextUnchanged) {
    PrivateSection("M40C", "Scanner Can");
    platform::Registry::SetDword(platform::RegRoot::LocalMachine, SectionKey("M40C", "Scanner Can"),
                                 "CanLogFile", 1);
    // The log lands in the current directory.
    struct InDir {
        // The initializer of old runs before this body, so the previous directory is saved before
        // the change.
        explicit InDir(const std::string& d) { std::filesystem::current_path(d); }
        // Runs even when an ASSERT leaves the test early, so later tests keep their directory. The
        // overload taking ec reports a failure there instead of throwing out of a destructor.
        ~InDir() { std::filesystem::current_path(old, ec); }
        std::filesystem::path old = std::filesystem::current_path();
        std::error_code ec;
    } inDir(m_dir);
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(SH_WriteLogFile("100% done %s %n"), 1);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    const std::string log = testsupport::ReadText(m_dir + "/LM9831Log.txt");
    // The newlines on both sides require the text to be a whole line of its own. Used as a format,
    // it would lose "% d", "%s" and "%n".
    EXPECT_NE(log.find("\n100% done %s %n\n"), std::string::npos) << log.substr(0, 200);
}

} // namespace
