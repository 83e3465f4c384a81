// The scan, motor, lamp and test exports from outside: the unconnected
// results, bad input that must not reach the chip, and the motor and lamp
// operations on the simulated scanner.
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"

#include <vector>

namespace {

using namespace e2e;

class ScanExportsTest : public StackFixture {};

TEST_F(ScanExportsTest, UnconnectedExportsReturnZeroWithoutTouchingTheDevice) {
    const SH_ScanRequest req = ChartRequest(0, 300, 1, 1, 2, 2);
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    int32_t bpl = -1, order = -1;
    std::vector<uint8_t> buf(4096);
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

    // The hooks without hardware behind them answer their fixed values.
    EXPECT_EQ(SH_ADFIsPaperReady(0, 0), 1);
    EXPECT_EQ(SH_ADFLoadPage(), 1);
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

} // namespace
