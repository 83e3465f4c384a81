#include "platform/IpcName.h"

#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cctype>
#include <cstdlib>

namespace platform {

// With namespace "t-1", kind "mutex" and name "a/b" this gives "/scankit.t_1.mutex.a_b"; with the
// namespace unset or empty, "/scankit.mutex.a_b".
std::string IpcName(const char* kind, const std::string& name) {
    std::string shm = "/scankit.";
    if (const char* ns = std::getenv("SCANKIT_IPC_NAMESPACE"); ns && *ns) {
        // Only plain characters: the namespace must not be able to name
        // another object or directory.
        for (const char* p = ns; *p; ++p)
            shm += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        shm += '.';
    }
    shm += kind;
    shm += '.';
    for (char c : name)
        shm += (c == '/') ? '_' : c;
    return shm;
}

namespace {

bool InGroup(gid_t gid) {
    if (getegid() == gid)
        return true;
    // Size 0 only asks for the count. The effective group is tested above because this list need
    // not contain it.
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

// The object of this user alone, in a directory nobody else can write: for
// when another user holds the shared name. Its users are this user's
// processes; other users' processes meet at the device.
int OpenPrivateObject(const std::string& shmName, bool& created) {
    const std::string path = Paths::PrivateRuntimeDir() + shmName;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

} // namespace

long ScannerGroup() {
    const char* env = std::getenv("SCANKIT_SCANNER_GROUP");
    const std::string name = env && *env ? env : SCANKIT_DEFAULT_SCANNER_GROUP;
    struct group g {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found)
        return -1;
    return static_cast<long>(found->gr_gid);
}

int OpenSharedObject(const std::string& shmName, bool& created) {
    created = false;
    constexpr mode_t kMode = 0660;
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
    if (fd >= 0) {
        created = true;
        // The umask must not narrow the mode; the group is the scanner
        // group where this process may give it (owner in it, or root),
        // else the owner's own.
        const long group = ScannerGroup();
        if (group >= 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group));
        fchmod(fd, kMode);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0 && errno != EACCES)
        return -1;
    struct stat st {};
    const long group = ScannerGroup();
    const bool mine = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid();
    const bool shared = fd >= 0 && group >= 0 && st.st_gid == static_cast<gid_t>(group) &&
                        InGroup(static_cast<gid_t>(group));
    if (mine || shared)
        return fd;
    if (fd >= 0)
        close(fd);
    return OpenPrivateObject(shmName, created);
}

} // namespace platform
