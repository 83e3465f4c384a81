// An installation as a user makes it: `cmake --install` into a temporary
// prefix, then programs built against the installed headers and libraries
// only (through pkg-config and through find_package), run against the
// simulator; the installed tree also works after it moved elsewhere.
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A program that connects to the scanner and reports it.
constexpr const char* kProbe = R"(#include <scankit/sh.h>
#include <stdio.h>
int main(void) {
    void* port = SH_GetScanPort(0);
    if (!port) {
        printf("no scanner: %s\n", SH_GetConnectFailureText());
        return 1;
    }
    printf("connected to a scanner that is on: %d\n", (int)SH_IsScannerOn());
    SH_ReleaseScanPort(port);
    return 0;
}
)";

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_tmp = new testsupport::TempDir;
        s_prefix = s_tmp->Path() + "/prefix";
        std::string out;
        s_installed = RunCommand(std::string(SCANKIT_CMAKE_COMMAND) + " --install " +
                                     ShellQuote(SCANKIT_BUILD_DIR) + " --prefix " +
                                     ShellQuote(s_prefix) + " 2>&1",
                                 &out) == 0;
        if (!s_installed)
            std::fprintf(stderr, "%s\n", out.c_str());
    }
    static void TearDownTestSuite() {
        delete s_tmp;
        s_tmp = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_installed); }

    // Runs a command as a user's shell would, without the build tree's
    // library path, with a private state directory and the simulated scanner
    // listed; with a private registry, or else the installation's own.
    static int RunAsUser(const std::string& cmd, std::string* out, bool privateRegistry = true) {
        const std::string home = s_tmp->Path() + "/home";
        const std::string env =
            "env -u LD_LIBRARY_PATH -u SCANKIT_SYSTEM_DIR -u SCANKIT_REGISTRY HOME=" +
            ShellQuote(home) +
            (privateRegistry ? " SCANKIT_REGISTRY=" + ShellQuote(home + "/registry.reg") : "") +
            " SCANKIT_SIMULATOR=ideal ";
        return RunCommand("mkdir -p " + ShellQuote(home) + " && " + env + cmd + " 2>&1", out);
    }
    static std::string Sanitize() {
        return SCANKIT_TEST_SANITIZE ? " -fsanitize=address,undefined" : "";
    }

    static testsupport::TempDir* s_tmp;
    static std::string s_prefix;
    static bool s_installed;
};

testsupport::TempDir* InstallTest::s_tmp = nullptr;
std::string InstallTest::s_prefix;
bool InstallTest::s_installed = false;

TEST_F(InstallTest, FilesGoWhereADistributionExpectsThem) {
    const std::string lib = s_prefix + "/lib/scankit/";
    for (const char* f :
         {"libscankit.so.0", "libscantext.so.0", "libscanplatform.so.0", "libscandev.so.0",
          "libscansim.so.0", "qddrv.ini", "M40C.ini", "M50C.ini"})
        EXPECT_TRUE(Exists(lib + f)) << f;
    for (const char* f : {"bin/scankit", "include/scankit/sh.h", "include/scankit/scandev.h",
                          "lib/pkgconfig/scankit.pc", "lib/cmake/scankit/scankitConfig.cmake",
                          "lib/udev/rules.d/60-scankit.rules", "share/man/man1/scankit.1",
                          "share/doc/scankit/LICENSE"})
        EXPECT_TRUE(Exists(s_prefix + "/" + f)) << f;
    // The shared libraries carry their SONAME.
    std::string out;
    ASSERT_EQ(RunCommand("readelf -d " + ShellQuote(lib + "libscankit.so.0"), &out), 0);
    EXPECT_NE(out.find("Library soname: [libscankit.so.0]"), std::string::npos) << out;
    // Every installed library and program finds the libraries it needs.
    for (const std::string& f :
         {lib + "libscankit.so.0", lib + "libscandev.so.0", s_prefix + "/bin/scankit",
          s_prefix + "/lib/sane/libsane-scankit.so.1"}) {
        if (!Exists(f))
            continue;
        ASSERT_EQ(RunCommand("env -u LD_LIBRARY_PATH ldd " + ShellQuote(f), &out), 0) << f;
        EXPECT_EQ(out.find("not found"), std::string::npos) << f << ":\n" << out;
    }
    // Nothing of the driver's run time lands beside the libraries.
    EXPECT_FALSE(Exists(lib + "stillimage.log"));
}

TEST_F(InstallTest, EveryInstalledHeaderCompilesOnItsOwn) {
    std::string out;
    ASSERT_EQ(RunCommand("ls " + ShellQuote(s_prefix + "/include/scankit"), &out), 0);
    const std::string dir = s_tmp->Path() + "/headers";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir)), 0);
    size_t start = 0;
    int headers = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string name = out.substr(start, end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        if (name.size() < 3 || name.compare(name.size() - 2, 2, ".h") != 0)
            continue;
        ++headers;
        const std::string src = dir + "/" + name + ".cpp";
        testsupport::WriteText(src, "#include <scankit/" + name + ">\n");
        // Only the installed include directory: an internal header would
        // not be found.
        std::string err;
        EXPECT_EQ(RunCommand("c++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I" +
                                 ShellQuote(s_prefix + "/include") + " " + ShellQuote(src) +
                                 " 2>&1",
                             &err),
                  0)
            << name << ": " << err;
    }
    EXPECT_GT(headers, 20);
    // The C interfaces compile as C.
    for (const char* name : {"sh.h", "ss.h", "sc.h", "iq.h", "str.h", "names.h"}) {
        const std::string src = dir + "/" + name + ".c";
        testsupport::WriteText(src, std::string("#include <scankit/") + name + ">\n");
        std::string err;
        EXPECT_EQ(RunCommand(std::string(SCANKIT_C_COMPILER) +
                                 " -std=c99 -fsyntax-only -Wall -Wextra -Werror -I" +
                                 ShellQuote(s_prefix + "/include") + " " + ShellQuote(src) +
                                 " 2>&1",
                             &err),
                  0)
            << name << ": " << err;
    }
}

TEST_F(InstallTest, AProgramBuiltWithPkgConfigReachesTheSimulator) {
    const std::string src = s_tmp->Path() + "/probe.c", exe = s_tmp->Path() + "/probe-pc";
    testsupport::WriteText(src, kProbe);
    std::string out;
    ASSERT_EQ(RunCommand("PKG_CONFIG_PATH=" + ShellQuote(s_prefix + "/lib/pkgconfig") + " " +
                             SCANKIT_C_COMPILER + " -std=c99 -Wall -Wextra -Werror" + Sanitize() +
                             " " + ShellQuote(src) + " -o " + ShellQuote(exe) +
                             " $(PKG_CONFIG_PATH=" + ShellQuote(s_prefix + "/lib/pkgconfig") +
                             " pkg-config --cflags --libs scankit) 2>&1",
                         &out),
              0)
        << out;
    ASSERT_EQ(RunAsUser(ShellQuote(exe), &out), 0) << out;
    EXPECT_NE(out.find("connected to a scanner that is on: 1"), std::string::npos) << out;
    // pkg-config also says where the settings are.
    ASSERT_EQ(RunCommand("PKG_CONFIG_PATH=" + ShellQuote(s_prefix + "/lib/pkgconfig") +
                             " pkg-config --variable=settingsdir scankit",
                         &out),
              0);
    EXPECT_TRUE(Exists(out.substr(0, out.find('\n')) + "/qddrv.ini")) << out;
}

TEST_F(InstallTest, AProgramBuiltWithFindPackageReachesTheSimulator) {
    const std::string proj = s_tmp->Path() + "/cmakeprobe";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(proj)), 0);
    testsupport::WriteText(proj + "/probe.c", kProbe);
    testsupport::WriteText(proj + "/CMakeLists.txt",
                           "cmake_minimum_required(VERSION 3.18)\n"
                           "project(probe C)\n"
                           "find_package(scankit 0.1 REQUIRED)\n"
                           "add_executable(probe probe.c)\n"
                           "target_link_libraries(probe PRIVATE scankit::scankit)\n");
    std::string out;
    const std::string cmake = SCANKIT_CMAKE_COMMAND;
    ASSERT_EQ(RunCommand(cmake + " -S " + ShellQuote(proj) + " -B " + ShellQuote(proj + "/b") +
                             " -DCMAKE_PREFIX_PATH=" + ShellQuote(s_prefix) +
                             " -DCMAKE_C_COMPILER=" + SCANKIT_C_COMPILER +
                             " \"-DCMAKE_C_FLAGS=-Wall -Werror" + Sanitize() + "\" 2>&1 && " +
                             cmake + " --build " + ShellQuote(proj + "/b") + " 2>&1",
                         &out),
              0)
        << out;
    ASSERT_EQ(RunAsUser(ShellQuote(proj + "/b/probe"), &out), 0) << out;
    EXPECT_NE(out.find("connected to a scanner that is on: 1"), std::string::npos) << out;
}

TEST_F(InstallTest, TheInstalledBinaryRunsAlsoAfterTheTreeMoved) {
    std::string out;
    ASSERT_EQ(RunAsUser(ShellQuote(s_prefix + "/bin/scankit") + " list", &out), 0) << out;
    EXPECT_NE(out.find("sim0"), std::string::npos) << out;
    const std::string moved = s_tmp->Path() + "/elsewhere";
    ASSERT_EQ(RunCommand("cp -a " + ShellQuote(s_prefix) + " " + ShellQuote(moved)), 0);
    // Without the development links (libscandev.so ...), as a run-time
    // package ships the libraries: the modules load by their versioned name.
    ASSERT_EQ(RunCommand("rm " + ShellQuote(moved + "/lib/scankit") + "/lib*.so"), 0);
    ASSERT_EQ(RunAsUser(ShellQuote(moved + "/bin/scankit") + " info", &out), 0) << out;
    EXPECT_NE(out.find("LM9831"), std::string::npos) << out;
}

// The registry is <sysconfdir>/scankit/registry.reg of the tree the program
// runs from, not of the prefix the build was configured for: each tree's
// registry names the scanner "desk1" on another simulated chip.
TEST_F(InstallTest, TheRegistryIsTheOneOfTheTreeInUse) {
    const std::string moved = s_tmp->Path() + "/relocated";
    ASSERT_EQ(RunCommand("cp -a " + ShellQuote(s_prefix) + " " + ShellQuote(moved)), 0);
    const auto registry = [](const std::string& tree, const char* chip) {
        const std::string dir = tree + "/etc/scankit";
        ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir)), 0);
        testsupport::WriteText(
            dir + "/registry.reg",
            std::string("REGEDIT4\n\n"
                        "[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\desk1]\n"
                        "\"Vendor\"=\"National Semiconductor\"\n"
                        "\"Description\"=\"LM9831 USB Scanner\"\n"
                        "\"PortName\"=\"sim:") +
                chip + "\"\n");
    };
    registry(s_prefix, "lm9831");
    registry(moved, "lm9832");
    std::string out;
    for (const auto& [tree, chip] : {std::pair<std::string, const char*>{s_prefix, "LM9831"},
                                     std::pair<std::string, const char*>{moved, "LM9832"}}) {
        ASSERT_EQ(RunAsUser(ShellQuote(tree + "/bin/scankit") + " -d desk1 info", &out, false), 0)
            << tree << ":\n"
            << out;
        EXPECT_NE(out.find(std::string("chip:        ") + chip), std::string::npos) << tree << ":\n"
                                                                                    << out;
    }
}

// A service (root, or an account without a home) writes what the driver
// keeps at run time into the system's state directory of the tree it runs
// from, <localstatedir>/lib/scankit, which the installation made: root's
// (and the scanner group's, where there is one) when installed as root.
TEST_F(InstallTest, AServiceKeepsItsStateInTheSystemStateDirectoryOfTheTreeInUse) {
    const std::string installed = s_prefix + "/var/lib/scankit";
    struct stat st {};
    ASSERT_EQ(lstat(installed.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
        const struct group* scanners = getgrnam("scanner");
        if (scanners) {
            EXPECT_EQ(st.st_gid, scanners->gr_gid);
            EXPECT_EQ(st.st_mode & 07777, 02770u);
        } else {
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
    }
    const std::string moved = s_tmp->Path() + "/service";
    ASSERT_EQ(RunCommand("cp -a " + ShellQuote(s_prefix) + " " + ShellQuote(moved)), 0);
    // Root needs no choice; another user says it wants the system's.
    const std::string env =
        std::string("env -u LD_LIBRARY_PATH -u SCANKIT_SYSTEM_DIR -u HOME -u XDG_STATE_HOME ") +
        (geteuid() == 0 ? "-u SCANKIT_STATE " : "SCANKIT_STATE=system ") +
        "SCANKIT_REGISTRY=" + ShellQuote(s_tmp->Path() + "/service.reg") +
        " SCANKIT_SIMULATOR=ideal ";
    std::string out;
    ASSERT_EQ(RunCommand(env + ShellQuote(moved + "/bin/scankit") + " calibrate 2>&1", &out), 0)
        << out;
    // The calibration's gamma file is in the moved tree's directory, not in
    // the one it was installed to, nor beside the libraries.
    EXPECT_TRUE(Exists(moved + "/var/lib/scankit/M40C.gam"));
    EXPECT_FALSE(Exists(installed + "/M40C.gam"));
    EXPECT_FALSE(Exists(moved + "/lib/scankit/M40C.gam"));
}

} // namespace
