/*
 * Keeps one POSIX descriptor with a single owner, -1 meaning closed. Open picks flags by mode,
 * then inspects what it opened and closes it again if the kind of file is not acceptable. Read and
 * Write continue from the kernel's file position, which Seek moves, and repeat short transfers.
 * Nothing here locks, so threads sharing an object must take turns.
 */
#include "platform/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

bool IsOwnStateFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

File::~File() {
    Close();
}

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// Moving an object onto itself must do nothing, or Close would shut the very descriptor being
// kept.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool File::Open(const std::string& path, Mode mode) {
    Close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case Mode::CreateStateFile:
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW; // cut only once it is known to be ours
        break;
    case Mode::AppendStateFile:
        // With O_APPEND the kernel puts each write at the current end of the file, whatever Seek
        // did before.
        flags |= O_WRONLY | O_CREAT | O_NOFOLLOW | O_APPEND;
        break;
    case Mode::ReadStateFile:
        flags |= O_RDONLY | O_NOFOLLOW;
        break;
    }
    const bool stateFile = mode == Mode::CreateStateFile || mode == Mode::AppendStateFile ||
                           mode == Mode::ReadStateFile;
    // Non-blocking, so that a FIFO given as a bitmap file is refused below
    // instead of hanging the open until a peer appears.
    do {
        m_fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        return false;
    // A directory opens read-only but is no byte stream; a FIFO or a socket
    // has no positions to seek to.
    struct stat st {};
    // Checks the open descriptor, not the path, so a rename in between cannot swap the file. The
    // order counts: ftruncate comes last, after type and link count have passed, so a file refused
    // for either keeps its content.
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
        S_ISSOCK(st.st_mode) ||
        (stateFile && (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
                       (mode == Mode::ReadStateFile && !IsOwnStateFile(st)) ||
                       (mode == Mode::CreateStateFile && ::ftruncate(m_fd, 0) != 0)))) {
        Close();
        return false;
    }
    // A device (/dev/null, /dev/full) stays non-blocking: a read or write
    // on it then ends at once instead of waiting for input.
    if (S_ISREG(st.st_mode)) {
        // Clears only O_NONBLOCK from the flags read back; setting a bare value would drop
        // O_APPEND too.
        if (const int fl = ::fcntl(m_fd, F_GETFL); fl >= 0)
            ::fcntl(m_fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return true;
}

File File::Adopt(int fd) {
    File f;
    f.m_fd = fd;
    return f;
}

int File::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void File::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int64_t File::GetPosition() const {
    if (m_fd < 0)
        return -1;
    return ::lseek(m_fd, 0, SEEK_CUR);
}

int64_t File::Seek(int64_t offset, Origin origin) {
    if (m_fd < 0)
        return -1;
    int whence = origin == Origin::Begin     ? SEEK_SET
                 : origin == Origin::Current ? SEEK_CUR
                                             : SEEK_END;
    return ::lseek(m_fd, static_cast<off_t>(offset), whence);
}

size_t File::Read(void* buffer, size_t count) {
    if (m_fd < 0 || buffer == nullptr)
        return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // A read may return less than asked: 100 bytes can arrive as 60, then 40. Zero means end of
    // file; an error also ends the loop but keeps the bytes already counted.
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t File::Write(const void* buffer, size_t count) {
    if (m_fd < 0 || buffer == nullptr)
        return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        // If the disk fills after 4096 of 10000 bytes, the next call fails and 4096 is returned,
        // so callers must compare the result with count.
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int64_t File::GetLength() const {
    if (m_fd < 0)
        return -1;
    // Unlike seeking to the end, fstat leaves the file position alone.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

} // namespace platform
