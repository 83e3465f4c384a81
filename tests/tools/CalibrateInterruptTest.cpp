// Ctrl-C or SIGTERM during "scankit calibrate", run with the tool's own
// signal handling in a child process of its own (the handlers stay for
// the process's life): it exits 130 with a sentence saying what was kept,
// the carriage back home and the scanner free for the next program, and
// every state file whole, the previous calibration's where it stopped
// before the end.
#include "Failure.h"
#include "RunTool.h"
#include "platform/ChildProcess.h"
#include "platform/StillImage.h"
#include "scankit/sh.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace scankit_tool;

const std::string kCharts = std::string(SCANKIT_SOURCE_DIR) + "/data/charts/";

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the interrupted run left, as the child saw it.
struct Outcome {
    int status = -1;
    std::string said;
    int32_t carriage = -1;
    bool portFree = false;
};

// Runs "scankit --simulate=<scenario> calibrate <args>" in a child process
// with the tool's signal handlers; `signal` goes to it once `due` holds of
// the simulated scanner. The outcome is passed back through a file.
Outcome Interrupted(const testsupport::TempDir& dir, const std::string& scenario,
                    const std::vector<std::string>& args, int signal,
                    const std::function<bool(const sim::Simulator&)>& due) {
    const std::string report = dir.File("outcome");
    platformtest::ChildProcess child([&](platformtest::ChildProcess::Channel&) {
        setenv("SCANKIT_REGISTRY", dir.File("registry.reg").c_str(), 1);
        setenv("SCANKIT_SYSTEM_DIR", dir.File("state").c_str(), 1);
        sim::Simulator* sim = sim::Simulator::Instance(scenario);
        if (!sim)
            return 2;
        std::atomic<bool> done{false};
        std::thread trigger([&] {
            while (!done && !due(*sim))
                usleep(200);
            if (!done)
                kill(getpid(), signal);
        });
        std::vector<std::string> all = {"scankit", "--simulate=" + scenario, "calibrate"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const std::string& a : all)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::ostringstream out, err;
        int status = 0;
        try {
            status = RunTool(int(all.size()), argv.data(), out, err, DefaultCommands());
        } catch (const Failure& f) {
            status = f.Code();
            err << f.what();
        }
        done = true;
        trigger.join();
        void* port = SH_GetScanPort(0);
        std::ofstream(report) << status << "\n"
                              << sim->CarriagePosition() << "\n"
                              << (port != nullptr) << "\n"
                              << err.str();
        if (port)
            SH_ReleaseScanPort(port);
        return 0;
    });
    Outcome o;
    if (!child.Started() || child.Join(120000) != 0)
        return o;
    std::istringstream in(Text(report));
    in >> o.status >> o.carriage >> o.portFree;
    in.ignore();
    std::getline(in, o.said, '\0');
    return o;
}

class CalibrateInterruptTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }
    std::string State(const std::string& name) const { return m_dir.File("state/" + name); }
    testsupport::TempDir m_dir;
};

// The colour characterisation stopped in the middle of its chart scan:
// no correction file, the correction not switched on.
TEST_F(CalibrateInterruptTest, AColourCalibrationStopsAndKeepsTheCorrection) {
    const std::string scenario = m_dir.File("glass.scn");
    std::ofstream(scenario) << "base=lm9831\ndocument=" << kCharts
                            << "colour-calibration.bmp\ndoc_offset_x=0.3\ndoc_offset_y=0.4\n";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        // An inch into the chart (600 motor steps): the chart scan runs.
        const Outcome o = Interrupted(
            m_dir, scenario, {"--colour", "--reference", kCharts + "colour-calibration.cgats"},
            signal, [](const sim::Simulator& s) { return s.CarriagePosition() > 600; });
        EXPECT_EQ(o.status, kExitInterrupted) << o.said;
        EXPECT_EQ(
            o.said,
            "scankit: the calibration was interrupted; the colour correction in use is kept.\n");
        EXPECT_EQ(o.carriage, 0) << "the carriage is back home";
        EXPECT_TRUE(o.portFree) << "the scanner is free for the next program";
        const std::set<std::string> left = Entries(m_dir.File("state"));
        EXPECT_EQ(left.count("M40C.dat"), 0u) << "no correction was made";
        for (const std::string& name : left)
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " was left behind";
        EXPECT_EQ(Text(State("M40C.ini")).find("CanRGBCorrect=1"), std::string::npos)
            << "the correction is not switched on";
    }
}

// A model with a software black reference, interrupted while its lamp is
// off for the dark strips: the reference files that are there are whole
// ones (a black line and a white one).
TEST_F(CalibrateInterruptTest, ABlackCalibrationStopsWithWholeReferences) {
    ASSERT_EQ(system(("mkdir -p " + m_dir.File("state")).c_str()), 0);
    std::ofstream(State("M40C.ini")) << "[Scanner Can]\nCanSwCalibBlack=1\n";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        // The lamp lit at the connection, then off: a dark strip.
        const Outcome o = Interrupted(m_dir, "lm9831", {}, signal,
                                      [lit = false](const sim::Simulator& s) mutable {
                                          lit |= s.LampOn();
                                          return lit && !s.LampOn();
                                      });
        EXPECT_EQ(o.status, kExitInterrupted) << o.said;
        EXPECT_TRUE(
            o.said ==
                "scankit: the calibration was interrupted; the previous calibration is kept.\n" ||
            o.said == "scankit: the calibration was interrupted; it was made and saved before it "
                      "stopped.\n")
            << o.said;
        EXPECT_EQ(o.carriage, 0);
        EXPECT_TRUE(o.portFree);
        for (const std::string& name : Entries(m_dir.File("state"))) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " was left behind";
            // <model>Bw.bmp, <model>BwLinear.bmp: 2 lines of 5100 pixels.
            if (name.find("Bw") != std::string::npos) {
                EXPECT_EQ(Text(State(name)).size(), 54u + 2 * 3 * 5100) << name;
            }
        }
    }
}

// Another program holds the scanner: the interrupt ends the wait for it
// with 130, not with the busy scanner's failure.
TEST_F(CalibrateInterruptTest, TheWaitForAScannerInUseEndsToo) {
    setenv("SCANKIT_REGISTRY", m_dir.File("registry.reg").c_str(), 1);
    setenv("SCANKIT_SYSTEM_DIR", m_dir.File("state").c_str(), 1);
    platformtest::ChildProcess holder([](platformtest::ChildProcess::Channel& channel) {
        platform::StiSetSimulatorScenario("ideal");
        void* port = SH_GetScanPort(0);
        if (!port)
            return 1;
        channel.Signal();
        channel.WaitForParent(60000);
        SH_ReleaseScanPort(port);
        return 0;
    });
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.WaitForChild(30000)) << "the other program has the scanner";
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Interrupted(m_dir, "ideal", {}, SIGINT, [start](const sim::Simulator&) {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    });
    holder.Go();
    EXPECT_EQ(holder.Join(), 0);
    EXPECT_EQ(o.status, kExitInterrupted) << o.said;
    EXPECT_EQ(o.said,
              "scankit: the calibration was interrupted; the previous calibration is kept.\n");
}

} // namespace
