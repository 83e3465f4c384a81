// Named mutexes and shared sections belong to their owner and the scanner
// group: made 0660, and an object another user made is refused unless it
// belongs to the scanner group and so does the opener. Run as root, the
// second user is a forked child that changed to nobody/nogroup.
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

// A forked child inherits the parent's table of open mutex names, so it
// opens the mutex's shared object itself, as a process of its own would.
bool OpensMutexObject(const char* name) {
    bool created = false;
    const int fd = platform::OpenSharedObject(IpcName("mutex", name), created);
    if (fd >= 0)
        close(fd);
    return fd >= 0 && !created;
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

TEST(SharedAccess, AnotherUsersObjectOpensOnlyThroughTheScannerGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user (a child that becomes nobody)";
    // Made by root for the scanner group "nogroup": nobody, in that group,
    // shares the lock.
    {
        GroupSetting group("nogroup");
        auto mutex = NamedMutex::Open("two-users-shared");
        auto section = SharedSection::Open("two-users-shared", 64);
        ASSERT_TRUE(mutex && section);
        EXPECT_EQ(AsOtherUser([] {
                      if (!OpensMutexObject("two-users-shared"))
                          return 1;
                      return SharedSection::Open("two-users-shared", 64) ? 0 : 2;
                  }),
                  0);
    }
    // Made by root without a scanner group: nobody cannot use it.
    {
        GroupSetting group("scankit-no-such-group");
        auto mutex = NamedMutex::Open("two-users-private");
        auto section = SharedSection::Open("two-users-private", 64);
        ASSERT_TRUE(mutex && section);
        EXPECT_EQ(AsOtherUser([] {
                      if (OpensMutexObject("two-users-private"))
                          return 1;
                      return SharedSection::Open("two-users-private", 64) ? 2 : 0;
                  }),
                  0);
    }
    // Planted by another user, in a group that is not the scanner group:
    // refused even to root, so nobody can hold the scanner lock away.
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
        EXPECT_FALSE(NamedMutex::Open("two-users-planted"));
        EXPECT_FALSE(SharedSection::Open("two-users-planted", 64));
    }
    for (const char* name : {"two-users-shared", "two-users-private", "two-users-planted"})
        Unlink(name);
}

} // namespace
