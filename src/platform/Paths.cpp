#include "platform/Paths.h"

#include "platform/File.h"
#include "platform/IpcName.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The file mapped at `address`, from the kernel's table of this process's
// mappings: an absolute path, whatever the object was loaded by and
// wherever the process has gone since.
std::string MappedFileOf(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        // start-end perms offset dev inode path
        const char* p = line.data();
        const char* end = p + line.size();
        uintptr_t lo = 0, hi = 0;
        auto r = std::from_chars(p, end, lo, 16);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-')
            continue;
        r = std::from_chars(r.ptr + 1, end, hi, 16);
        if (r.ec != std::errc() || at < lo || at >= hi)
            continue;
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            return {};
        std::string path = line.substr(slash);
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            path.resize(path.size() - kDeleted.size());
        return path;
    }
    return {};
}

} // namespace

std::string Paths::ModuleDirOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    // Resolved once per loaded object: dli_fname is the name the object was
    // loaded by, which may be relative to a working directory the process
    // has long left, so it is never resolved against the current one.
    // Never destroyed: the singletons of the libraries above close their
    // device and log on their way out, after this file's statics would
    // be gone.
    static std::mutex mutex;
    static auto& known = *new std::map<std::pair<const void*, std::string>, std::string>;
    const auto key =
        std::make_pair(static_cast<const void*>(info.dli_fbase), std::string(info.dli_fname));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = known.find(key); it != known.end())
            return it->second;
    }
    std::string path = info.dli_fname;
    if (path.empty() || path[0] != '/')
        path = MappedFileOf(address);
    const auto slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos)
        return {};
    std::string dir = path.substr(0, slash + 1);
    const std::lock_guard<std::mutex> lock(mutex);
    known.emplace(key, dir);
    return dir;
}

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string ThisLibraryDir() {
    // Never destroyed, as the table of ModuleDirOf.
    static const std::string& dir =
        *new std::string(Paths::ModuleDirOf(reinterpret_cast<const void*>(&ThisLibraryDir)));
    return dir;
}

} // namespace

std::string Paths::Relocated(const std::string& configured, const std::string& configuredPrefix,
                             const std::string& privateLibDir, const std::string& libDir) {
    // "/" as a prefix is the empty string before every path's first '/'.
    const std::string prefix =
        configuredPrefix == "/" ? "" : WithoutTrailingSlashes(configuredPrefix);
    if (configured.compare(0, prefix.size() + 1, prefix + "/") != 0)
        return configured;
    const std::string suffix = "/" + WithoutTrailingSlashes(privateLibDir);
    const std::string dir = WithoutTrailingSlashes(libDir);
    if (privateLibDir.empty() || dir.size() < suffix.size() ||
        dir.compare(dir.size() - suffix.size(), suffix.size(), suffix) != 0)
        return configured;
    return dir.substr(0, dir.size() - suffix.size()) + configured.substr(prefix.size());
}

std::string Paths::SettingsDir() {
    return ThisLibraryDir();
}

std::string Paths::SysconfDir() {
    return Relocated(SCANKIT_SYSCONFDIR, SCANKIT_INSTALL_PREFIX, SCANKIT_PRIVATE_LIBDIR,
                     ThisLibraryDir());
}

std::string Paths::LocalStateDir() {
    return Relocated(SCANKIT_LOCALSTATEDIR, SCANKIT_INSTALL_PREFIX, SCANKIT_PRIVATE_LIBDIR,
                     ThisLibraryDir());
}

namespace {

void MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/')
            mkdir(dir.substr(0, pos).c_str(), 0755);
    }
}

// A private directory an earlier process of this user made in `base` in
// place of a squatted name (<prefix>XXXXXX): taken again, so that a name
// another user holds does not make every run leave a new directory.
// Only a real directory (no link) of ours that nobody else can write.
std::string EarlierPrivateDir(const std::string& base, const std::string& prefix) {
    DIR* d = opendir(base.c_str());
    if (!d)
        return {};
    std::string found;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == getuid() && (st.st_mode & 077) == 0) {
            found = base + "/" + name;
            break;
        }
    }
    closedir(d);
    return found;
}

// The fallback in the shared temporary directory. Another local user may
// have taken the name first (a directory of theirs, or a link in its place)
// to read or redirect what is written there: only a directory of our own
// that nobody else can write is used, else a fresh private one (kept for the
// life of the process).
std::string PrivateDirIn(std::string base) {
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string dir = base + "/scankit-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return dir;
    // Never destroyed, as the table of ModuleDirOf.
    static std::mutex mutex;
    static auto& fresh = *new std::map<std::string, std::string>;
    const std::lock_guard<std::mutex> lock(mutex);
    auto& made = fresh[dir];
    if (made.empty())
        made = EarlierPrivateDir(base, dir.substr(base.size() + 1) + "-");
    if (made.empty()) {
        std::string name = dir + "-XXXXXX";
        if (mkdtemp(name.data()) != nullptr)
            made = name;
    }
    return made.empty() ? dir : made;
}

std::string PrivateTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return PrivateDirIn(tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
}

} // namespace

std::string Paths::PrivateRuntimeDir() {
    struct stat st {};
    // Shared memory where there is some, so the objects stay in memory.
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
        return PrivateDirIn("/dev/shm");
    return PrivateTempDir();
}

std::string Paths::StateDirFor(const StateEnvironment& env, const std::string& systemStateDir) {
    // A relative directory would put the state into whatever the current
    // directory is: such a setting is no setting (as the XDG rules say).
    const auto absolute = [](const std::string& p) { return !p.empty() && p[0] == '/'; };
    const auto user = [&]() -> std::string {
        if (absolute(env.xdgStateHome))
            return WithoutTrailingSlashes(env.xdgStateHome) + "/scankit";
        if (absolute(env.home))
            return WithoutTrailingSlashes(env.home) + "/.local/state/scankit";
        return {};
    };
    if (env.scope == "system")
        return systemStateDir;
    if (env.scope == "user")
        return user();
    if (env.root)
        return systemStateDir;
    if (absolute(env.xdgStateHome) || (absolute(env.home) && env.homeIsOwn))
        return user();
    return systemStateDir;
}

bool Paths::IsSafeSystemStateDir(const std::string& dir) {
    // Shared between root and the scanner group at most: a directory (not a
    // link to one) of root's or ours, nobody else may write it, the group
    // only when it is the scanner group; and we can write it.
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    if ((st.st_mode & S_IWOTH) != 0)
        return false;
    if ((st.st_mode & S_IWGRP) != 0 && static_cast<long>(st.st_gid) != ScannerGroup())
        return false;
    return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

namespace {

Paths::StateEnvironment CurrentStateEnvironment() {
    Paths::StateEnvironment env;
    const auto text = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    env.scope = text("SCANKIT_STATE");
    env.xdgStateHome = text("XDG_STATE_HOME");
    env.home = text("HOME");
    if (env.home.empty()) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
            found->pw_dir)
            env.home = found->pw_dir;
    }
    struct stat st {};
    env.homeIsOwn = !env.home.empty() && stat(env.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    st.st_uid == geteuid();
    env.root = geteuid() == 0;
    return env;
}

// Root makes a missing system state directory as the installation does:
// shared with the scanner group (setgid, so files made there stay in it),
// or root's alone when there is no such group.
void MakeSystemStateDir(const std::string& dir) {
    const auto slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeDirs(dir.substr(0, slash));
    if (mkdir(dir.c_str(), 0700) != 0)
        return;
    const long group = ScannerGroup();
    if (group >= 0 && chown(dir.c_str(), 0, static_cast<gid_t>(group)) == 0)
        chmod(dir.c_str(), 02770);
}

} // namespace

std::string Paths::SystemStateDir() {
    return LocalStateDir() + "/lib/scankit";
}

std::string Paths::SystemDir() {
    if (const char* env = std::getenv("SCANKIT_SYSTEM_DIR"); env && *env) {
        const std::string dir = WithoutTrailingSlashes(env);
        MakeDirs(dir);
        return dir;
    }
    const StateEnvironment env = CurrentStateEnvironment();
    const std::string system = SystemStateDir();
    const std::string dir = StateDirFor(env, system);
    if (dir.empty())
        return PrivateTempDir();
    if (dir != system) {
        MakeDirs(dir);
        return dir;
    }
    if (geteuid() == 0)
        MakeSystemStateDir(dir);
    return IsSafeSystemStateDir(dir) ? dir : PrivateTempDir();
}

std::string Paths::StateFile(const std::string& name) {
    // Only the last component: a directory in the name must not steer the
    // write out of the state directory.
    const size_t slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return SystemDir() + "/" + base;
}

std::FILE* Paths::OpenStateFile(const std::string& path, bool append) {
    File file;
    if (!file.Open(path, append ? File::Mode::AppendStateFile : File::Mode::CreateStateFile))
        return nullptr;
    const int fd = file.Release();
    std::FILE* f = fdopen(fd, append ? "a" : "w");
    if (!f)
        close(fd);
    return f;
}

} // namespace platform
