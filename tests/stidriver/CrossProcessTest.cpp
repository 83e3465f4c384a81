// Two processes: the device mutex and the sleep service are system-wide.
// These tests run on the real clock: the lock time-out is another process's
// doing, so it is real time.
#include "DriverFixture.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>

namespace stidriver_test {
namespace {

using platform::S_OK;

// A forked child running `body`; it reports with single bytes and takes
// commands the same way.
class Child {
public:
    using Body = std::function<void(Child&)>;

    explicit Child(const Body& body) {
        if (pipe(m_up) != 0 || pipe(m_down) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(m_up[0]);
            close(m_down[1]);
            m_inChild = true;
            body(*this);
            _exit(0);
        }
        close(m_up[1]);
        close(m_down[0]);
    }
    ~Child() { Kill(); }

    // In the child.
    void Report(char c) { (void)!write(m_up[1], &c, 1); }
    char Command() {
        char c = 0;
        return read(m_down[0], &c, 1) == 1 ? c : 0;
    }

    // In the parent.
    bool Started() const { return m_pid > 0; }
    char Await(int timeoutMs = 10000) {
        pollfd p{m_up[0], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return 0;
        char c = 0;
        return read(m_up[0], &c, 1) == 1 ? c : 0;
    }
    void Send(char c) { (void)!write(m_down[1], &c, 1); }
    void Kill() {
        if (m_pid > 0 && !m_inChild) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    int m_up[2] = {-1, -1};
    int m_down[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_inChild = false;
};

// The child's driver object on the fake port (no test assertions in the
// child: it reports instead).
platform::IStiUSD* ChildDriver(FakeDeviceControl& control) {
    void* out = nullptr;
    if (scandev::CHalcyonUsd::CreateInstance(nullptr, platform::IID_IStiUSD, &out) != S_OK)
        return nullptr;
    auto* usd = static_cast<platform::IStiUSD*>(out);
    if (usd->Initialize(&control, 2, kParamsKey) != S_OK)
        return nullptr;
    return usd;
}

TEST_F(DriverTest, SecondProcessLockTimesOutUntilTheHolderDies) {
    Child child([](Child& self) {
        FakeDeviceControl control("fake:0");
        platform::IStiUSD* usd = ChildDriver(control);
        self.Report(usd ? 'R' : 'F');
        if (!usd || self.Command() != 'l')
            return;
        self.Report(usd->LockDevice() == S_OK ? 'L' : 'F');
        self.Command(); // holds the lock until killed
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Await(), 'R');

    UsdRef usd;
    InitFake(usd);
    child.Send('l');
    ASSERT_EQ(child.Await(), 'L');

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(usd->LockDevice(), scandev::kHrLockTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    uint32_t last = 0;
    ASSERT_EQ(usd->GetLastError(&last), S_OK);
    EXPECT_EQ(last, 0x80070021u);

    // A holder that dies leaves the mutex abandoned, which counts as got.
    child.Kill();
    EXPECT_EQ(usd->LockDevice(), S_OK);
    EXPECT_EQ(usd->UnLockDevice(), S_OK);
}

TEST_F(DriverTest, OneSleepServicePerSystem) {
    Child child([](Child& self) {
        FakeDeviceControl control("fake:0");
        platform::IStiUSD* usd = ChildDriver(control);
        const bool runs = usd && static_cast<scandev::CHalcyonUsd*>(usd)->RunsSleepService();
        self.Report(runs ? 'S' : 'N');
        self.Command(); // keeps the object until killed
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Await(), 'S');

    {
        UsdRef usd;
        EXPECT_FALSE(usd.impl()->RunsSleepService());
    }
    child.Kill();
    UsdRef usd;
    EXPECT_TRUE(usd.impl()->RunsSleepService());
}

} // namespace
} // namespace stidriver_test
