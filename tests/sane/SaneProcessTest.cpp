// The scanner between applications: a second process waits for the lock
// time-out and gets DEVICE_BUSY while the first has the scanner open, and
// opens it once the first closes; sane_exit with a handle still open gives
// the scanner back.
#include "support/Command.h"
#include "tests/sane/SaneSupport.h"

#include <chrono>
#include <future>

namespace {

using namespace sanetest;

class SaneProcessTest : public SaneFixture {
protected:
    void SetUp() override {
        SaneFixture::SetUp();
        // The probe finds the simulated scanner the way any application does.
        setenv("SCANKIT_SIMULATOR", "ideal", 1);
    }
    void TearDown() override {
        unsetenv("SCANKIT_SIMULATOR");
        SaneFixture::TearDown();
    }
    // The probe's sane_open status and how long it took (real time).
    static int Probe(double* seconds = nullptr) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = testsupport::RunCommand(std::string(SCANKIT_SANE_PROBE) + " >/dev/null");
        if (seconds)
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return rc;
    }
};

TEST_F(SaneProcessTest, SecondProcessIsBusyUntilTheFirstCloses) {
    ASSERT_EQ(Probe(), SANE_STATUS_GOOD) << "nobody holds the scanner yet";
    SANE_Handle h = Open();
    ASSERT_NE(h, nullptr);
    double took = 0;
    EXPECT_EQ(Probe(&took), SANE_STATUS_DEVICE_BUSY);
    EXPECT_GE(took, 0.3) << "the probe waited the configured lock time-out";
    Api().close(h);
    EXPECT_EQ(Probe(), SANE_STATUS_GOOD);
}

TEST_F(SaneProcessTest, ExitWithAnOpenHandleReleasesTheScanner) {
    SANE_Handle h = Open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Api().start(h), SANE_STATUS_GOOD) << "even in the middle of a scan";
    Api().exit();
    EXPECT_EQ(Probe(), SANE_STATUS_GOOD);
    // Another thread of this process gets the scan port too (the lock is
    // recursive for its owner thread, so this one would prove nothing).
    auto other = std::async(std::launch::async, [] {
        void* port = SH_GetScanPort(0);
        if (port)
            SH_ReleaseScanPort(port);
        return port != nullptr;
    });
    EXPECT_TRUE(other.get());
    // And the backend starts over.
    ASSERT_EQ(Api().init(nullptr, nullptr), SANE_STATUS_GOOD);
    h = Open();
    EXPECT_NE(h, nullptr);
}

} // namespace
