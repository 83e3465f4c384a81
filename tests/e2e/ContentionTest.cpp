// Two programs that want the scanner at once: the scan port's mutex lets
// one at a time scan, every scan of either gives the bytes of a scan made
// alone, and a holder killed at any point frees the scanner for the next.
// Each process reaches its own simulated scanner; what they share, and what
// these tests exercise, is the scanner's system-wide locks. The lock waits
// are on the real clock (they stand for another process), the scans on the
// virtual one.
//
// At full scale each process makes 100 scans and the holder is killed 50
// times; the sanitizer build (every step several times slower) makes 30
// scans each and 20 kills, which still interleave and hit every phase.
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A small area keeps the many scans short; it still crosses the chart's
// edges, so a line from another scan or a shifted start shows.
const SH_ScanRequest kRequest = ChartRequest(0, 150, 4.8f, 5.8f, 5.4f, 6.2f);
constexpr int kScansEach = kSanitized ? 30 : 100;
constexpr int kKills = kSanitized ? 20 : 50;

// Shared between the processes of a test (an anonymous shared mapping made
// before the fork).
struct Shared {
    std::atomic<int> holders{0};
    std::atomic<int> mostHolders{0};
    std::atomic<int> scans[2] = {0, 0};
    std::atomic<int> identical[2] = {0, 0};
    std::atomic<int> turns{0}; // scans in all
    int owner[2 * kScansEach] = {};
};

class ContentionTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        UseRepeatableIdealScanner();
        void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mem, MAP_FAILED);
        m_shared = new (mem) Shared;
        void* port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr);
        m_reference = ScanAll(kRequest, 64);
        ASSERT_TRUE(m_reference.ok);
        ASSERT_EQ(SH_ReleaseScanPort(port), 1);
    }
    void TearDown() override {
        if (m_shared)
            munmap(m_shared, sizeof(Shared));
        StackFixture::TearDown();
    }
    Shared* m_shared = nullptr;
    Scanned m_reference;
};

TEST_F(ContentionTest, TwoProcessesTakeTurnsAndEveryImageIsWhole) {
    pid_t children[2];
    for (int who = 0; who < 2; ++who) {
        children[who] = fork();
        ASSERT_GE(children[who], 0);
        if (children[who] == 0) {
            for (int i = 0; i < kScansEach; ++i) {
                void* port = SH_GetScanPort(60000);
                if (!port)
                    continue;
                const int now = ++m_shared->holders;
                int most = m_shared->mostHolders;
                while (now > most && !m_shared->mostHolders.compare_exchange_weak(most, now)) {
                }
                const int turn = m_shared->turns++;
                if (turn < 2 * kScansEach)
                    m_shared->owner[turn] = who;
                const Scanned s = ScanAll(kRequest, 1 + 17 * who);
                ++m_shared->scans[who];
                if (s.ok && s.data == m_reference.data)
                    ++m_shared->identical[who];
                --m_shared->holders;
                SH_ReleaseScanPort(port);
                // A short pause gives the other process its chance at the
                // mutex, as a front end between two pages would.
                usleep(1000);
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int switches = 0;
    for (int i = 1; i < m_shared->turns && i < 2 * kScansEach; ++i)
        switches += m_shared->owner[i] != m_shared->owner[i - 1];
    std::printf("two processes: %d + %d scans, %d + %d identical, %d hand-overs, at most %d "
                "holder(s) at once\n",
                m_shared->scans[0].load(), m_shared->scans[1].load(), m_shared->identical[0].load(),
                m_shared->identical[1].load(), switches, m_shared->mostHolders.load());
    for (int who = 0; who < 2; ++who) {
        EXPECT_EQ(m_shared->scans[who], kScansEach) << "no scan lost";
        EXPECT_EQ(m_shared->identical[who], kScansEach) << "every image is the lone scan's";
    }
    EXPECT_EQ(m_shared->mostHolders, 1) << "one holder at a time";
    EXPECT_GT(switches, 0) << "the processes took turns";
}

// The holder is killed at a random point of its scans while the next
// process already waits for the scanner: the time from the kill to the
// moment the waiter holds the scan port with the scanner connected is
// printed (the figure to read, with the benchmark
// bench_contention_stack; the bound asserted is generous, for a loaded
// machine), and the waiter's scan is whole.
TEST_F(ContentionTest, AKilledHolderFreesTheScannerForTheNext) {
    std::mt19937 random(26);
    std::vector<double> waitsMs;
    for (int round = 0; round < kKills; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            void* port = SH_GetScanPort(0);
            const char ok = port ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            for (;;)
                ScanAll(kRequest, 7);
        }
        close(ready[1]);
        char got = 0;
        ASSERT_EQ(read(ready[0], &got, 1), 1);
        close(ready[0]);
        ASSERT_EQ(got, 'y');
        EXPECT_EQ(SH_GetScanPort(0), nullptr);
        EXPECT_EQ(SH_GetConnectFailure(), SH_CONNECT_PORT_BUSY);

        // Somewhere in calibration, streaming, parking or between scans.
        const int delayUs = std::uniform_int_distribution<int>(0, 150000)(random);
        std::chrono::steady_clock::time_point killed;
        std::thread killer([&] {
            usleep(static_cast<useconds_t>(delayUs));
            killed = std::chrono::steady_clock::now();
            kill(child, SIGKILL);
        });
        void* port = SH_GetScanPort(10000);
        const auto owned = std::chrono::steady_clock::now();
        killer.join();
        waitpid(child, nullptr, 0);
        ASSERT_NE(port, nullptr) << "round " << round << ": " << SH_GetConnectFailureText();
        const double ms = std::chrono::duration<double, std::milli>(owned - killed).count();
        EXPECT_GE(ms, 0.0) << "round " << round << ": the port came before the holder died";
        waitsMs.push_back(ms);
        const Scanned s = ScanAll(kRequest, 64);
        EXPECT_TRUE(s.ok && s.data == m_reference.data) << "round " << round;
        EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    }
    std::sort(waitsMs.begin(), waitsMs.end());
    const auto over =
        std::count_if(waitsMs.begin(), waitsMs.end(), [](double ms) { return ms > 100.0; });
    std::printf("scan port held and scanner connected after the holder's SIGKILL: median %.1f ms, "
                "90th percentile %.1f ms, worst %.1f ms, %ld of %zu over 100 ms\n",
                waitsMs[waitsMs.size() / 2], waitsMs[waitsMs.size() * 9 / 10], waitsMs.back(),
                static_cast<long>(over), waitsMs.size());
    EXPECT_LT(waitsMs.back(), 5000.0);
}

} // namespace
