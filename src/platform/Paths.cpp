#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string Paths::ModuleDirOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    // dli_fname is the name the object was loaded by; make it absolute so
    // the directory survives a change of the working directory.
    if (!path.empty() && path[0] != '/') {
        char* real = realpath(path.c_str(), nullptr);
        if (real) {
            path = real;
            std::free(real);
        }
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

namespace {

void MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/')
            mkdir(dir.substr(0, pos).c_str(), 0755);
    }
}

} // namespace

std::string Paths::SystemDir() {
    std::string dir;
    if (const char* env = std::getenv("SCANKIT_SYSTEM_DIR"); env && *env) {
        dir = env;
    } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
        dir = std::string(state) + "/scankit";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dir = std::string(home) + "/.local/state/scankit";
    } else {
        dir = "/tmp/scankit-" + std::to_string(getuid());
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    MakeDirs(dir);
    return dir;
}

} // namespace platform
