#include "OutputFile.h"

#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "Quoted.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scankit_tool {

namespace {

using platform::OutputTarget;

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

Failure CannotWrite(const std::string& path, const std::string& why) {
    return FileError("cannot write " + Quoted(path) + ": " + why);
}

// True when path names the object standard output already is: "-o
// /dev/stdout" with standard output a socket cannot be opened again, and
// a pipe or terminal is best written through the descriptor the caller
// gave.
bool IsStandardOutput(const std::string& path) {
    struct stat out {};
    struct stat st {};
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &st) == 0 &&
           !S_ISREG(st.st_mode) && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

} // namespace

bool OutputFile::CheckWritable(const std::string& path) {
    if (path == "-")
        return true;
    if (path.empty() || BaseOf(path).empty())
        throw UsageError("the output file name " + Quoted(path) + " names no file");
    const std::string dir = DirectoryOf(path);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw FileError("cannot write " + Quoted(path) + ": the directory " + Quoted(dir) +
                        " does not exist; create it or choose another output file");
    const OutputTarget target = OutputTarget::Of(path);
    switch (target.kind) {
    case OutputTarget::Kind::Stream:
        return true;
    case OutputTarget::Kind::Directory:
        throw CannotWrite(path, "it is a directory; give a file name inside it");
    case OutputTarget::Kind::DanglingLink:
        throw CannotWrite(path, "it is a symbolic link to a file that does not exist; remove "
                                "the link or choose another output file");
    case OutputTarget::Kind::Other:
        throw CannotWrite(path, target.error ? std::strerror(target.error)
                                             : "it is a block device, not a file; choose "
                                               "another output file");
    case OutputTarget::Kind::New:
    case OutputTarget::Kind::Regular:
        break;
    }
    // The new file is made in the directory of the file it replaces (a
    // link's target may be elsewhere).
    const std::string into = DirectoryOf(target.file);
    if (access(into.c_str(), W_OK | X_OK) != 0)
        throw CannotWrite(path, "no permission to create files in " + Quoted(into) +
                                    "; choose another output file");
    return false;
}

OutputFile::OutputFile(const std::string& path) : m_path(path) {
    if (path == "-") {
        m_file = stdout;
        m_stream = m_stdout = true;
        return;
    }
    CheckWritable(path);
    const OutputTarget target = OutputTarget::Of(path);
    if (target.kind == OutputTarget::Kind::Stream) {
        OpenStream(path);
        return;
    }
    if (target.kind != OutputTarget::Kind::New && target.kind != OutputTarget::Kind::Regular)
        throw CannotWrite(path, "it changed while it was checked");
    const bool exists = target.kind == OutputTarget::Kind::Regular;
    if (!m_replacement.Create(target.file, exists ? target.mode : 0666, exists))
        throw CannotWrite(path, std::strerror(m_replacement.Error()));
    if (!SetInterruptTempPath(m_replacement.TempPath().c_str())) {
        m_replacement.Abandon();
        throw CannotWrite(path, "the path is too long");
    }
    // The writers write through a stream of their own; the replacement
    // keeps its descriptor for the commit's flush to disk.
    const int fd = fcntl(m_replacement.Stream().Descriptor(), F_DUPFD_CLOEXEC, 0);
    m_file = fd >= 0 ? fdopen(fd, "wb+") : nullptr;
    if (!m_file) {
        const int e = errno;
        if (fd >= 0)
            close(fd);
        Discard();
        throw CannotWrite(path, std::strerror(e));
    }
    m_kept = exists ? "; the existing file is unchanged" : "; nothing was saved";
}

OutputFile::~OutputFile() {
    if (!m_committed)
        Discard();
}

void OutputFile::OpenStream(const std::string& path) {
    m_stream = true;
    if (IsStandardOutput(path)) {
        m_file = stdout;
        m_stdout = true;
        return;
    }
    // Never created nor cut: the device or FIFO is written as it is.
    // Non-blocking, so that a FIFO nobody reads is refused at once instead
    // of hanging the open.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw CannotWrite(path, errno == ENXIO ? "no program reads from it" : std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        close(fd);
        throw CannotWrite(path, "it changed while it was checked");
    }
    if (const int fl = fcntl(fd, F_GETFL); fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        close(fd);
        throw CannotWrite(path, std::strerror(errno));
    }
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
    m_replacement.Abandon();
}

void OutputFile::Commit() {
    if (m_stdout) {
        if (std::fflush(stdout) != 0)
            throw FileError("the image could not be written to standard output");
        m_committed = true;
        return;
    }
    const bool flushed = std::fflush(m_file) == 0;
    int error = flushed ? 0 : errno;
    if (std::fclose(m_file) != 0 && flushed)
        error = errno;
    m_file = nullptr;
    if (error != 0 && !m_stream) {
        Discard();
        throw CannotWrite(m_path, std::strerror(error) + m_kept);
    }
    if (error != 0)
        throw CannotWrite(m_path, std::strerror(error));
    if (!m_stream) {
        // Before the rename: a second signal must not remove a name that
        // is then the image itself.
        ClearInterruptTempPath();
        if (!m_replacement.Commit())
            throw CannotWrite(m_path, std::strerror(m_replacement.Error()) + m_kept);
    }
    m_committed = true;
}

} // namespace scankit_tool
