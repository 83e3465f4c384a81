#include "Interrupt.h"

#include "scankit/ss.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace scankit_tool {

namespace {

volatile std::sig_atomic_t g_signals = 0;
// The temporary file a second signal removes; written before the file
// exists and cleared before it is renamed or removed.
char g_tempPath[kInterruptTempPathMax];
std::atomic<bool> g_tempSet{false};

// The write end of the interrupt's wake-up pipe (-1 without a watcher).
std::atomic<int> g_wakeFd{-1};

void OnSignal(int sig) {
    const bool first = g_signals == 0;
    g_signals = 1;
    if (first) {
        // A scan read waiting for a scanner that sends nothing would hold
        // the loop until its time-out; the watcher thread cancels it (a
        // signal handler may only write the byte).
        const int fd = g_wakeFd.load();
        if (fd >= 0) {
            const char byte = 1;
            (void)!write(fd, &byte, 1);
        }
        return;
    }
    if (g_tempSet.load())
        unlink(g_tempPath);
    _exit(128 + sig);
}

} // namespace

bool SetInterruptTempPath(const char* path) {
    const size_t size = std::strlen(path) + 1;
    if (size > sizeof g_tempPath)
        return false;
    g_tempSet = false;
    std::memcpy(g_tempPath, path, size);
    g_tempSet = true;
    return true;
}

void ClearInterruptTempPath() {
    g_tempSet = false;
}

void InstallInterruptHandlers() {
    static std::once_flag watcher;
    std::call_once(watcher, [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return; // interrupts then wait for the read in progress
        try {
            std::thread([fd = fds[0]] {
                char byte;
                for (;;) {
                    const ssize_t n = read(fd, &byte, 1);
                    if (n == 1)
                        SS_CancelScan(); // every source reads through the hardware interface
                    else if (n == 0 || errno != EINTR)
                        return;
                }
            }).detach();
            g_wakeFd.store(fds[1]);
        } catch (...) {
            close(fds[0]);
            close(fds[1]);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

bool Interrupted() {
    return g_signals != 0;
}

} // namespace scankit_tool
