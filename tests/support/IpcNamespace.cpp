// Linked into every test executable: gives the test process a namespace of
// its own for the system-wide named objects (the scanner locks, the shared
// sections of the driver module), so tests that CTest runs side by side
// never take each other's locks. Child processes forked by a test inherit
// the namespace, so cross-process tests still meet each other. The
// process's objects are removed when it exits; those of test processes
// that could not clean up (killed by a time-out or a signal, aborted by a
// sanitizer) are removed by the next test process that starts.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string g_namespace;
pid_t g_owner = 0;

constexpr char kPrefix[] = "scankit.test";

// The pid of a test namespace's object name ("scankit.test<pid>.<kind>..."),
// or 0 when the name is not one.
pid_t OwnerOf(const char* name) {
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return 0;
    const char* p = name + sizeof kPrefix - 1;
    long pid = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > 0x7FFFFFFF)
            return 0;
    }
    return *p == '.' ? pid_t(pid) : 0;
}

// Removes this process's objects, or (`stale`) those of test processes
// that are gone, in `path`: /dev/shm itself, and the users' own
// directories there ("scankit-<uid>"), where a user who may not share
// another user's object keeps one of its own.
void SweepDir(const std::string& path, bool stale) {
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (path == "/dev/shm" && name.rfind("scankit-", 0) == 0) {
            SweepDir(path + "/" + name, stale);
            continue;
        }
        const pid_t owner = OwnerOf(e->d_name);
        if (owner == 0)
            continue;
        const bool remove = stale ? kill(owner, 0) != 0 && errno == ESRCH : owner == g_owner;
        if (remove)
            unlink((path + "/" + name).c_str());
    }
    closedir(dir);
}

void Sweep(bool stale) {
    SweepDir("/dev/shm", stale);
}

void RemoveObjects() {
    if (getpid() == g_owner)
        Sweep(false);
}

struct IpcNamespace {
    IpcNamespace() {
        if (const char* ns = std::getenv("SCANKIT_IPC_NAMESPACE"); ns && *ns)
            return; // chosen by whoever started us
        Sweep(true);
        g_namespace = "test" + std::to_string(getpid());
        g_owner = getpid();
        setenv("SCANKIT_IPC_NAMESPACE", g_namespace.c_str(), 1);
        std::atexit(RemoveObjects);
    }
} g_ipcNamespace;

} // namespace
