#include "platform/TextFile.h"

#include "platform/FileReplacement.h"
#include "platform/Utf16.h"

#include <utility>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace platform::textfile {

namespace {

// A settings file that is ignored or cannot be written is a configuration
// fault the user has to see; each one is told once per process, since the
// driver reads its settings many times. The tables here are never
// destroyed: a singleton's teardown at exit may still read settings.
void Report(const std::string& path, const char* what) {
    static std::mutex mutex;
    static auto& told = *new std::set<std::string>;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(path + '\n' + what).second)
        return;
    std::fprintf(stderr, "scankit: settings file %s %s\n", path.c_str(), what);
}

} // namespace

void ReportFile(const std::string& path, const std::string& what) {
    Report(path, what.c_str());
}

namespace {

struct LineReports {
    std::set<std::pair<size_t, std::string>> told;
    bool capped = false;
};

} // namespace

void ReportLine(const std::string& path, size_t line, std::string_view what) {
    static std::mutex mutex;
    static auto& files = *new std::map<std::string, LineReports>;
    const std::lock_guard<std::mutex> lock(mutex);
    LineReports& file = files[path];
    if (file.capped)
        return;
    if (file.told.size() >= kMaxLineReports) {
        if (file.told.count({line, std::string(what)}) != 0)
            return;
        file.capped = true;
        std::fprintf(stderr,
                     "scankit: settings file %s has more malformed lines; they are not told\n",
                     path.c_str());
        return;
    }
    if (!file.told.emplace(line, std::string(what)).second)
        return;
    // The cause may quote a name from the file: its control characters
    // must not reach a terminal, and a long name is cut.
    std::string shown;
    for (const char c : what.substr(0, 200))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    if (what.size() > 200) {
        while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
            shown.pop_back();
        if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0)
            shown.pop_back();
        shown += "...";
    }
    std::fprintf(stderr, "scankit: settings file %s line %zu %s\n", path.c_str(), line,
                 shown.c_str());
}

bool FirstSighting(const std::string& path, std::string_view content) {
    static std::mutex mutex;
    static auto& seen = *new std::unordered_map<std::string, size_t>;
    const size_t hash = std::hash<std::string_view>()(content);
    const std::lock_guard<std::mutex> lock(mutex);
    const auto [it, added] = seen.emplace(path, hash);
    if (added)
        return true;
    if (it->second == hash)
        return false;
    it->second = hash;
    return true;
}

const char* LineFault(std::string_view line) {
    if (line.size() > kMaxLineBytes)
        return "is longer than 4096 bytes";
    if (line.find('\0') != std::string_view::npos)
        return "holds a zero byte";
    if (!IsUtf8(line))
        return "is not UTF-8 text";
    return nullptr;
}

namespace {

constexpr const char* kTooLargeRead = "is larger than 16 MiB; it is not read";
constexpr const char* kTooLargeWrite = "would be larger than 16 MiB; it is not written";

} // namespace

ReadStatus ReadAll(const std::string& path, std::string& out, bool followLink) {
    out.clear();
    // Non-blocking: opening a FIFO or a terminal named as a settings file
    // would otherwise wait for a writer forever, possibly while the caller
    // holds the scanner lock. Such files are refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                          (followLink ? 0 : O_NOFOLLOW));
    // Without followLink a link in the file's place is no file of ours: it
    // reads as none (and is replaced, never written through, by the next
    // write), so another user's file it points to never reaches ours.
    if (fd < 0)
        return errno == ENOENT || (!followLink && errno == ELOOP) ? ReadStatus::Missing
                                                                  : ReadStatus::Error;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Report(path, "is not a regular file; it is not read");
        return ReadStatus::Error;
    }
    // A second name of another file, or another user's file, is no file of
    // ours either.
    if (!followLink && !IsOwnStateFile(st)) {
        close(fd);
        return ReadStatus::Missing;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        close(fd);
        Report(path, kTooLargeRead);
        return ReadStatus::Error;
    }
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out.reserve(static_cast<size_t>(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            out.clear();
            return ReadStatus::Error;
        }
        if (got == 0)
            break;
        // The file may grow while it is read; the cap holds regardless.
        if (out.size() + static_cast<size_t>(got) > kMaxFileBytes) {
            close(fd);
            out.clear();
            Report(path, kTooLargeRead);
            return ReadStatus::Error;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return ReadStatus::Ok;
}

bool ReplaceAtomically(const std::string& path, const std::string& content, bool followLink) {
    if (content.size() > kMaxFileBytes) {
        Report(path, kTooLargeWrite);
        return false;
    }
    return ReplaceAtomicallyWith(
        path,
        [&](File& file) { return file.Write(content.data(), content.size()) == content.size(); },
        followLink);
}

bool ReplaceAtomicallyWith(const std::string& path, const std::function<bool(File&)>& write,
                           bool followLink) {
    std::string target = path;
    struct stat st {};
    bool exists = (followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
    if (exists && !followLink && S_ISLNK(st.st_mode)) {
        // The rename puts the new file in the link's place; the link's
        // permission bits mean nothing for it.
        exists = false;
    } else if (exists) {
        if (!S_ISREG(st.st_mode))
            return false;
        struct stat lst {};
        if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            char* real = realpath(path.c_str(), nullptr);
            if (!real)
                return false;
            target = real;
            std::free(real);
        }
    }
    // The temporary file is created with the final permission bits (the
    // umask can only take bits away), so a private file is never readable
    // by others while it is written, nor when a kill leaves the copy behind.
    // A file in a shared state directory may be another user's: its
    // set-user-ID, set-group-ID and sticky bits are never taken over (root
    // would make a set-user-ID file of content the other user chose).
    const mode_t mode = exists ? (st.st_mode & (followLink ? 07777 : 0777)) : 0666;
    FileReplacement replacement;
    if (!replacement.Create(target, mode, exists))
        return false;
    return write(replacement.Stream()) && replacement.Commit();
}

namespace {

// UTF-16 with a byte-order mark, or without one when the text starts with
// two ASCII characters stored as two bytes each (a settings file starts
// with a section, a comment or a header line). A UTF-8 file never looks
// like that: it would have to hold zero bytes. Only the first four bytes
// decide, which a rewrite keeps, so a file never changes its encoding by
// being written (as its length would). A three-byte file that starts like
// big-endian UTF-16 is judged by the three it has: a rewrite appends an
// ASCII line break, so "\0@\0" read as UTF-8 would come back as
// "\0@\0\n...", UTF-16 by its first four bytes, and the key just written
// would no longer be found. (Little-endian needs a zero fourth byte, which
// an appended line never gives.)
Encoding Detect(std::string_view bytes) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto ascii = [&](size_t i) { return at(i) >= '\t' && at(i) <= '~'; };
    Encoding e;
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        e = {Encoding::Utf16Le, true};
    else if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF)
        e = {Encoding::Utf16Be, true};
    else if (bytes.size() < 3)
        return e;
    else if (bytes.size() >= 4 && ascii(0) && at(1) == 0 && ascii(2) && at(3) == 0)
        e.kind = Encoding::Utf16Le;
    else if (at(0) == 0 && ascii(1) && at(2) == 0 && (bytes.size() == 3 || ascii(3)))
        e.kind = Encoding::Utf16Be;
    return e;
}

std::string Decode(std::string_view bytes, const Encoding& e) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // A trailing odd byte is no character and is dropped.
    for (size_t i = e.byteOrderMark ? 2 : 0; i + 1 < bytes.size(); i += 2) {
        const auto lo =
            static_cast<unsigned char>(bytes[i + (e.kind == Encoding::Utf16Le ? 0 : 1)]);
        const auto hi =
            static_cast<unsigned char>(bytes[i + (e.kind == Encoding::Utf16Le ? 1 : 0)]);
        units.push_back(static_cast<char16_t>(lo | hi << 8));
    }
    // The converter takes zero-terminated texts; a zero inside the file
    // stays a zero byte of the UTF-8 text.
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t zero = units.find(u'\0', start);
        out += Utf16ToUtf8(units.substr(start, zero - start).c_str());
        if (zero == std::u16string::npos)
            break;
        out += '\0';
        start = zero + 1;
    }
    return out;
}

std::string Encode(const std::string& utf8, const Encoding& e) {
    const std::u16string units = Utf8ToUtf16(utf8);
    std::string out;
    out.reserve(2 * units.size() + 2);
    const bool le = e.kind == Encoding::Utf16Le;
    auto put = [&](char16_t u) {
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        out += le ? lo : hi;
        out += le ? hi : lo;
    };
    if (e.byteOrderMark)
        put(u'\uFEFF');
    for (const char16_t u : units)
        put(u);
    return out;
}

} // namespace

ReadStatus ReadText(const std::string& path, std::string& utf8, Encoding& encoding,
                    bool followLink) {
    std::string bytes;
    const ReadStatus status = ReadAll(path, bytes, followLink);
    encoding = Detect(bytes);
    if (encoding.kind == Encoding::Utf8) {
        utf8 = std::move(bytes);
        return status;
    }
    utf8 = Decode(bytes, encoding);
    if ((bytes.size() - (encoding.byteOrderMark ? 2 : 0)) % 2 != 0)
        Report(path, "ends in half a UTF-16 character; the last byte is not read");
    // An 8-bit text behind a UTF-16 mark decodes into one line of
    // unrelated characters: its line breaks are bytes, no UTF-16 unit.
    if (utf8.find('\n') == std::string::npos && bytes.find('\n') != std::string::npos)
        Report(path, "is marked as UTF-16 but holds 8-bit text; it reads as one line of "
                     "no setting");
    return status;
}

bool ReplaceText(const std::string& path, const std::string& utf8, const Encoding& encoding,
                 bool followLink) {
    if (encoding.kind == Encoding::Utf8)
        return ReplaceAtomically(path, utf8, followLink);
    return ReplaceAtomically(path, Encode(utf8, encoding), followLink);
}

FileLock::FileLock(const std::string& lockPath, unsigned timeoutMs) {
    // Non-blocking for the same reason as the reads: a FIFO in the lock's
    // place must not hang the writer.
    // flock needs no write access: opened read-only, the lock file can stay
    // writable by its owner only and another user's process still takes the
    // same lock (a world-writable file could be replaced or filled by anyone).
    // Nor is a link in its place followed: created as root in a directory
    // another user may write (the shared state directory), it would make
    // a file wherever the link points.
    m_fd = open(lockPath.c_str(),
                O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_locked = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = errno;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0)
        close(m_fd); // also drops the lock
}

std::string_view Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

} // namespace platform::textfile
