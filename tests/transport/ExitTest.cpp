// A program that opens the scanner and exits without closing it: the
// teardown at exit closes the device and logs, and must find everything it
// uses still alive (run under the sanitizers, a use after free fails the
// program). Nothing appears in the current directory.
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(ExitTest, AnOpenScannerLeftAtExitIsClosedCleanly) {
    testsupport::TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());
    const std::string cwd = tmp.File("cwd");
    ASSERT_TRUE(std::filesystem::create_directory(cwd));
    // The state directory is the user's (the environment's), so that the
    // teardown's log goes through the state directory's whole search.
    using testsupport::ShellQuote;
    const std::string cmd = "cd " + ShellQuote(cwd) +
                            " && env -u SCANKIT_SYSTEM_DIR SCANKIT_SIMULATOR=lm9831"
                            " SCANKIT_STATE=user XDG_STATE_HOME=" +
                            ShellQuote(tmp.File("state")) +
                            " SCANKIT_REGISTRY=" + ShellQuote(tmp.File("registry.reg")) + " " +
                            ShellQuote(SCANKIT_EXIT_PROBE) + " 2>&1";
    std::string out;
    EXPECT_EQ(testsupport::RunCommand(cmd, &out), 0) << out;
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
    EXPECT_TRUE(std::filesystem::exists(tmp.File("state/scankit/stillimage.log")));
}

} // namespace
