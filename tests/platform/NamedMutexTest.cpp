/*
 * Checks a mutex that processes share by name: exclusion, time-outs, recursion, abandonment and
 * the race to create it. Ownership belongs to a thread and is recursive, so a second try from the
 * test's own thread would succeed; contention is therefore produced by forked children or other
 * threads. Children report through exit codes, and where timing matters a byte pipe each way makes
 * sure that one side holds the mutex before the other tries it. Each test has its own name, which
 * is removed at the end because it outlives the processes that used it.
 */
#include "platform/IpcName.h"
#include "platform/NamedMutex.h"

#include "platform/ChildProcess.h"
#include "platform/SharedSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::NamedMutex;
using platform::WaitResult;
using platformtest::ChildProcess;

namespace {

using Channel = ChildProcess::Channel;

std::string UniqueName(const char* tag) {
    // The process id keeps test programs running side by side apart, and the counter does so for
    // calls within one program.
    static std::atomic<int> counter{0};
    return std::string("test.") + tag + "." + std::to_string(getpid()) + "." +
           std::to_string(counter++);
}

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_name = UniqueName(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Runs after failed tests as well, so a mutex left locked by a dead owner cannot stay behind
    // under this name.
    void TearDown() override { NamedMutex::Remove(m_name); }

    // A child that opens the mutex and reports what one try gives.
    int TryInChild(bool releaseAfter = true) {
        // The fork copies m_name, but the child opens a handle of its own, as an unrelated process
        // would.
        ChildProcess child([&](Channel&) {
            auto m = NamedMutex::Open(m_name);
            if (!m)
                return 10;
            const WaitResult r = m->Wait(0);
            if (r == WaitResult::Acquired && releaseAfter && !m->Release())
                return 11;
            return static_cast<int>(r);
        });
        return child.Join();
    }

    std::string m_name;
};

constexpr int kAcquired = static_cast<int>(WaitResult::Acquired);
constexpr int kTimeout = static_cast<int>(WaitResult::Timeout);

TEST_F(NamedMutexTest, ExcludesOtherProcessesUntilReleased) {
    // Starts with the opposite of the expected value, so Open has to write it.
    bool existed = true;
    auto m = NamedMutex::Open(m_name, &existed);
    ASSERT_TRUE(m);
    EXPECT_FALSE(existed);
    EXPECT_EQ(m->Name(), m_name);
    ASSERT_EQ(m->Wait(0), WaitResult::Acquired);
    EXPECT_EQ(TryInChild(), kTimeout);
    ASSERT_TRUE(m->Release());
    EXPECT_EQ(TryInChild(), kAcquired);
    // The child released it; the parent gets it again.
    EXPECT_EQ(m->Wait(0), WaitResult::Acquired);
    EXPECT_TRUE(m->Release());
}

TEST_F(NamedMutexTest, ExistedTellsWhetherAnyProcessMadeIt) {
    ChildProcess child([&](Channel&) {
        bool existed = true;
        auto m = NamedMutex::Open(m_name, &existed);
        return m && !existed ? 0 : 1;
    });
    // The child has ended and closed its handle by now, so the name alone must keep the mutex
    // known.
    ASSERT_EQ(child.Join(), 0);
    bool existed = false;
    auto first = NamedMutex::Open(m_name, &existed);
    ASSERT_TRUE(first);
    EXPECT_TRUE(existed);
    existed = false;
    auto second = NamedMutex::Open(m_name, &existed);
    EXPECT_TRUE(existed);
}

TEST_F(NamedMutexTest, OnlyItsOwnerAndTheScannerGroupMayOpenIt) {
    // A umask of 022 would cut a requested 0660 down to 0640, so the group's write permission must
    // survive it. The umask belongs to the whole process and is put back right after the call.
    const mode_t old = umask(022);
    auto m = NamedMutex::Open(m_name);
    umask(old);
    ASSERT_TRUE(m);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + platform::IpcName("mutex", m_name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(NamedMutexTest, WaitTimesOutAfterItsTimeAndWakesOnRelease) {
    ChildProcess owner([&](Channel& ch) {
        auto m = NamedMutex::Open(m_name);
        if (!m || m->Wait(0) != WaitResult::Acquired)
            return 1;
        ch.Signal();
        if (!ch.WaitForParent())
            return 2;
        return m->Release() ? 0 : 3;
    });
    // The child signals only after it has acquired the mutex, so the waits below are sure to find
    // it held.
    ASSERT_TRUE(owner.WaitForChild());
    auto m = NamedMutex::Open(m_name);
    ASSERT_TRUE(m);
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    EXPECT_EQ(m->Wait(500), WaitResult::Timeout);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0);
    // The lower bound leaves 10 ms for clock rounding; the upper one is wide enough for a busy
    // machine.
    EXPECT_GE(waited.count(), 490);
    EXPECT_LT(waited.count(), 2000);
    t0 = clock::now();
    EXPECT_EQ(m->Wait(0), WaitResult::Timeout);
    EXPECT_LT(clock::now() - t0, std::chrono::milliseconds(100));

    owner.Go();
    t0 = clock::now();
    EXPECT_EQ(m->Wait(10000), WaitResult::Acquired);
    // Well below the 10 seconds allowed, so the release must have woken the waiter.
    EXPECT_LT(clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(m->Release());
    EXPECT_EQ(owner.Join(), 0);
}

TEST_F(NamedMutexTest, RecursiveForTheOwningThread) {
    auto m = NamedMutex::Open(m_name);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Release()); // not owned yet
    ASSERT_EQ(m->Wait(0), WaitResult::Acquired);
    // The owner gets it again without waiting, and from here on two releases are needed.
    ASSERT_EQ(m->Wait(100), WaitResult::Acquired);
    ASSERT_TRUE(m->Release());
    EXPECT_EQ(TryInChild(), kTimeout); // still held once
    ASSERT_TRUE(m->Release());
    EXPECT_EQ(TryInChild(), kAcquired);
    // The two releases used up both acquisitions, so a third has nothing to give back.
    EXPECT_FALSE(m->Release());
}

TEST_F(NamedMutexTest, OtherThreadsAreExcludedAndCannotRelease) {
    auto m = NamedMutex::Open(m_name);
    auto other = NamedMutex::Open(m_name); // a second handle of this process
    ASSERT_TRUE(m && other);
    ASSERT_EQ(m->Wait(0), WaitResult::Acquired);
    // Ownership belongs to the thread, whichever handle it uses.
    EXPECT_EQ(other->Wait(0), WaitResult::Acquired);
    EXPECT_TRUE(other->Release());

    // Both start values differ from the expected ones, so the thread must really have set them. It
    // is joined before they are read.
    WaitResult whileHeld = WaitResult::Failed;
    bool releasedByOther = true;
    std::thread([&] {
        whileHeld = m->Wait(0);
        releasedByOther = m->Release();
    }).join();
    EXPECT_EQ(whileHeld, WaitResult::Timeout);
    EXPECT_FALSE(releasedByOther);

    ASSERT_TRUE(m->Release());
    WaitResult afterRelease = WaitResult::Failed;
    bool released = false;
    std::thread([&] {
        afterRelease = other->Wait(0);
        released = other->Release();
    }).join();
    EXPECT_EQ(afterRelease, WaitResult::Acquired);
    EXPECT_TRUE(released);
}

TEST_F(NamedMutexTest, AbandonedWhenTheOwningProcessIsKilled) {
    ChildProcess owner([&](Channel& ch) {
        auto m = NamedMutex::Open(m_name);
        if (!m || m->Wait(0) != WaitResult::Acquired)
            return 1;
        ch.Signal();
        // Keeps the mutex held until the kill arrives. Exit code 2 would mean that the child got
        // past this point alive.
        ch.WaitForParent(30000);
        return 2;
    });
    ASSERT_TRUE(owner.WaitForChild());
    owner.Kill();
    // Join also waits for the process to be gone, so the mutex is without an owner before it is
    // tried.
    EXPECT_EQ(owner.Join(), -1);
    auto m = NamedMutex::Open(m_name);
    ASSERT_TRUE(m);
    // Abandoned still makes the caller the owner, which is why the release after it must succeed.
    EXPECT_EQ(m->Wait(2000), WaitResult::Abandoned);
    EXPECT_TRUE(m->Release());
    // Made consistent at once: it works normally afterwards.
    EXPECT_EQ(m->Wait(0), WaitResult::Acquired);
    EXPECT_TRUE(m->Release());
    EXPECT_EQ(TryInChild(), kAcquired);
}

TEST_F(NamedMutexTest, AbandonedWhenTheOwningThreadEnds) {
    auto m = NamedMutex::Open(m_name);
    ASSERT_TRUE(m);
    WaitResult inThread = WaitResult::Failed;
    // The thread ends without releasing, while the process and the handle live on, so the end of
    // the thread alone has to count as abandonment.
    std::thread([&] { inThread = m->Wait(0); }).join();
    ASSERT_EQ(inThread, WaitResult::Acquired);
    EXPECT_EQ(m->Wait(2000), WaitResult::Abandoned);
    EXPECT_TRUE(m->Release());
}

TEST_F(NamedMutexTest, ClosingTheHandleReleasesWhatItHolds) {
    auto m = NamedMutex::Open(m_name);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Wait(0), WaitResult::Acquired);
    ASSERT_EQ(m->Wait(0), WaitResult::Acquired);
    // Held twice, so closing must undo both levels. The child must see a plain Acquired, not
    // Abandoned.
    m.reset();
    EXPECT_EQ(TryInChild(), kAcquired);
}

TEST_F(NamedMutexTest, ProcessesRacingToCreateShareOneMutex) {
    // Children open the new name at the same moment and increment a shared
    // counter non-atomically under the mutex: a lost increment means two
    // of them held it at once, or made two different mutexes.
    constexpr int kChildren = 6;
    constexpr int kRounds = 25;
    const std::string section = m_name + ".counter";
    auto shared = platform::SharedSection::Open(section, sizeof(int));
    ASSERT_TRUE(shared);
    // The mapping is shared across the fork, so the children increment this very int. The final
    // check relies on a new section starting at 0.
    auto* counter = static_cast<volatile int*>(shared->Data());
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int c = 0; c < kChildren; ++c) {
        children.push_back(std::make_unique<ChildProcess>([&](Channel& ch) {
            // Each child blocks here until all have been forked, so that they reach Open close
            // together.
            if (!ch.WaitForParent())
                return 1;
            auto m = NamedMutex::Open(m_name);
            if (!m)
                return 2;
            for (int i = 0; i < kRounds; ++i) {
                // Abandoned counts as a failure too: no child may end while holding the mutex.
                if (m->Wait(10000) != WaitResult::Acquired)
                    return 3;
                const int v = *counter;
                // The pause between read and write widens the gap: two holders at once would both
                // read v and both store v + 1, losing one.
                usleep(50);
                *counter = v + 1;
                if (!m->Release())
                    return 4;
            }
            return 0;
        }));
    }
    for (auto& child : children)
        child->Go();
    for (auto& child : children)
        EXPECT_EQ(child->Join(), 0);
    // Read after all children have ended: 6 times 25 gives 150.
    EXPECT_EQ(*counter, kChildren * kRounds);
    // TearDown removes only the mutex name, so the section has to be unlinked here.
    shm_unlink(platform::IpcName("section", section).c_str());
}

} // namespace
