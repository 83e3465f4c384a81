// Two users of one machine and the scanner's locks: whoever used the
// scanner first leaves its named objects behind in /dev/shm, and another
// user who may not share them (no scanner group) must still get the
// scanner, root included. The second user is the unprivileged "nobody",
// reached with setpriv as a user would be.
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;

constexpr uid_t kNobody = 65534;

class TwoUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run a second user with setpriv";
        if (RunCommand("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs setpriv (util-linux) to run a second user";
        // Each user's own working and state directory.
        ASSERT_EQ(chown(m_nobody.Path().c_str(), kNobody, kNobody), 0);
        if (RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                       ShellQuote(SCANKIT_TOOL) + " --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the unprivileged user cannot run the built tool (its directories "
                            "are not readable to others)";
    }

    // "scankit --simulate=ideal scan" in the user's directory, as root or
    // as nobody; the exit status, and its standard error in `err`.
    int Scan(bool asNobody, std::string& err) const {
        const TempDir& dir = asNobody ? m_nobody : m_root;
        std::string cmd = "cd " + ShellQuote(dir.Path()) + " && ";
        if (asNobody)
            cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        cmd += "env -u SCANKIT_DEVICE SCANKIT_SCANNER_GROUP=scankit-no-such-group TMPDIR=" +
               ShellQuote(dir.Path()) +
               " SCANKIT_REGISTRY=" + ShellQuote(dir.File("registry.reg")) +
               " SCANKIT_SYSTEM_DIR=" + ShellQuote(dir.Path()) + " " + ShellQuote(SCANKIT_TOOL) +
               " --simulate=ideal scan --resolution 50 -x 20 -y 20 -o scan.pnm 2>&1";
        return RunCommand(cmd, &err);
    }

    // Removes the named objects the runs made (this test process's
    // namespace, which the tool inherits), so that the next round starts
    // with none.
    static void RemoveObjects() {
        const std::string prefix =
            std::string("scankit.") + std::getenv("SCANKIT_IPC_NAMESPACE") + ".";
        RunCommand("rm -f /dev/shm/" + prefix + "* /dev/shm/scankit-*/" + prefix + "*");
    }

    TempDir m_root;
    TempDir m_nobody;
};

TEST_F(TwoUsersTest, NeitherLocksTheOtherOut) {
    // Each order: the first user's objects stay in /dev/shm, and the
    // second user's scan works; then the first one scans again.
    for (const bool nobodyFirst : {false, true}) {
        SCOPED_TRACE(nobodyFirst ? "nobody first" : "root first");
        RemoveObjects();
        std::string err;
        EXPECT_EQ(Scan(nobodyFirst, err), 0) << err;
        EXPECT_EQ(Scan(!nobodyFirst, err), 0) << err;
        EXPECT_EQ(err.find("another program is using the scanner"), std::string::npos) << err;
        EXPECT_EQ(Scan(nobodyFirst, err), 0) << err;
        struct stat st {};
        EXPECT_EQ(stat(m_nobody.File("scan.pnm").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(stat(m_root.File("scan.pnm").c_str(), &st), 0);
    }
}

} // namespace
