// The front end adds nothing noticeable: `scankit scan` (a process that
// starts, connects, scans through the pipeline and writes the file) against
// a process that connects and calls SS_Scan2File alone, on the simulated
// scanner in simulated time. Both start from a fresh process, because the
// first scan of a connection (lamp warm-up, calibration) costs more than
// the ones after it. Same job: a 300 dpi colour scan of the whole bed into a bitmap;
// the tool's PNG, TIFF and PDF output are timed beside it.
//
// Prints "ratio SS_Scan2File / scankit = r" (>= 0.9 is the goal: the
// tool's time at most about 11 % above the bare export's).
#include "platform/Clock.h"
#include "platform/StillImage.h"
#include "scankit/ss.h"
#include "support/Command.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kDpi = 300;
const char* const kScenario = "lm9831";

testsupport::TempDir& Dir() {
    static testsupport::TempDir dir;
    return dir;
}

double g_exportSeconds = 0;
double g_toolSeconds = 0;

// Seconds per iteration of the loop that just ran.
template <class Body> double Timed(benchmark::State& state, Body body) {
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    return n ? total / double(n) : 0;
}

// One job in a fresh process, as the tool runs it: a forked child (the
// parent never touches the scanner) connects on the virtual clock, scans to
// the file and exits. Returns whether it succeeded.
bool Scan2FileInChild(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        platform::Clock::UseVirtual(platform::Clock::TickCount(), 1);
        platform::StiSetSimulatorScenario(kScenario);
        void* port = SH_GetScanPort(5000);
        bool ok = port && SS_ConnectScannerAuto();
        SSScanStruct s{};
        int16_t reserved = 0;
        SS_GetDefaultScanStruct(&reserved, &s);
        s.request.imageType = SS_IMAGE_RGB;
        s.request.resolution = kDpi;
        ok = ok && SS_Scan2File(path.c_str(), &s, 0);
        if (port)
            SH_ReleaseScanPort(port);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void BM_Scan2File(benchmark::State& state) {
    const std::string path = Dir().File("export.bmp");
    bool ok = true;
    g_exportSeconds = Timed(state, [&] { ok = ok && Scan2FileInChild(path); });
    if (!ok)
        state.SkipWithError("SS_Scan2File failed");
}

void BM_ScankitScan(benchmark::State& state, const char* extension) {
    const std::string cmd = "cd " + testsupport::ShellQuote(Dir().Path()) + " && " +
                            testsupport::ShellQuote(SCANKIT_TOOL) + " --simulate=" + kScenario +
                            " scan --mode Color --resolution " + std::to_string(kDpi) +
                            " -o tool." + extension;
    bool ok = true;
    const double seconds = Timed(state, [&] { ok = ok && std::system(cmd.c_str()) == 0; });
    if (!ok)
        state.SkipWithError("scankit scan failed");
    if (std::string(extension) == "bmp")
        g_toolSeconds = seconds;
}

void SetUpEnvironment() {
    setenv("SCANKIT_REGISTRY", Dir().File("registry.reg").c_str(), 1);
    setenv("SCANKIT_SYSTEM_DIR", Dir().Path().c_str(), 1);
}

} // namespace

int main(int argc, char** argv) {
    SetUpEnvironment();
    // Real time: the tool's work is done in a child process.
    benchmark::RegisterBenchmark("SS_Scan2File/bmp", BM_Scan2File)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const char* ext : {"bmp", "png", "tif", "pdf"})
        benchmark::RegisterBenchmark((std::string("scankit_scan/") + ext).c_str(), BM_ScankitScan,
                                     ext)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_exportSeconds > 0 && g_toolSeconds > 0)
        std::printf("ratio SS_Scan2File / scankit = %.3f (same job: %d dpi colour, bitmap file)\n",
                    g_exportSeconds / g_toolSeconds, kDpi);
    return 0;
}
