// Named mutexes and shared sections belong to their owner and the scanner
// group: made 0660, and an object another user made is used only when it
// belongs to the scanner group and so does the opener; else the opener
// gets an object of its own, never a lock-out. Run as root, the second
// user is a forked child that changed to nobody/nogroup.
#include "ChildProcess.h"
#include "platform/IpcName.h"
#include "platform/NamedMutex.h"
#include "platform/SharedSection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::IpcName;
using platform::NamedMutex;
using platform::SharedSection;

struct stat StatOf(const std::string& shmName) {
    struct stat st {};
    stat(("/dev/shm" + shmName).c_str(), &st);
    return st;
}

// The scanner group for this test: a group that exists, or none.
class GroupSetting {
public:
    explicit GroupSetting(const char* name) { setenv("SCANKIT_SCANNER_GROUP", name, 1); }
    ~GroupSetting() { unsetenv("SCANKIT_SCANNER_GROUP"); }
};

void Unlink(const char* name) {
    shm_unlink(IpcName("mutex", name).c_str());
    shm_unlink(IpcName("section", name).c_str());
}

// What OpenSharedObject gives for the name, seen from a forked child (which
// inherits the parent's table of open mutex names, so it opens the object
// itself, as a process of its own would).
enum class Opened { None, TheSharedObject, OwnObject };

Opened OpenedFor(const char* kind, const char* name) {
    const std::string shm = IpcName(kind, name);
    bool created = false;
    const int fd = platform::OpenSharedObject(shm, created);
    if (fd < 0)
        return Opened::None;
    struct stat got {};
    fstat(fd, &got);
    close(fd);
    const struct stat shared = StatOf(shm);
    return got.st_dev == shared.st_dev && got.st_ino == shared.st_ino ? Opened::TheSharedObject
                                                                      : Opened::OwnObject;
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool BecomeNobody() {
    return setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0;
}

// Runs `body` as the other user; its exit code (0 = as expected).
int AsOtherUser(const std::function<int()>& body) {
    platformtest::ChildProcess child([&](platformtest::ChildProcess::Channel&) {
        if (!BecomeNobody())
            return 90;
        return body();
    });
    return child.Join(10000);
}

TEST(SharedAccess, NewObjectsAreForTheOwnerAndTheScannerGroupOnly) {
    const mode_t oldMask = umask(0);
    {
        auto mutex = NamedMutex::Open("perm-test");
        ASSERT_TRUE(mutex);
        EXPECT_EQ(StatOf(IpcName("mutex", "perm-test")).st_mode & 07777, 0660u);
        auto section = SharedSection::Open("perm-test", 64);
        ASSERT_TRUE(section);
        EXPECT_EQ(StatOf(IpcName("section", "perm-test")).st_mode & 07777, 0660u);
    }
    umask(oldMask);
    Unlink("perm-test");
    // The group comes from the setting, when the creator may give it.
    GroupSetting group(getegid() == 0 ? "nogroup" : "scankit-no-such-group");
    auto mutex = NamedMutex::Open("perm-test-group");
    ASSERT_TRUE(mutex);
    const struct stat st = StatOf(IpcName("mutex", "perm-test-group"));
    EXPECT_EQ(st.st_gid, getegid() == 0 ? kNogroup : getegid());
    EXPECT_EQ(st.st_mode & 0007, 0u);
    Unlink("perm-test-group");
}

TEST(SharedAccess, AnotherUsersObjectIsSharedOnlyThroughTheScannerGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user (a child that becomes nobody)";
    const auto both = [](const char* name, Opened want) {
        return OpenedFor("mutex", name) == want && OpenedFor("section", name) == want ? 0 : 1;
    };
    // Made by root for the scanner group "nogroup": nobody, in that group,
    // shares the lock.
    {
        GroupSetting group("nogroup");
        auto mutex = NamedMutex::Open("two-users-shared");
        auto section = SharedSection::Open("two-users-shared", 64);
        ASSERT_TRUE(mutex && section);
        EXPECT_EQ(AsOtherUser([&] { return both("two-users-shared", Opened::TheSharedObject); }),
                  0);
    }
    // Made by root without a scanner group: nobody never uses root's
    // object, yet is not locked out: it gets one of its own (the device
    // decides between the two users).
    {
        GroupSetting group("scankit-no-such-group");
        auto mutex = NamedMutex::Open("two-users-private");
        auto section = SharedSection::Open("two-users-private", 64);
        ASSERT_TRUE(mutex && section);
        ASSERT_EQ(mutex->Wait(0), platform::WaitResult::Acquired);
        EXPECT_EQ(AsOtherUser([&] {
                      if (both("two-users-private", Opened::OwnObject) != 0)
                          return 1;
                      // Its own lock is free while root holds root's.
                      auto own = NamedMutex::Open("two-users-private-own");
                      return own && own->Wait(0) == platform::WaitResult::Acquired ? 0 : 2;
                  }),
                  0);
        mutex->Release();
    }
    // Planted by another user, in a group that is not the scanner group:
    // never used by root, nor does it keep root from the scanner.
    {
        GroupSetting group("scankit-no-such-group");
        EXPECT_EQ(AsOtherUser([] {
                      return NamedMutex::Open("two-users-planted") &&
                                     SharedSection::Open("two-users-planted", 64)
                                 ? 0
                                 : 1;
                  }),
                  0);
        EXPECT_EQ(StatOf(IpcName("mutex", "two-users-planted")).st_uid, kNobody);
        EXPECT_EQ(both("two-users-planted", Opened::OwnObject), 0);
        auto mutex = NamedMutex::Open("two-users-planted");
        ASSERT_TRUE(mutex);
        EXPECT_EQ(mutex->Wait(0), platform::WaitResult::Acquired);
        mutex->Release();
        EXPECT_TRUE(SharedSection::Open("two-users-planted", 64));
    }
    for (const char* name : {"two-users-shared", "two-users-private", "two-users-planted"})
        Unlink(name);
}

} // namespace
