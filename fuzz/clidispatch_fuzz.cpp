// The scankit tool's whole command line (RunTool) on arbitrary argument
// lists, the input split at NUL bytes, against the simulated scanner:
// "list" and "info" run for real, and so does a scan of a tiny area; the
// other commands that scan, calibrate or wait for buttons check their
// arguments as they do before they touch the scanner, then stop. Any list
// must end with an exit status of 0 to 3, and a failure with one
// sentence on one line. Nothing is written outside the scratch directory:
// arguments holding a '/' are dropped, only the tiny scan writes (its
// image goes into the scratch directory), and the files a run leaves are
// removed before the next. The working directory stays (libFuzzer keeps
// its corpus and crashes relative to it). The scanner locks
// lie in a namespace of the process (tests/support/IpcNamespace.cpp, built
// in), so a run never takes a real scanner's lock or a test's.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "FuzzScratch.h"
#include "NumberArg.h"
#include "RunTool.h"
#include "ScanJob.h"
#include "platform/Clock.h"
#include "platform/StillImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace scankit_tool;

namespace {

// A scan small enough to run for every input that asks for it.
bool Tiny(const ScanJob& job) {
    const ScanSettings& s = job.settings;
    return !s.batch && s.output != "-" && s.resolution && *s.resolution <= 75 && s.widthMm &&
           *s.widthMm <= 5.0 && s.heightMm && *s.heightMm <= 5.0;
}

std::string WorkDir() {
    return fuzzsupport::ScratchFile("work");
}

int Scan(const ScanArgs& args) {
    if (!Tiny(PrepareScanJob(args, "scan")))
        return kExitOk;
    // The image goes into the scratch directory (the name holds no '/').
    ScanArgs tiny = args;
    for (std::string& out : tiny.outputs)
        out = WorkDir() + "/" + out;
    if (std::getenv("CLIDISPATCH_TRACE"))
        std::fprintf(stderr, "tiny scan into %s\n", WorkDir().c_str());
    return RunScan(tiny);
}
int Preview(const ScanArgs& args) {
    PrepareScanJob(args, "preview");
    return kExitOk;
}
int Calibrate(const ScanArgs& args) {
    CheckScanArgs(args, "calibrate");
    return kExitOk;
}
int Measure(const std::string&, const ScanArgs& args) {
    PrepareScanJob(args, "measure");
    return kExitOk;
}
int Buttons(const std::string& count, const std::string& timeout) {
    if (!count.empty())
        ParseIntArg("--count", count, 1, 1000000);
    if (!timeout.empty())
        ParseIntArg("--timeout", timeout, 1, 86400, "seconds");
    ChosenDevice();
    return kExitOk;
}
int Serve(const ServeArgs& args) {
    CheckServeArgs(args);
    return kExitOk;
}
// No signal handlers: the fuzzer keeps its own.
void Prepare() {}

const ToolCommands kCommands = {RunList,   RunInfo, RunAllOptions, Scan,    Preview,
                                Calibrate, Measure, Buttons,       Prepare, RunEnableButtons,
                                Serve};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string dir = fuzzsupport::ScratchDir();
    setenv("SCANKIT_REGISTRY", (dir + "/registry.reg").c_str(), 1);
    setenv("SCANKIT_SYSTEM_DIR", (dir + "/state").c_str(), 1);
    platform::Clock::UseVirtual(1000, 1);
    // What list and info print is no part of the check.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"scankit"};
    std::string token;
    auto add = [&] {
        if (token.find('/') == std::string::npos)
            args.push_back(token);
        token.clear();
    };
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0)
            add();
        else
            token += static_cast<char>(data[i]);
    }
    if (!token.empty() && args.size() < 64)
        add();
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    // Every input starts alike: the simulated scanner the default, no
    // device chosen, an empty directory for the images.
    unsetenv("SCANKIT_DEVICE");
    platform::StiSetSimulatorScenario("ideal");
    std::error_code ec;
    std::filesystem::remove_all(WorkDir(), ec);
    std::filesystem::create_directory(WorkDir(), ec);

    std::ostringstream out, err;
    const int rc = RunTool(static_cast<int>(args.size()), argv.data(), out, err, kCommands);
    // CLIDISPATCH_TRACE=1: each run's status and sentence on standard
    // error, to see what a seed reaches.
    if (std::getenv("CLIDISPATCH_TRACE"))
        std::fprintf(stderr, "%s -> %d %s", args.size() > 1 ? args[1].c_str() : "", rc,
                     err.str().empty() ? "\n" : err.str().c_str());
    if (rc < 0 || rc > 3)
        std::abort();
    const std::string e = err.str();
    if (rc == 0 && !e.empty())
        std::abort();
    if (rc != 0) {
        // "scankit: <sentence>.\n", one line.
        if (e.rfind("scankit: ", 0) != 0 || e.size() < 12 ||
            e.compare(e.size() - 2, 2, ".\n") != 0 || e.find('\n') != e.size() - 1)
            std::abort();
    }
    return 0;
}
