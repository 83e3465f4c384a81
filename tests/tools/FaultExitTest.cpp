// The command line's side of the fault matrix: each simulated fault, on
// from the device's power-on (a scenario key), ends "scankit scan" with the
// device's exit status and one sentence that names the cause rather than a
// generic "no scanner", and leaves no file behind. Faults of the scan
// start carry the driver's cause of the failed start (SS_GetScanFailure)
// after the step that failed.
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tooltest::IsOneSentence;
using tooltest::Result;
using tooltest::ToolRun;

TEST(FaultExit, EachFaultNamesItsCause) {
    struct Case {
        const char* key; // scenario line switching the fault on
        const char* says;
    };
    const Case cases[] = {
        {"disappeared=1", "stopped answering"},
        {"read_returns_zero=1", "stopped answering"},
        {"stalled_read=1", "stopped answering"},
        {"wrong_chip_type=5", "chip type code 5"},
        {"never_home=1", "carriage did not return home"},
        {"lamp_never_warm=1", "starting the scan: the scanner's lamp did not warm up"},
        {"memory_write_fails=1",
         "starting the scan: the calibration tables could not be written to the scanner's memory"},
        {"no_data_ever=1", "starting the scan: the scanner sent no image data"},
        {"truncate_after_lines=3",
         "starting the scan: the scanner's image data stopped before the image was complete"},
    };
    testsupport::TempDir scenarios;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ToolRun run;
        const std::string file = scenarios.File("fault.scn");
        testsupport::WriteText(file, std::string("base=ideal\n") + c.key + "\n");
        const Result r =
            run.Run({"--simulate=" + file, "scan", "--resolution", "75", "-o", "s.png"});
        std::printf("%-24s exit %d  %s", c.key, r.status, r.err.c_str());
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("no scanner")) << r.err;
        EXPECT_TRUE(run.Files().empty()) << "left " << run.Files().front();
    }
}

} // namespace
