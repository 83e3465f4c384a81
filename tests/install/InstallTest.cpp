// An installation as a packager makes it: `cmake --install` into a
// temporary staging root (DESTDIR, so that nothing outside it is touched,
// also what goes to /etc), then programs built against the installed headers and libraries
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

// A program that connects to the scanner and reports it, with a text of
// the string table (libscantext, which it must link as well).
constexpr const char* kProbe = R"(#include <scankit/sh.h>
#include <scankit/str.h>
#include <stdio.h>
int main(void) {
    if (!STR_LoadString(0) && !STR_LoadString(1))
        return 2;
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
        s_root = s_tmp->Path() + "/root";
        s_prefix = s_root + SCANKIT_INSTALL_PREFIX;
        std::string out;
        s_installed =
            RunCommand("DESTDIR=" + ShellQuote(s_root) + " " + std::string(SCANKIT_CMAKE_COMMAND) +
                           " --install " + ShellQuote(SCANKIT_BUILD_DIR) + " 2>&1",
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

    static std::string LibDir() { return s_prefix + "/" + SCANKIT_TEST_LIBDIR; }
    static std::string PkgConfig(const std::string& args) {
        return "PKG_CONFIG_PATH=" + ShellQuote(LibDir() + "/pkgconfig") +
               " pkg-config --define-variable=prefix=" + ShellQuote(s_prefix) + " " + args;
    }

    static testsupport::TempDir* s_tmp;
    static std::string s_root;
    static std::string s_prefix;
    static bool s_installed;
};

testsupport::TempDir* InstallTest::s_tmp = nullptr;
std::string InstallTest::s_root;
std::string InstallTest::s_prefix;
bool InstallTest::s_installed = false;

TEST_F(InstallTest, FilesGoWhereADistributionExpectsThem) {
    // The public libraries with their development links in <libdir>, the
    // private ones and the settings in <libdir>/scankit/, without
    // development links (nothing links them from outside, and the modules
    // are loaded by their versioned name).
    const std::string pub = LibDir() + "/", lib = pub + "scankit/";
    for (const char* f : {"libscankit.so.0", "libscantext.so.0", "libscankit.so", "libscantext.so"})
        EXPECT_TRUE(Exists(pub + f)) << f;
    for (const char* f : {"libscanplatform.so.0", "libscandev.so.0", "libscansim.so.0", "qddrv.ini",
                          "M40C.ini", "M50C.ini"})
        EXPECT_TRUE(Exists(lib + f)) << f;
    for (const char* f : {"libscanplatform.so", "libscandev.so", "libscansim.so"})
        EXPECT_FALSE(Exists(lib + f)) << f;
    for (const std::string& f :
         {std::string("bin/scankit"), std::string("include/scankit/sh.h"),
          std::string("include/scankit/scandev.h"),
          std::string(SCANKIT_TEST_LIBDIR) + "/pkgconfig/scankit.pc",
          std::string(SCANKIT_TEST_LIBDIR) + "/cmake/scankit/scankitConfig.cmake",
          std::string("share/man/man1/scankit.1"), std::string("share/man/man5/sane-scankit.5"),
          std::string("share/doc/scankit/LICENSE")})
        EXPECT_TRUE(Exists(s_prefix + "/" + f)) << f;
    // Where SANE and udev read them (staged under the root).
    const std::string sane = s_root + SCANKIT_TEST_SANE_BACKEND_DIR + "/libsane-scankit.so.1";
    EXPECT_TRUE(Exists(sane));
    EXPECT_FALSE(Exists(s_root + SCANKIT_TEST_SANE_BACKEND_DIR + "/libsane-scankit.so"));
    EXPECT_EQ(testsupport::ReadText(s_root + SCANKIT_SANE_CONFIG_DIR + "/dll.d/scankit"),
              "scankit\n");
    EXPECT_TRUE(Exists(s_root + SCANKIT_SANE_CONFIG_DIR + "/scankit.conf"));
    const std::string rules =
        testsupport::ReadText(s_root + SCANKIT_TEST_UDEV_RULES_DIR + "/60-scankit.rules");
    EXPECT_NE(rules.find(std::string("GROUP=\"") + SCANKIT_DEFAULT_SCANNER_GROUP +
                         "\", MODE=\"0660\", TAG+=\"uaccess\""),
              std::string::npos)
        << rules;
    // The shared libraries carry their SONAME.
    std::string out;
    ASSERT_EQ(RunCommand("readelf -d " + ShellQuote(pub + "libscankit.so.0"), &out), 0);
    EXPECT_NE(out.find("Library soname: [libscankit.so.0]"), std::string::npos) << out;
    // Every installed library and program finds the libraries it needs
    // (the backend only where it lies under the prefix: elsewhere its run
    // path names the installed prefix, not this staging root).
    const bool saneUnderPrefix = std::string(SCANKIT_TEST_SANE_BACKEND_DIR)
                                     .rfind(std::string(SCANKIT_INSTALL_PREFIX) + "/", 0) == 0;
    for (const std::string& f : {pub + "libscankit.so.0", lib + "libscandev.so.0",
                                 s_prefix + "/bin/scankit", saneUnderPrefix ? sane : ""}) {
        if (f.empty())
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
    // No run path from pkg-config's flags (distributions refuse them); a
    // tree outside the loader's path adds the one of the variable "rpath".
    ASSERT_EQ(RunCommand(PkgConfig("--libs scankit"), &out), 0);
    EXPECT_EQ(out.find("rpath"), std::string::npos) << out;
    EXPECT_NE(out.find("-lscantext"), std::string::npos) << out;
    ASSERT_EQ(RunCommand(std::string(SCANKIT_C_COMPILER) + " -std=c99 -Wall -Wextra -Werror" +
                             Sanitize() + " " + ShellQuote(src) + " -o " + ShellQuote(exe) + " $(" +
                             PkgConfig("--cflags --libs scankit") + ") $(" +
                             PkgConfig("--variable=rpath scankit") + ") 2>&1",
                         &out),
              0)
        << out;
    ASSERT_EQ(RunAsUser(ShellQuote(exe), &out), 0) << out;
    EXPECT_NE(out.find("connected to a scanner that is on: 1"), std::string::npos) << out;
    // pkg-config also says where the settings are.
    ASSERT_EQ(RunCommand(PkgConfig("--variable=settingsdir scankit"), &out), 0);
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
    EXPECT_FALSE(Exists(moved + "/" + SCANKIT_TEST_LIBDIR + "/scankit/M40C.gam"));
}

// The directories of /usr (/etc, /var, the multiarch libdir) are not those
// under other prefixes: installing into /usr a tree configured for another
// prefix (or the other way round) is refused before any file is written,
// with the configure option that does it right.
TEST(InstallPrefix, AnotherPrefixWithOtherDirectoriesIsRefused) {
    const bool configuredForUsr = std::string(SCANKIT_INSTALL_PREFIX) == "/usr";
    testsupport::TempDir stage;
    std::string out;
    EXPECT_NE(RunCommand("DESTDIR=" + ShellQuote(stage.Path()) + " " + SCANKIT_CMAKE_COMMAND +
                             " --install " + ShellQuote(SCANKIT_BUILD_DIR) + " --prefix " +
                             (configuredForUsr ? "/opt/scankit" : "/usr") + " 2>&1",
                         &out),
              0);
    EXPECT_NE(out.find(std::string("configure it with -DCMAKE_INSTALL_PREFIX=") +
                       (configuredForUsr ? "/opt/scankit" : "/usr")),
              std::string::npos)
        << out;
    ASSERT_EQ(RunCommand("find " + ShellQuote(stage.Path()) + " ! -type d | wc -l", &out), 0);
    EXPECT_EQ(std::stoi(out), 0);
}

// The uninstall target's script takes away every installed file (here
// from the staging root, as DESTDIR says) and leaves only directories.
TEST_F(InstallTest, UninstallRemovesEveryInstalledFile) {
    std::string out;
    ASSERT_EQ(RunCommand("find " + ShellQuote(s_root) + " -type f | wc -l", &out), 0);
    EXPECT_GT(std::stoi(out), 20);
    ASSERT_EQ(
        RunCommand(
            "DESTDIR=" + ShellQuote(s_root) + " " + SCANKIT_CMAKE_COMMAND + " -DMANIFEST=" +
                ShellQuote(std::string(SCANKIT_BUILD_DIR) + "/install_manifest.txt") + " -P " +
                ShellQuote(std::string(SCANKIT_SOURCE_DIR) + "/cmake/Uninstall.cmake") + " 2>&1",
            &out),
        0)
        << out;
    ASSERT_EQ(RunCommand("find " + ShellQuote(s_root) + " ! -type d", &out), 0);
    EXPECT_EQ(out, "");
    // The project's own directories went with their files; the state
    // directory (what the driver wrote at run time) stays.
    EXPECT_FALSE(Exists(LibDir() + "/scankit"));
    EXPECT_FALSE(Exists(s_prefix + "/include/scankit"));
    EXPECT_TRUE(Exists(s_prefix + "/var/lib/scankit"));
}

// Installed as root without a staging root, the state directory is root's
// and the scanner group's (2770, set-group-ID), or root's alone (0700)
// without the group: the installation's own step, run on a scratch path.
TEST(InstallStateDir, RootMakesItTheScannerGroupsOrItsOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    testsupport::TempDir tmp;
    for (const auto& [group, mode] :
         {std::pair<std::string, unsigned>{"scanner", 02770u}, {"scankit-no-such-group", 0700u}}) {
        const struct group* g = getgrnam(group.c_str());
        if (group == "scanner" && !g)
            continue;
        const std::string dir = tmp.Path() + "/" + group + "/lib/scankit";
        std::string out;
        ASSERT_EQ(RunCommand("env -u DESTDIR " + std::string(SCANKIT_CMAKE_COMMAND) +
                                 " -DSCANKIT_STATE_DIR=" + ShellQuote(dir) +
                                 " -DSCANKIT_GROUP=" + ShellQuote(group) + " -P " +
                                 ShellQuote(std::string(SCANKIT_SOURCE_DIR) +
                                            "/cmake/InstallStateDir.cmake") +
                                 " 2>&1",
                             &out),
                  0)
            << out;
        struct stat st {};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0) << out;
        EXPECT_EQ(st.st_uid, 0u) << group;
        EXPECT_EQ(st.st_mode & 07777, mode) << group;
        if (g) {
            EXPECT_EQ(st.st_gid, g->gr_gid);
        }
    }
}

} // namespace
