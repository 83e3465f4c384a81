// What another user of a shared state directory may plant there, and what
// the stack does with it: a FIFO, a symbolic link or a second (hard) name
// in the gamma file's place is never read (a scan neither hangs nor takes
// the planted tables), and a link in the settings lock's place makes the
// calibration fail with that cause instead of reporting success while
// its results are not saved.
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;
using tooltest::Result;
using tooltest::ToolRun;

// A gamma file that maps every level to black.
constexpr const char* kBlackGamma = "4095\t0\t0\t0\n";

// The mean sample of a binary PNM image; -1 when it is none.
double MeanSample(const std::string& pnm) {
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < pnm.size(); ++fields) {
        while (at < pnm.size() && !std::isspace(static_cast<unsigned char>(pnm[at])))
            ++at;
        ++at; // one white-space character after each field
    }
    if (pnm.rfind("P6", 0) != 0 || at >= pnm.size())
        return -1;
    double sum = 0;
    for (size_t i = at; i < pnm.size(); ++i)
        sum += static_cast<unsigned char>(pnm[i]);
    return sum / double(pnm.size() - at);
}

struct Case {
    const char* name;
    const char* command; // "scan" or "calibrate"
    // Plants into the state directory; `outside` is a directory of its own.
    std::function<void(const std::string& state, const std::string& outside)> plant;
    int status;
    const char* says; // part of standard error (empty: nothing asked)
    // What must hold afterwards.
    std::function<void(const std::string& state, const std::string& outside)> check;
};

TEST(StateDir, PlantedFilesAreNeverReadNorWrittenThrough) {
    const auto blackOutside = [](const std::string&, const std::string& outside) {
        WriteText(outside + "/black.gam", kBlackGamma);
    };
    const auto blackKept = [](const std::string&, const std::string& outside) {
        EXPECT_EQ(ReadText(outside + "/black.gam"), kBlackGamma);
    };
    const Case cases[] = {
        {"FIFO as the gamma file", "scan",
         [](const std::string& state, const std::string&) {
             ASSERT_EQ(mkfifo((state + "/M40C.gam").c_str(), 0600), 0);
         },
         0, "",
         [](const std::string& state, const std::string&) {
             struct stat st {};
             EXPECT_EQ(lstat((state + "/M40C.gam").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        {"symbolic link as the gamma file", "scan",
         [&](const std::string& state, const std::string& outside) {
             blackOutside(state, outside);
             ASSERT_EQ(symlink((outside + "/black.gam").c_str(), (state + "/M40C.gam").c_str()), 0);
         },
         0, "", blackKept},
        {"hard link as the gamma file", "scan",
         [&](const std::string& state, const std::string& outside) {
             blackOutside(state, outside);
             ASSERT_EQ(link((outside + "/black.gam").c_str(), (state + "/M40C.gam").c_str()), 0);
         },
         0, "", blackKept},
        {"dangling link as the settings lock", "calibrate",
         [](const std::string& state, const std::string& outside) {
             // A model whose calibration keeps a count in the settings.
             WriteText(state + "/M40C.ini", "[Scanner Can]\nCanSwCalibBlack=1\n");
             ASSERT_EQ(symlink((outside + "/made").c_str(), (state + "/M40C.ini.lock").c_str()), 0);
         },
         3, "M40C.ini.lock is a symbolic link",
         [](const std::string&, const std::string& outside) {
             EXPECT_NE(access((outside + "/made").c_str(), F_OK), 0) << "nothing made through it";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run;
        TempDir outside;
        ASSERT_NO_FATAL_FAILURE(c.plant(run.StateDir(), outside.Path()));
        // A FIFO read by a blocking open would hang the scan for good; the
        // time limit turns that into a failure of this test.
        run.SetTimeLimit(60);
        std::vector<std::string> args = {"--simulate=ideal", c.command};
        if (std::string(c.command) == "scan")
            args.insert(args.end(), {"--resolution", "50", "-x", "40", "-y", "40", "-o", "a.pnm"});
        const Result r = run.Run(args);
        std::printf("%-36s exit %d %s", c.name, r.status, r.err.empty() ? "\n" : r.err.c_str());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (std::string(c.command) == "scan") {
            EXPECT_GT(MeanSample(ReadText(run.File("a.pnm"))), 20.0) << "the scan is not black";
        }
        c.check(run.StateDir(), outside.Path());
    }
}

} // namespace
