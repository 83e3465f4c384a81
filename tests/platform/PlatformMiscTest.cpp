// Paths, shared sections, events, the clock and the device-file back ends.
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/IpcName.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/SharedSection.h"
#include "platform/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using platformtest::ChildProcess;
using platformtest::TempDir;

namespace {

void LocalFunction() {}

TEST(Paths, ModuleDirIsTheDirectoryOfTheObjectHoldingTheAddress) {
    const std::string lib = Paths::ModuleDirOf(reinterpret_cast<const void*>(&Paths::SystemDir));
    ASSERT_FALSE(lib.empty());
    EXPECT_EQ(lib.back(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(lib, SCANKIT_BUILD_LIB_DIR)) << lib;
    EXPECT_TRUE(std::filesystem::exists(lib + "libscanplatform.so"));

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string exe = Paths::ModuleDirOf(reinterpret_cast<const void*>(&LocalFunction));
    EXPECT_TRUE(std::filesystem::equivalent(exe, std::filesystem::path(self).parent_path())) << exe;
    int onTheStack = 0;
    EXPECT_EQ(Paths::ModuleDirOf(&onTheStack), "");
}

// A library loaded by a relative name keeps its directory after the
// process changes its working directory (the driver finds its settings
// beside libscanplatform.so that way).
TEST(Paths, ModuleDirSurvivesAChangeOfDirectory) {
    ChildProcess child([](ChildProcess::Channel&) {
        if (chdir(SCANKIT_BUILD_LIB_DIR) != 0)
            return 10;
        void* lib = dlopen("./libscandev.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return 11;
        const void* symbol = dlsym(lib, "DllCanUnloadNow");
        if (!symbol || chdir("/") != 0)
            return 12;
        for (int call = 0; call < 2; ++call) {
            const std::string dir = Paths::ModuleDirOf(symbol);
            if (dir.empty() || dir[0] != '/' || dir.back() != '/')
                return 13;
            std::error_code ec;
            if (!std::filesystem::equivalent(dir, SCANKIT_BUILD_LIB_DIR, ec))
                return 14;
        }
        return 0;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(0, child.Join());
}

// A configured directory follows the prefix the library is found under at
// run time when it lies under the configured prefix; a directory outside it
// and everything in a tree without the installed layout stay as configured.
TEST(Paths, ConfiguredDirectoriesFollowTheTreeInUse) {
    struct Case {
        const char *configured, *prefix, *libDir, *expected;
    };
    const Case cases[] = {
        {"/usr/local/etc", "/usr/local", "/opt/moved/lib/scankit/", "/opt/moved/etc"},
        {"/usr/local/var", "/usr/local/", "/home/u/sk/lib/scankit", "/home/u/sk/var"},
        {"/usr/local/etc", "/usr/local", "/usr/local/lib/scankit/", "/usr/local/etc"},
        // /usr keeps its configuration in /etc, outside the prefix.
        {"/etc", "/usr", "/srv/usr/lib/scankit/", "/etc"},
        // Not a prefix of the path by whole components.
        {"/usr/localetc", "/usr/local", "/opt/moved/lib/scankit/", "/usr/localetc"},
        // A build tree: its libraries are not in <prefix>/lib/scankit.
        {"/usr/local/etc", "/usr/local", "/work/build/lib/", "/usr/local/etc"},
        {"/usr/local/etc", "/usr/local", "", "/usr/local/etc"},
        {"/etc", "/", "/moved/lib/scankit/", "/moved/etc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Paths::Relocated(c.configured, c.prefix, "lib/scankit", c.libDir), c.expected)
            << c.configured << " " << c.prefix << " " << c.libDir;
    // The build tree's own libraries run with the configured directories.
    EXPECT_EQ(Paths::SysconfDir(), SCANKIT_SYSCONFDIR);
}

// Which state directory a process writes to, by its environment.
TEST(Paths, StateDirectoryByEnvironment) {
    const std::string sys = "/var/lib/scankit";
    struct Case {
        const char* what;
        Paths::StateEnvironment env;
        std::string expected;
    };
    const Case cases[] = {
        {"a user", {"", "", "/home/u", true, false}, "/home/u/.local/state/scankit"},
        {"a user with XDG state",
         {"", "/home/u/st/", "/home/u", true, false},
         "/home/u/st/scankit"},
        {"XDG state without a home", {"", "/srv/st", "", false, false}, "/srv/st/scankit"},
        {"relative XDG state", {"", "st", "/home/u", true, false}, "/home/u/.local/state/scankit"},
        {"a service account (/nonexistent)", {"", "", "/nonexistent", false, false}, sys},
        {"a home owned by another", {"", "", "/var/empty", false, false}, sys},
        {"no home at all", {"", "", "", false, false}, sys},
        {"a relative home", {"", "", "home", true, false}, sys},
        {"root", {"", "", "/root", true, true}, sys},
        {"root with XDG state", {"", "/root/st", "/root", true, true}, sys},
        {"root choosing the user's", {"user", "/root/st", "/root", true, true}, "/root/st/scankit"},
        {"a user choosing the system's", {"system", "", "/home/u", true, false}, sys},
        {"the user's without one", {"user", "", "", false, false}, ""},
        {"an unknown choice", {"both", "", "/home/u", true, false}, "/home/u/.local/state/scankit"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Paths::StateDirFor(c.env, sys), c.expected) << c.what;
    EXPECT_EQ(Paths::SystemStateDir(), std::string(SCANKIT_LOCALSTATEDIR) + "/lib/scankit");
}

// The system's state directory is shared by root and the scanner group at
// most; anything else (a link, another user's, writable by others or by a
// foreign group) is not used.
TEST(Paths, SystemStateDirOnlyWhenNobodyElseCanWriteIt) {
    TempDir tmp;
    const bool root = geteuid() == 0;
    setenv("SCANKIT_SCANNER_GROUP", "nogroup", 1);
    const struct group* nogroup = getgrnam("nogroup");
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner; // -1: ours
        long group;  // -1: ours
        bool safe;
    };
    const long scanners = nogroup ? long(nogroup->gr_gid) : -2;
    const uid_t any = static_cast<uid_t>(-1);
    const Case cases[] = {
        {"own", 0755, any, -1, true},
        {"own-private", 0700, any, -1, true},
        {"world-writable", 0777, any, -1, false},
        {"world-writable-sticky", 01777, any, -1, false},
        {"group-writable-own-group", 0770, any, -1, false},
        {"shared-with-scanners", 02770, 0, scanners, true},
        {"others", 0755, 65534, -1, false},
    };
    for (const Case& c : cases) {
        if ((c.owner != any || c.group != -1) && (!root || c.group == -2))
            continue; // needs root (and a group nogroup) to give it away
        const std::string dir = tmp.File(c.name);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.c_str(), c.owner, static_cast<gid_t>(c.group)), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        EXPECT_EQ(Paths::IsSafeSystemStateDir(dir), c.safe) << c.name;
    }
    std::filesystem::create_directory_symlink(tmp.File("own"), tmp.File("link"));
    EXPECT_FALSE(Paths::IsSafeSystemStateDir(tmp.File("link")));
    platformtest::WriteText(tmp.File("file"), "");
    EXPECT_FALSE(Paths::IsSafeSystemStateDir(tmp.File("file")));
    EXPECT_FALSE(Paths::IsSafeSystemStateDir(tmp.File("missing")));
    // A member of the scanner group uses root's shared directory; another
    // user does not use root's own one (it could not write it anyway).
    if (root && nogroup) {
        chmod(tmp.Path().c_str(), 0755);
        ChildProcess child([&](ChildProcess::Channel&) {
            if (setgroups(0, nullptr) != 0 || setgid(nogroup->gr_gid) != 0 || setuid(65534) != 0)
                return 90;
            if (!Paths::IsSafeSystemStateDir(tmp.File("shared-with-scanners")))
                return 1;
            return Paths::IsSafeSystemStateDir(tmp.File("own")) ? 2 : 0;
        });
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(0, child.Join());
    }
    unsetenv("SCANKIT_SCANNER_GROUP");
}

// What the driver writes into the (possibly shared) state directory goes
// only into a regular file of that one name: a link another member of the
// scanner group put in its place is not followed, nothing is cut or made
// where it points, and a FIFO neither hangs nor is written.
TEST(Paths, StateFilesAreNeverWrittenThroughALink) {
    TempDir tmp;
    const std::string victim = tmp.File("victim");
    platformtest::WriteText(victim, "keep");
    const std::string plain = tmp.File("log.txt");
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? "append" : "truncate");
        std::filesystem::remove(plain);
        for (const char* text : {"one\n", "two\n"}) {
            std::FILE* f = Paths::OpenStateFile(plain, append);
            ASSERT_TRUE(f);
            std::fputs(text, f);
            std::fclose(f);
        }
        EXPECT_EQ(platformtest::ReadText(plain), append ? "one\ntwo\n" : "two\n");
        struct Planted {
            const char* name;
            std::function<void(const std::string&)> make;
        };
        const Planted planted[] = {
            {"symlink", [&](const std::string& p) { std::filesystem::create_symlink(victim, p); }},
            {"dangling symlink",
             [&](const std::string& p) { std::filesystem::create_symlink(tmp.File("made"), p); }},
            {"hard link",
             [&](const std::string& p) { std::filesystem::create_hard_link(victim, p); }},
            {"fifo", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
            {"directory", [&](const std::string& p) { std::filesystem::create_directory(p); }},
        };
        for (const Planted& p : planted) {
            const std::string path = tmp.File(std::string("planted-") + p.name);
            std::filesystem::remove(path);
            p.make(path);
            EXPECT_EQ(Paths::OpenStateFile(path, append), nullptr) << p.name;
            EXPECT_EQ(platformtest::ReadText(victim), "keep") << p.name;
            EXPECT_FALSE(std::filesystem::exists(tmp.File("made"))) << p.name;
        }
    }
    // The settings writers' lock file is not made through a link either.
    std::filesystem::create_symlink(tmp.File("made"), tmp.File("model.ini.lock"));
    EXPECT_FALSE(Profile::WriteString("S", "k", "v", tmp.File("model.ini").c_str()));
    EXPECT_FALSE(std::filesystem::exists(tmp.File("made")));
}

TEST(Paths, SystemDirHonoursTheSettingAndIsCreated) {
    TempDir dir;
    const std::string wanted = dir.File("state/windows");
    setenv("SCANKIT_SYSTEM_DIR", (wanted + "/").c_str(), 1);
    EXPECT_EQ(Paths::SystemDir(), wanted);
    EXPECT_TRUE(std::filesystem::is_directory(wanted));
    unsetenv("SCANKIT_SYSTEM_DIR");
    setenv("SCANKIT_STATE", "user", 1); // not the machine's, even as root
    EXPECT_FALSE(Paths::SystemDir().empty());
    unsetenv("SCANKIT_STATE");
}

// Without a home directory the state goes to the temporary directory, where
// another user may have put a link (or a directory of theirs) in its place.
TEST(Paths, SystemDirInTheTemporaryDirectoryIsPrivate) {
    TempDir tmp, elsewhere;
    const auto body = [&](ChildProcess::Channel&) {
        unsetenv("SCANKIT_SYSTEM_DIR");
        unsetenv("XDG_STATE_HOME");
        // A user without a usable home (a relative HOME counts as none, and
        // the password database is not asked then) who asked for the user's
        // state (else the system's would be chosen).
        setenv("HOME", "no/home", 1);
        setenv("SCANKIT_STATE", "user", 1);
        setenv("TMPDIR", tmp.Path().c_str(), 1);
        const std::string name = tmp.File("scankit-" + std::to_string(getuid()));
        if (std::filesystem::is_symlink(name))
            return Paths::SystemDir().rfind(name + "-", 0) == 0 ? 0 : 3;
        if (Paths::SystemDir() != name ||
            (std::filesystem::status(name).permissions() & std::filesystem::perms::group_all) !=
                std::filesystem::perms::none)
            return 1;
        std::filesystem::remove(name);
        std::filesystem::create_directory_symlink(elsewhere.Path(), name);
        const std::string dir = Paths::SystemDir();
        struct stat st {};
        if (dir == name || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            (st.st_mode & 077) != 0 || Paths::SystemDir() != dir)
            return 2;
        return 0;
    };
    ChildProcess child(body);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(0, child.Join());
    // A later process of the user takes the private directory the first
    // one made instead of leaving one more behind.
    ChildProcess again(body);
    EXPECT_EQ(0, again.Join());
    size_t made = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
        made +=
            e.path().filename().string().rfind("scankit-" + std::to_string(getuid()) + "-", 0) == 0;
    EXPECT_EQ(made, 1u);
}

TEST(SharedSection, SharedBetweenProcessesAndZeroFilled) {
    const std::string name = "test.section." + std::to_string(getpid());
    auto section = SharedSection::Open(name, 256);
    ASSERT_TRUE(section);
    ASSERT_EQ(section->Size(), 256u);
    const auto* bytes = static_cast<const unsigned char*>(section->Data());
    for (size_t i = 0; i < section->Size(); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    ChildProcess child([&](ChildProcess::Channel&) {
        auto mine = SharedSection::Open(name, 256);
        if (!mine)
            return 1;
        std::memcpy(mine->Data(), "from the child", 15);
        return 0;
    });
    EXPECT_EQ(child.Join(), 0);
    EXPECT_STREQ(static_cast<const char*>(section->Data()), "from the child");
    EXPECT_FALSE(SharedSection::Open(name, 0));
    shm_unlink(platform::IpcName("section", name).c_str());
}

TEST(Event, ManualResetSetResetWait) {
    Event event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    // Manual reset: stays set for every waiter.
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_TRUE(Event(true).IsSet());

    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(10000));
    setter.join();
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { Clock::UseVirtual(); }
};

TEST_F(ClockTest, VirtualSleepAndReadsAdvanceTime) {
    Clock::UseVirtual(1000, 1);
    EXPECT_TRUE(Clock::IsVirtual());
    const uint32_t t0 = Clock::TickCount();
    Clock::Sleep(500);
    EXPECT_EQ(Clock::TickCount() - t0, 501u);
    Clock::Advance(100);
    EXPECT_EQ(Clock::TickCount() - t0, 602u);

    Clock::UseVirtual(0, 3);
    const uint32_t a = Clock::TickCount();
    EXPECT_EQ(Clock::TickCount() - a, 3u);
}

TEST_F(ClockTest, TimeOutsSurviveTheWrap) {
    Clock::UseVirtual(0xFFFFFF00u, 1);
    const uint32_t start = Clock::TickCount();
    Clock::Sleep(0x200);
    const uint32_t now = Clock::TickCount();
    EXPECT_LT(now, start); // wrapped
    EXPECT_EQ(now - start, 0x201u);

    // A poll loop with a time-out across the wrap ends after its time.
    const uint32_t begin = Clock::TickCount();
    int polls = 0;
    while (Clock::TickCount() - begin < 1000u && polls < 100000)
        ++polls;
    EXPECT_GE(polls, 999);
    EXPECT_LE(polls, 1000);
}

TEST_F(ClockTest, AdvanceLeavesTheRealClockAlone) {
    Clock::UseReal();
    EXPECT_FALSE(Clock::IsVirtual());
    const uint32_t t0 = Clock::TickCount();
    Clock::Advance(100000);
    EXPECT_LT(Clock::TickCount() - t0, 10000u);
}

class FakeFile : public IDeviceFile {
public:
    explicit FakeFile(std::string rest) : m_rest(std::move(rest)) {}
    uint32_t Read(void* buf, uint32_t len, uint32_t& got) override {
        got = std::min<uint32_t>(len, static_cast<uint32_t>(m_rest.size()));
        std::memcpy(buf, m_rest.data(), got);
        return win32::kSuccess;
    }
    uint32_t Write(const void*, uint32_t len, uint32_t& written) override {
        written = len;
        return win32::kSuccess;
    }
    uint32_t IoControl(uint32_t, const void*, uint32_t, void*, uint32_t,
                       uint32_t& returned) override {
        returned = 0;
        return win32::kInvalidParameter;
    }
    void Cancel() override {}

private:
    std::string m_rest;
};

TEST(DeviceFiles, BackEndsAreChosenByPrefix) {
    const std::string prefix = "fake" + std::to_string(getpid()) + ":";
    DeviceFileBackend backend;
    backend.open = [](const std::string& rest, uint32_t& error) -> std::unique_ptr<IDeviceFile> {
        if (rest == "gone") {
            error = win32::kDeviceNotConnected;
            return nullptr;
        }
        if (rest == "silent")
            return nullptr; // no error given
        return std::make_unique<FakeFile>(rest);
    };
    backend.describe = [](const std::string& rest, std::string& vendor, std::string& desc) {
        vendor = "Vendor";
        desc = "Device " + rest;
        return true;
    };
    DeviceFiles::RegisterBackend(prefix, backend);

    uint32_t error = 12345;
    auto file = DeviceFiles::Open(prefix + "unit7", error);
    ASSERT_TRUE(file);
    EXPECT_EQ(error, win32::kSuccess);
    char buf[16] = {};
    uint32_t got = 0;
    EXPECT_EQ(file->Read(buf, sizeof buf, got), win32::kSuccess);
    EXPECT_EQ(std::string(buf, got), "unit7"); // the back end saw the rest of the name

    std::string vendor, desc;
    ASSERT_TRUE(DeviceFiles::Describe(prefix + "unit7", vendor, desc));
    EXPECT_EQ(vendor, "Vendor");
    EXPECT_EQ(desc, "Device unit7");

    EXPECT_FALSE(DeviceFiles::Open(prefix + "gone", error));
    EXPECT_EQ(error, win32::kDeviceNotConnected);
    EXPECT_FALSE(DeviceFiles::Open(prefix + "silent", error));
    EXPECT_EQ(error, win32::kFileNotFound);
    EXPECT_FALSE(DeviceFiles::Open("nope" + std::to_string(getpid()) + ":x", error));
    EXPECT_EQ(error, win32::kFileNotFound);
    EXPECT_FALSE(DeviceFiles::Describe("nope:x", vendor, desc));

    // A later registration replaces the earlier one.
    DeviceFileBackend other;
    other.open = [](const std::string&, uint32_t& error) -> std::unique_ptr<IDeviceFile> {
        error = win32::kNotReady;
        return nullptr;
    };
    DeviceFiles::RegisterBackend(prefix, other);
    EXPECT_FALSE(DeviceFiles::Open(prefix + "unit7", error));
    EXPECT_EQ(error, win32::kNotReady);
    EXPECT_FALSE(DeviceFiles::Describe(prefix + "unit7", vendor, desc));
}

} // namespace
