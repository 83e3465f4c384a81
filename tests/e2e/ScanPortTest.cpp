// Owning the scanner from outside: the scan port's connection, its queries
// and its cross-process mutex, through the exported SH_ functions.
#include "chipdrv/Registers.h"
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "scankit/sh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using e2e::StackFixture;

class ScanPortTest : public StackFixture {};

std::string EndOf(const std::string& s, size_t n) {
    return s.size() < n ? s : s.substr(s.size() - n);
}

TEST_F(ScanPortTest, NothingConnectedGivesTheListedResults) {
    EXPECT_EQ(SH_GetErrCode(), 2);
    EXPECT_EQ(SH_GetModelID(), -1);
    EXPECT_EQ(SH_GetConnectionMode(), -1);
    EXPECT_EQ(SH_GetConnectionBase(), 0);
    EXPECT_EQ(SH_GetInitFname(), nullptr);
    EXPECT_EQ(SH_GetInitKey(), nullptr);
    EXPECT_EQ(SH_GetScannerCap(1, 42), 42);
    EXPECT_EQ(SH_GetLampID(1), 1);
    EXPECT_EQ(SH_CanScanner(2000), 0);
    EXPECT_EQ(SH_ResetScanner(0), 0);
    EXPECT_TRUE(m_sim->Frames().empty()) << "unconnected queries never touch the device";

    // The default record is one stable record.
    const uint8_t* caps = SH_GetCaps();
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(SH_GetCaps(), caps);
    uint8_t copy[SH_SCANNER_CAPS_SIZE];
    EXPECT_EQ(SH_GetScannerCaps(copy), 1);
    EXPECT_EQ(std::memcmp(copy, caps, SH_SCANNER_CAPS_SIZE), 0);
}

TEST_F(ScanPortTest, DriverIniLiesBesideTheLibrary) {
    char path[SH_PATH_SIZE];
    ASSERT_EQ(SH_GetDrviniFname(path), 1);
    EXPECT_EQ(EndOf(path, 10), "/qddrv.ini");
    EXPECT_EQ(access(path, R_OK), 0) << path << " is shipped with the settings";
}

TEST_F(ScanPortTest, GetScanPortConnectsAndReleaseFreesTheDriver) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(SH_GetModelID(),
              m_sim->Register(chipdrv::reg::kInputs) >> chipdrv::reg::kModelIdShift);
    ASSERT_NE(SH_GetInitKey(), nullptr);
    const std::string model = SH_GetInitKey();
    EXPECT_FALSE(model.empty());
    EXPECT_EQ(EndOf(SH_GetInitFname(), model.size() + 5), "/" + model + ".ini");
    // The connected record carries the model's INI path and name.
    const uint8_t* caps = SH_GetCaps();
    EXPECT_STREQ(reinterpret_cast<const char*>(caps), SH_GetInitFname());
    EXPECT_EQ(SH_GetCaps(), caps);
    EXPECT_EQ(m_sim->CarriagePosition(), 0) << "connecting homes the carriage";

    // A reconnection keeps the same driver object (and so its record).
    EXPECT_EQ(SH_ConnectScannerAuto(), 1);
    EXPECT_EQ(SH_GetCaps(), caps);

    // A wrong handle changes nothing.
    int dummy = 0;
    EXPECT_EQ(SH_ReleaseScanPort(&dummy), 0);
    EXPECT_EQ(SH_GetModelID(),
              m_sim->Register(chipdrv::reg::kInputs) >> chipdrv::reg::kModelIdShift);

    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    EXPECT_EQ(SH_GetModelID(), -1);
    EXPECT_EQ(SH_GetErrCode(), 2);
}

TEST_F(ScanPortTest, FailedHomeMoveReportsSevenOnce) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    sim::Faults f;
    f.neverHome = true;
    m_sim->SetFaults(f);
    EXPECT_EQ(SH_ResetScanner(0), 0);
    EXPECT_EQ(SH_GetErrCode(), 7);
    EXPECT_EQ(SH_GetErrCode(), 0);
    m_sim->SetFaults(sim::Faults{});
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

TEST_F(ScanPortTest, AnUnknownChipTypeLeavesNoDriver) {
    sim::Faults f;
    f.wrongChipType = 5;
    m_sim->SetFaults(f);
    EXPECT_EQ(SH_GetScanPort(0), nullptr);
    EXPECT_EQ(SH_GetErrCode(), 2);
    EXPECT_EQ(SH_ConnectScanner(0, 1), 0);
    EXPECT_EQ(SH_GetErrCode(), 2);
    m_sim->SetFaults(sim::Faults{});
}

// A failed connection keeps its cause after the driver object is gone: the
// cause code and its sentence, and SH_GetErrCode's code once.
TEST_F(ScanPortTest, AFailedConnectionKeepsItsCause) {
    const std::string notListed = m_dir + "/model3.scn";
    testsupport::WriteText(notListed, "base=lm9831\nmodel_id=3\n");
    const std::string badKey = m_dir + "/bad.scn";
    testsupport::WriteText(badKey, "base=lm9831\nbogus_key=1\n");
    struct Case {
        const char* name;
        std::string scenario; // empty: no simulator
        bool simulated;       // the scenario loads, faults apply
        sim::Faults faults;
        int32_t cause;
        int32_t errCode; // SH_GetErrCode right after
        const char* words;
    };
    sim::Faults home, gone, chip;
    home.neverHome = true;
    gone.disappeared = true;
    chip.wrongChipType = 5;
    const Case cases[] = {
        {"carriage never home", "lm9831", true, home, SH_CONNECT_NOT_HOME, 7, "carriage"},
        {"device gone", "lm9831", true, gone, SH_CONNECT_DEVICE_GONE, 2, "stopped answering"},
        {"unknown chip", "lm9831", true, chip, SH_CONNECT_UNKNOWN_CHIP, 2, "chip type code 5"},
        {"no scanner", "", false, {}, SH_CONNECT_NO_SCANNER, 2, "no scanner"},
        {"model not listed", notListed, true, {}, SH_CONNECT_NOT_LISTED, 2, "model id 3"},
        {"bad scenario file",
         badKey,
         false,
         {},
         SH_CONNECT_CANNOT_OPEN,
         2,
         "bad.scn: line 2: bad value or unknown key 'bogus_key'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.simulated) {
            UseScenario(c.scenario);
            m_sim->SetFaults(c.faults);
        } else {
            platform::StiSetSimulatorScenario(c.scenario);
        }
        EXPECT_EQ(SH_GetScanPort(0), nullptr);
        EXPECT_EQ(SH_GetConnectFailure(), c.cause);
        const std::string text = SH_GetConnectFailureText();
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << "front ends add their own full stop";
        EXPECT_EQ(SH_GetErrCode(), c.errCode);
        EXPECT_EQ(SH_GetErrCode(), 2) << "the kept code is given once";
        if (c.simulated)
            m_sim->SetFaults(sim::Faults{});
    }
    // A success clears the cause.
    UseScenario("lm9831");
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(SH_GetConnectFailure(), SH_CONNECT_OK);
    EXPECT_STREQ(SH_GetConnectFailureText(), "");
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// A scan that ends at the bottom of the page sends the carriage home without
// waiting. Taking the port again at once must let that park finish: halting
// it on the bed left the connection's slow home move to cross the bed, and
// every second connection failed with "carriage did not return home".
TEST_F(ScanPortTest, APortTakenWhileTheCarriageParksConnects) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        void* port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr) << SH_GetConnectFailureText();
        const e2e::Scanned page =
            e2e::ScanAll(e2e::ChartRequest(0, 150, 0.5f, 9.0f, 4.0f, 11.5f), 64);
        ASSERT_TRUE(page.ok);
        ASSERT_GT(m_sim->CarriagePosition(), 0) << "the park is still under way";
        ASSERT_EQ(SH_ReleaseScanPort(port), 1);
    }
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr) << SH_GetConnectFailureText();
    EXPECT_EQ(m_sim->CarriagePosition(), 0);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

TEST_F(ScanPortTest, TheLampStateIsReadWithoutAConnection) {
    EXPECT_EQ(SH_IsScannerHot(),
              m_sim->Register(chipdrv::reg::kIllumination) & chipdrv::reg::kIlluminationMask);
}

// The port is owned across processes: these waits are on the real clock,
// since they stand for another process holding the scanner.
TEST_F(ScanPortTest, AnotherProcessWaitsForThePort) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        const char ok = SH_GetScanPort(0) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');

    EXPECT_EQ(SH_GetScanPort(0), nullptr);
    EXPECT_EQ(SH_GetConnectFailure(), SH_CONNECT_PORT_BUSY);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SH_GetScanPort(500), nullptr);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 3000);

    // The owner dies without releasing: the port is free again.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    void* port = SH_GetScanPort(5000);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

} // namespace
