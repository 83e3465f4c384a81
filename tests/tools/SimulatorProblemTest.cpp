// A simulated scanner asked for with a scenario the simulator cannot run
// is no scanner: "list" and "info" name the scenario and what is wrong
// with it in one sentence (which file, line or key), never a device error
// code or "no simulator", and the connection of a front end says the same.
#include "platform/StillImage.h"
#include "scankit/sh.h"
#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using tooltest::IsOneSentence;
using tooltest::Result;
using tooltest::ToolRun;

TEST(SimulatorProblem, ListAndInfoNameTheScenarioAndItsFault) {
    ToolRun run;
    testsupport::TempDir dir;
    const std::string unknownKey = dir.File("key.sim"), nan = dir.File("nan.sim");
    testsupport::WriteText(unknownKey, "base=ideal\nlamp_colour=2\n");
    testsupport::WriteText(nan, "base=ideal\nnoise=nan\n");
    std::filesystem::create_directory(dir.File("folder.sim"));
    struct Case {
        std::string scenario;
        const char* says;
    };
    const Case cases[] = {
        {"no-such-scenario", "no-such-scenario: cannot open (no built-in of that name)"},
        {dir.File("missing.sim"), "missing.sim: cannot open"},
        {dir.File("folder.sim"), "folder.sim: not a regular file"},
        {unknownKey, "key.sim: line 2: bad value or unknown key 'lamp_colour'"},
        {nan, "nan.sim: line 2: bad value or unknown key 'noise'"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"list", "info"}) {
            SCOPED_TRACE(c.scenario + " " + command);
            const Result r = run.Run({"--simulate=" + c.scenario, command});
            EXPECT_EQ(2, r.status);
            EXPECT_EQ("", r.out) << "no scanner is listed";
            EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("the simulator cannot run the scenario"))
                << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        }
    }
}

// A device the list shows whose vendor and model names are none of the
// driver's scanners (here a scenario's vendor, with a letter beyond ASCII)
// is listed, and connecting says that it is not served.
TEST(SimulatorProblem, AScannerTheDriverDoesNotServeIsNamed) {
    ToolRun run;
    testsupport::TempDir dir;
    const std::string scenario = dir.File("vendor.sim");
    testsupport::WriteText(scenario, "base=ideal\nvendor=M\xc3\xbcller\n");
    const Result list = run.Run({"--simulate=" + scenario, "list"});
    EXPECT_EQ(0, list.status) << list.err;
    EXPECT_NE(std::string::npos, list.out.find("M\xc3\xbcller LM9831 USB Scanner")) << list.out;
    const Result info = run.Run({"--simulate=" + scenario, "info"});
    EXPECT_EQ(2, info.status);
    EXPECT_TRUE(IsOneSentence(info.err)) << info.err;
    EXPECT_NE(std::string::npos,
              info.err.find("the scanner \"M\xc3\xbcller LM9831 USB Scanner\" is not one this "
                            "driver serves"))
        << info.err;
}

TEST(SimulatorProblem, TheConnectionSaysWhyThereIsNoScanner) {
    testsupport::TempDir dir;
    setenv("SCANKIT_REGISTRY", dir.File("registry.reg").c_str(), 1);
    setenv("SCANKIT_SYSTEM_DIR", dir.Path().c_str(), 1);
    platform::StiSetSimulatorScenario("no-such-scenario");
    EXPECT_EQ(SH_GetScanPort(0), nullptr);
    EXPECT_EQ(SH_GetConnectFailure(), SH_CONNECT_CANNOT_OPEN);
    const std::string said = SH_GetConnectFailureText();
    EXPECT_NE(std::string::npos, said.find("scenario no-such-scenario: cannot open")) << said;
    platform::StiSetSimulatorScenario("");
    unsetenv("SCANKIT_REGISTRY");
    unsetenv("SCANKIT_SYSTEM_DIR");
}

} // namespace
