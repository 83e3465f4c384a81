// Internal helpers of the platform layer for the small text files it keeps
// (registry, INI files): whole-file reads with a size cap, atomic
// replacement, an inter-process file lock, and ASCII case-insensitive
// comparison. Not exported.
#pragma once

#include "platform/AsciiCase.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::textfile {

// Settings files are small; anything larger than this is not one of ours
// and is refused rather than read into memory.
constexpr size_t kMaxFileBytes = 16u << 20;

enum class ReadStatus { Ok, Missing, Error };

// Reads the whole file into `out`. Missing: no such file (out is empty).
// Error: unreadable, not a regular file, or larger than kMaxFileBytes.
ReadStatus ReadAll(const std::string& path, std::string& out);

// Replaces the file's contents atomically: writes a temporary file in the
// same directory, flushes it to disk and renames it over the old one. An
// existing file keeps its permission bits; a symbolic link is followed, so
// the link stays and its target is replaced. False (and the old file
// untouched) on any failure.
bool ReplaceAtomically(const std::string& path, const std::string& content);

// An exclusive flock on a lock file, held for the life of the object.
// Waiting is bounded in real time so a stuck holder cannot hang a writer.
class FileLock {
public:
    explicit FileLock(const std::string& lockPath, unsigned timeoutMs = 10000);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

using platform::EqualsNoCase;
using platform::LowerAscii;
using platform::StartsWithNoCase;

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
std::string_view Trim(std::string_view s);

} // namespace platform::textfile
