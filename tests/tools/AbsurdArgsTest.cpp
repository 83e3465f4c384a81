// Absurd requests on scankit's command line (zero, negative, huge and
// non-numeric resolutions and areas, numbers past 32 bits, bad depths,
// modes, sources and tone values), run in this process through the
// tool's RunTool against the simulated scanner: each is refused with a
// usage error, one sentence that names the option, before any transfer
// reaches the scanner (the simulator's frame log stays empty) and without
// a file. A tiny scan through the same path shows that the frame log does
// see the tool's traffic.
#include "Failure.h"
#include "RunTool.h"
#include "platform/Clock.h"
#include "platform/StillImage.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scankit_tool;

class AbsurdArgsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        setenv("SCANKIT_REGISTRY", m_dir.File("registry.reg").c_str(), 1);
        setenv("SCANKIT_SYSTEM_DIR", m_dir.File("state").c_str(), 1);
        platform::Clock::UseVirtual(1000, 1);
        m_sim = sim::Simulator::Instance("ideal");
        ASSERT_NE(m_sim, nullptr);
        m_sim->RecordFrames(true);
    }
    void TearDown() override {
        platform::StiSetSimulatorScenario("");
        unsetenv("SCANKIT_DEVICE");
    }

    // Runs "scankit --simulate=ideal <command> <args> -o <file>"; the
    // frames the scanner received during the run go to `frames`.
    int Run(const std::vector<std::string>& args, std::string& err, size_t& frames) {
        std::vector<std::string> all = {"scankit", "--simulate=ideal"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const std::string& a : all)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // No signal handlers in a test process.
        ToolCommands commands = DefaultCommands();
        commands.prepare = [] {};
        std::ostringstream out, errStream;
        m_sim->ClearFrames();
        const int rc = RunTool(static_cast<int>(all.size()), argv.data(), out, errStream, commands);
        frames = m_sim->Frames().size();
        err = errStream.str();
        return rc;
    }
    std::string Output(const char* name = "a.png") const { return m_dir.File(name); }

    testsupport::TempDir m_dir;
    sim::Simulator* m_sim = nullptr;
};

struct AbsurdCase {
    std::vector<std::string> args; // after the command
    const char* says;              // a part of the sentence
};

TEST_F(AbsurdArgsTest, EachIsRefusedBeforeAnyTraffic) {
    const AbsurdCase scanCases[] = {
        {{"--resolution", "0"}, "--resolution must be from"},
        {{"--resolution", "-300"}, "--resolution must be from"},
        {{"--resolution", "99999"}, "--resolution must be from"},
        {{"--resolution", "4294967596"}, "--resolution"},
        {{"--resolution", "300.5"}, "--resolution takes a whole number"},
        {{"--resolution", "nan"}, "--resolution takes a whole number"},
        {{"-x", "0"}, "-x is the width of the area and must be more than 0 mm"},
        {{"-x", "-5"}, "-x is the width of the area"},
        {{"-y", "0"}, "-y"},
        {{"-x", "nan"}, "-x"},
        {{"-y", "inf"}, "-y"},
        {{"-x", "1e309"}, "-x"},
        {{"-x", "4294967296"}, "-x"},
        {{"-l", "-1"}, "cannot be negative"},
        {{"-t", "-0.5"}, "cannot be negative"},
        {{"-l", "nan"}, "-l"},
        {{"-t", "1e40"}, "-t"},
        {{"--depth", "12"}, "--depth takes 8 or 16"},
        {{"--depth", "0"}, "--depth must be from 8 to 16"},
        {{"--mode", "Sepia"}, "--mode takes one of"},
        {{"--source", "moon"}, "--source"},
        {{"--threshold", "256"}, "--threshold"},
        {{"--threshold", "-1"}, "--threshold"},
        {{"--channel", "9"}, "--channel"},
        {{"--brightness", "101"}, "--brightness must be from -100 to 100"},
        {{"--gamma", "1e9"}, "--gamma"},
        {{"--contrast", "1,2"}, "--contrast"},
    };
    const auto check = [&](const std::string& command, const AbsurdCase& c) {
        // The measurement keeps its scan as a bitmap.
        const std::string output = Output(command == "measure" ? "a.bmp" : "a.png");
        std::vector<std::string> args = {command};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", output});
        std::string line;
        for (const std::string& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        std::string err;
        size_t frames = 0;
        EXPECT_EQ(Run(args, err, frames), kExitUsage) << err;
        EXPECT_TRUE(tooltest::IsOneSentence(err)) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(frames, 0u) << "the request reached the scanner";
        EXPECT_FALSE(std::filesystem::exists(output));
    };
    for (const AbsurdCase& c : scanCases)
        check("scan", c);
    // The preview takes the area and the measurement the resolution too.
    check("preview", {{"-x", "0"}, "-x is the width of the area"});
    check("preview", {{"-l", "-3"}, "cannot be negative"});
    check("measure", {{"noise", "--resolution", "0"}, "--resolution must be from"});
    check("measure", {{"flare", "-y", "nan"}, "-y"});

    // The same path with a sound request does reach the scanner.
    std::string err;
    size_t frames = 0;
    EXPECT_EQ(
        Run({"scan", "--resolution", "50", "-x", "2", "-y", "2", "-o", Output()}, err, frames),
        kExitOk)
        << err;
    EXPECT_GT(frames, 0u);
    EXPECT_TRUE(std::filesystem::exists(Output()));
}

} // namespace
