#include "platform/FileReplacement.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<unsigned> g_tempCounter{0};

constexpr std::string_view kTempInfix = ".tmp.";
// The longest file name the file systems the driver writes to take.
constexpr size_t kNameMax = NAME_MAX;

std::string DirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<base>.tmp.<pid>.<n>": hidden, and telling which process wrote it. A
// base too long for the suffix is cut so that the name is exactly
// kNameMax bytes: a name the file system takes for any base it takes.
std::string TempName(const std::string& base, pid_t pid, unsigned n) {
    const std::string suffix =
        std::string(kTempInfix) + std::to_string(pid) + "." + std::to_string(n);
    std::string name = "." + base;
    if (name.size() + suffix.size() > kNameMax)
        name.resize(kNameMax - suffix.size());
    return name + suffix;
}

// The writer's process id when `name` is a temporary file of `base`
// (TempName's form, also cut, or the unhidden "<base>.tmp.<pid>.<n>" of
// earlier versions), else 0.
pid_t TempOwner(std::string_view name, std::string_view base) {
    const size_t infix = name.rfind(kTempInfix);
    if (infix == std::string_view::npos || infix == 0)
        return 0;
    const std::string_view head = name.substr(0, infix);
    const std::string_view hidden = head[0] == '.' ? head.substr(1) : std::string_view();
    const bool whole = head == base || (head[0] == '.' && hidden == base);
    const bool cut = head[0] == '.' && name.size() == kNameMax && hidden.size() < base.size() &&
                     base.substr(0, hidden.size()) == hidden;
    if (!whole && !cut)
        return 0;
    std::string_view rest = name.substr(infix + kTempInfix.size());
    pid_t pid = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || pid <= 0 || p == rest.data() + rest.size() || *p != '.')
        return 0;
    rest.remove_prefix(static_cast<size_t>(p - rest.data()) + 1);
    unsigned n = 0;
    auto [q, ec2] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    return ec2 == std::errc() && q == rest.data() + rest.size() ? pid : 0;
}

// A writer killed between creating its temporary file and renaming it
// leaves the file behind, and nothing else would ever remove it. A file
// whose writer no longer runs is removed; a live writer's is left alone
// (kill reports EPERM, not ESRCH, for another user's live process).
void RemoveStaleTemps(const std::string& dir, const std::string& base) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* e = readdir(d)) {
        const pid_t owner = TempOwner(e->d_name, base);
        if (owner != 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

} // namespace

OutputTarget OutputTarget::Of(const std::string& path) {
    OutputTarget t;
    struct stat lst {};
    if (lstat(path.c_str(), &lst) != 0) {
        if (errno == ENOENT) {
            t.kind = Kind::New;
            t.file = path;
        } else {
            t.error = errno;
        }
        return t;
    }
    struct stat st = lst;
    if (S_ISLNK(lst.st_mode) && stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            t.kind = Kind::DanglingLink;
        else
            t.error = errno;
        return t;
    }
    if (S_ISDIR(st.st_mode)) {
        t.kind = Kind::Directory;
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        t.kind = Kind::Stream;
        t.file = path;
    } else if (S_ISREG(st.st_mode)) {
        t.file = path;
        if (S_ISLNK(lst.st_mode)) {
            char* real = realpath(path.c_str(), nullptr);
            if (!real) {
                t.error = errno;
                return t;
            }
            t.file = real;
            std::free(real);
        }
        t.kind = Kind::Regular;
        t.mode = st.st_mode & 0777;
    }
    return t;
}

FileReplacement::~FileReplacement() {
    Abandon();
}

bool FileReplacement::Create(const std::string& file, mode_t mode, bool exactMode) {
    Abandon();
    m_error = 0;
    const std::string dir = DirOf(file);
    const std::string base = BaseOf(file);
    RemoveStaleTemps(dir, base);
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        m_temp = prefix + TempName(base, getpid(), g_tempCounter.fetch_add(1));
        fd = open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        m_error = errno;
        m_temp.clear();
        return false;
    }
    m_file = File::Adopt(fd);
    // The bits the umask took away from an existing file's mode come back
    // before the first byte is written.
    if (exactMode && fchmod(fd, mode) != 0) {
        m_error = errno;
        Abandon();
        return false;
    }
    m_target = file;
    return true;
}

bool FileReplacement::Commit() {
    if (m_temp.empty()) {
        m_error = EBADF;
        return false;
    }
    const int fd = m_file.Release();
    bool ok = fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(m_temp.c_str(), m_target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        Abandon();
        m_error = error;
        return false;
    }
    m_temp.clear();
    // Make the rename itself durable; failure here does not undo it.
    const int dfd = open(DirOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

void FileReplacement::Abandon() {
    m_file.Close();
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    m_temp.clear();
}

} // namespace platform
