// A FIFO named as the registry file: opening the scanner (which reads the
// registry while it holds the scan-port lock) must neither hang nor keep
// other processes out.
#include "DriverFixture.h"

#include "platform/ChildProcess.h"
#include "scankit/sc.h"

#include <sys/stat.h>

namespace stidriver_test {
namespace {

using SettingsFifoTest = DriverTest;

TEST_F(SettingsFifoTest, OpeningWithAFifoAsTheRegistryReturns) {
    const std::string fifo = m_dir + "/registry.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("SCANKIT_SIMULATOR", "ideal", 1);
    // Two processes in turn: the second finds the lock free again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        platformtest::ChildProcess child([](platformtest::ChildProcess::Channel&) {
            const int32_t opened = SC_Open();
            SC_Close();
            return opened == 1 ? 0 : 1;
        });
        ASSERT_TRUE(child.Started());
        // The simulated scanner needs no registry entry, so it opens.
        EXPECT_EQ(child.Join(10000), 0);
    }
    unsetenv("SCANKIT_SIMULATOR");
}

} // namespace
} // namespace stidriver_test
