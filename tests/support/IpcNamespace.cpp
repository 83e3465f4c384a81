// Linked into every test executable: gives the test process a namespace of
// its own for the system-wide named objects (the scanner locks, the shared
// sections of the driver module), so tests that CTest runs side by side
// never take each other's locks. Child processes forked by a test inherit
// the namespace, so cross-process tests still meet each other. The
// process's objects are removed when it exits.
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

void RemoveObjects() {
    if (getpid() != g_owner)
        return;
    const std::string prefix = "scankit." + g_namespace + ".";
    DIR* dir = opendir("/dev/shm");
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            shm_unlink(("/" + std::string(e->d_name)).c_str());
    }
    closedir(dir);
}

struct IpcNamespace {
    IpcNamespace() {
        if (const char* ns = std::getenv("SCANKIT_IPC_NAMESPACE"); ns && *ns)
            return; // chosen by whoever started us
        g_namespace = "test" + std::to_string(getpid());
        g_owner = getpid();
        setenv("SCANKIT_IPC_NAMESPACE", g_namespace.c_str(), 1);
        std::atexit(RemoveObjects);
    }
} g_ipcNamespace;

} // namespace
