#include "OutputFile.h"

#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "Quoted.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace scankit_tool {

namespace {

// Creates the temp file named by `pattern` (ending in XXXXXX) exclusively
// and stores its name in `path`. open(O_EXCL, 0666) rather than mkstemp:
// mkstemp makes the file 0600, and giving the image the mode a new file
// gets under the user's umask afterwards needs the umask, which can only
// be read by setting it: a process-wide race with the driver's threads
// creating files.
int CreateTemp(const std::string& pattern, std::string& path) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    path = pattern;
    char* suffix = path.data() + pattern.size() - 6;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (int i = 0; i < 6; ++i)
            suffix[i] = kChars[random() % (sizeof kChars - 1)];
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void OutputFile::CheckWritable(const std::string& path) {
    if (path == "-")
        return;
    if (path.empty() || BaseOf(path).empty())
        throw UsageError("the output file name " + Quoted(path) + " names no file");
    const std::string dir = DirectoryOf(path);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw FileError("cannot write " + Quoted(path) + ": the directory " + Quoted(dir) +
                        " does not exist; create it or choose another output file");
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw FileError("cannot write " + Quoted(path) + ": no permission to create files in " +
                        Quoted(dir) + "; choose another output file");
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw FileError("cannot write " + Quoted(path) +
                        ": it is a directory; give a file name inside it");
}

OutputFile::OutputFile(const std::string& path) : m_path(path) {
    if (path == "-") {
        m_file = stdout;
        m_stdout = true;
        return;
    }
    CheckWritable(path);
    const std::string dir = DirectoryOf(path);
    std::string temp = (dir == "/" ? "" : dir) + "/." + BaseOf(path) + ".XXXXXX";
    if (temp.size() >= kInterruptTempPathMax)
        throw FileError("cannot write " + Quoted(path) + ": the path is too long");
    const int fd = CreateTemp(temp, m_temp);
    if (fd < 0) {
        m_temp.clear();
        throw FileError("cannot write " + Quoted(path) + ": " + std::strerror(errno));
    }
    SetInterruptTempPath(m_temp.c_str());
    m_file = fdopen(fd, "wb+");
    if (!m_file) {
        close(fd);
        Discard();
        throw FileError("cannot write " + Quoted(path) + ": " + std::strerror(errno));
    }
}

OutputFile::~OutputFile() {
    if (!m_committed)
        Discard();
}

bool OutputFile::IsSeekable() const {
    return m_file && ftello(m_file) >= 0 && fseeko(m_file, 0, SEEK_CUR) == 0;
}

void OutputFile::Discard() {
    if (m_stdout) {
        std::fflush(stdout);
        return;
    }
    ClearInterruptTempPath();
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    m_temp.clear();
}

void OutputFile::Commit() {
    if (m_stdout) {
        if (std::fflush(stdout) != 0)
            throw FileError("the image could not be written to standard output");
        m_committed = true;
        return;
    }
    const bool flushed = std::fflush(m_file) == 0 && fsync(fileno(m_file)) == 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!flushed || !closed) {
        Discard();
        throw FileError("cannot write " + Quoted(m_path) + " (the disk may be full)");
    }
    ClearInterruptTempPath();
    if (rename(m_temp.c_str(), m_path.c_str()) != 0) {
        const int e = errno;
        unlink(m_temp.c_str());
        m_temp.clear();
        throw FileError("cannot write " + Quoted(m_path) + ": " + std::strerror(e));
    }
    m_temp.clear();
    m_committed = true;
}

} // namespace scankit_tool
