// How soon the next program has the scanner after the program holding it
// is killed: a child process takes the lock (and, in the scan port case,
// connects and scans on), the benchmark process already waits for it, and
// the time from the SIGKILL to the waiter's success is the iteration time.
//
//   BM_KilledMutexHolder      the system-wide named mutex alone (the
//                             kernel hands a robust mutex of a dead owner
//                             to the next waiter)
//   BM_KilledScanPortHolder/0 SH_GetScanPort: the port's mutex and the
//                             connection to the scanner (idle holder)
//   BM_KilledScanPortHolder/1 the same with the holder killed mid-scan
//
// The goal is the next owner within 100 ms of the death.
#include "platform/NamedMutex.h"
#include "support/StackSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Forks a holder that runs `hold` (which must take the lock, report 'y' or
// 'n' through the pipe and never return); returns its pid once it holds
// the lock, or -1.
template <class Hold> pid_t StartHolder(Hold hold) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        hold(ready[1]);
        _exit(0);
    }
    close(ready[1]);
    char got = 0;
    const bool ok = child > 0 && read(ready[0], &got, 1) == 1 && got == 'y';
    close(ready[0]);
    if (!ok && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return ok ? child : -1;
}

// One scan of the chart's corner at 150 dpi, read in small blocks.
void ScanOnce() {
    SH_ScanRequest q{};
    q.padLines = 1;
    q.lampOn = 1;
    q.motorOn = 1;
    q.resolution = 150;
    q.imageChannel = 2;
    q.threshold = 128;
    q.left = 4.8f;
    q.top = 5.8f;
    q.right = 5.4f;
    q.bottom = 6.2f;
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    int32_t bpl = 0, order = 0;
    if (!SH_ScanInit(&q, header, &bpl, &order))
        return;
    std::vector<uint8_t> buf(size_t(bpl) * 7 + 16);
    while (SH_Scan(buf.data(), 7) > 0) {
    }
    SH_ScanEnd();
}

void Report(int fd, bool ok) {
    const char c = ok ? 'y' : 'n';
    (void)!write(fd, &c, 1);
}

// Kills `child` after `delayUs` from another thread while `wait` blocks;
// the time from the kill to `wait`'s return.
template <class Wait> double KillAndTime(pid_t child, int delayUs, Wait wait, bool& ok) {
    Clock::time_point killed;
    std::thread killer([&] {
        usleep(static_cast<useconds_t>(delayUs));
        killed = Clock::now();
        kill(child, SIGKILL);
    });
    ok = wait();
    const Clock::time_point owned = Clock::now();
    killer.join();
    waitpid(child, nullptr, 0);
    return std::chrono::duration<double>(owned - killed).count();
}

void BM_KilledMutexHolder(benchmark::State& state) {
    const std::string name = "bench.handover." + std::to_string(getpid());
    auto mutex = platform::NamedMutex::Open(name);
    if (!mutex) {
        state.SkipWithError("the mutex cannot be opened");
        return;
    }
    for (auto _ : state) {
        const pid_t child = StartHolder([&](int fd) {
            auto held = platform::NamedMutex::Open(name);
            Report(fd, held && held->Wait(0) != platform::WaitResult::Timeout);
            for (;;)
                pause();
        });
        if (child < 0) {
            state.SkipWithError("the holder did not start");
            break;
        }
        bool ok = false;
        const double s = KillAndTime(
            child, 2000,
            [&] {
                return mutex->Wait(10000) == platform::WaitResult::Abandoned && mutex->Release();
            },
            ok);
        if (!ok) {
            state.SkipWithError("the waiter did not get the abandoned mutex");
            break;
        }
        state.SetIterationTime(s);
    }
    platform::NamedMutex::Remove(name);
}

void BM_KilledScanPortHolder(benchmark::State& state) {
    testsupport::StackSession session("ideal");
    if (!session.Ok()) {
        state.SkipWithError("no simulated scanner");
        return;
    }
    session.ReleasePort();
    const bool scanning = state.range(0) != 0;
    for (auto _ : state) {
        const pid_t child = StartHolder([&](int fd) {
            Report(fd, SH_GetScanPort(0) != nullptr);
            for (;;) {
                if (scanning)
                    ScanOnce();
                else
                    pause();
            }
        });
        if (child < 0) {
            state.SkipWithError("the holder did not connect");
            break;
        }
        void* port = nullptr;
        bool ok = false;
        // Mid-scan: past the start of the holder's first scan.
        const double s = KillAndTime(
            child, scanning ? 30000 : 2000,
            [&] { return (port = SH_GetScanPort(10000)) != nullptr; }, ok);
        if (!ok) {
            state.SkipWithError(SH_GetConnectFailureText());
            break;
        }
        state.SetIterationTime(s);
        SH_ReleaseScanPort(port);
    }
}

} // namespace

BENCHMARK(BM_KilledMutexHolder)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_KilledScanPortHolder)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

BENCHMARK_MAIN();
