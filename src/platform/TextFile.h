// Internal helpers of the platform layer for the small text files it keeps
// (registry, INI files): whole-file reads with a size cap, UTF-16 files read
// and written back in their own encoding, atomic replacement, an
// inter-process file lock, and ASCII case-insensitive comparison. Only
// ReplaceAtomically(With) is exported: the driver keeps its own files (the
// gamma file, the black reference) the same way.
#pragma once

#include "platform/AsciiCase.h"
#include "platform/Export.h"
#include "platform/File.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::textfile {

// Settings files are small; anything larger than this is not one of ours
// and is refused rather than read into memory.
constexpr size_t kMaxFileBytes = 16u << 20;

enum class ReadStatus { Ok, Missing, Error };

// Malformed lines of a settings file are told on standard error, one line
// each: "scankit: settings file <path> line <n> <what>" (the readers skip
// or tolerate them, so the user has to hear why a setting is not taken).
// A line is told once however often the file is read, and each file tells
// at most kMaxLineReports lines per process and then that it has more, so
// a large damaged file cannot flood the log. `line` counts from 1.
constexpr size_t kMaxLineReports = 10;
void ReportLine(const std::string& path, size_t line, std::string_view what);

// A settings file that is ignored or cannot be written, told once per
// process on standard error: "scankit: settings file <path> <what>".
void ReportFile(const std::string& path, const std::string& what);

// True the first time this process sees `content` as the file `path`
// (by a hash of it; a change makes it new again). The readers diagnose a
// file only then: the driver reads the same settings hundreds of times.
bool FirstSighting(const std::string& path, std::string_view content);

// Lines longer than this are no settings any writer of ours makes.
constexpr size_t kMaxLineBytes = 4096;

// What is wrong with a settings line whatever its syntax: longer than
// kMaxLineBytes, a zero byte (a reader's C string would end there), bytes
// that are not UTF-8. Null when none of these.
const char* LineFault(std::string_view line);

// Reads the whole file into `out`. Missing: no such file (out is empty).
// Error: unreadable, not a regular file, or larger than kMaxFileBytes (the
// last two are logged). Never blocks on a FIFO or a device: those are
// refused before anything is read.
// followLink false (a file in a state directory others may write to): a
// symbolic link, a second name of another file or a file another user
// (not root) owns in its place reads as Missing, so what it holds is never
// read as ours.
ReadStatus ReadAll(const std::string& path, std::string& out, bool followLink = true);

// Replaces the file's contents atomically: writes a temporary file in the
// same directory, flushes it to disk and renames it over the old one. An
// existing file keeps its permission bits, and the temporary file has them
// from its creation on; a symbolic link is followed, so the link stays and
// its target is replaced. Temporary files that writers killed before their
// rename left behind are removed. Content larger than kMaxFileBytes is
// refused (and logged): it could not be read back. False (and the old file
// untouched) on any failure.
// followLink as for ReplaceAtomicallyWith.
SCANPLATFORM_API bool ReplaceAtomically(const std::string& path, const std::string& content,
                                        bool followLink = true);
// The same for content a writer makes: `write` fills the temporary file
// (positioned at its start) and returns false when it could not. With
// `followLink` false (files in a state directory others may write to), a
// symbolic link of that name is replaced itself, its target untouched, and
// any other kind of file that is not a regular one is refused; an existing
// file's set-user-ID, set-group-ID and sticky bits are not kept.
SCANPLATFORM_API bool ReplaceAtomicallyWith(const std::string& path,
                                            const std::function<bool(File&)>& write,
                                            bool followLink = true);

// The encoding a settings file came in. Windows tools write UTF-16 (the
// registry editor's "Version 5.00" exports, INI files saved as "Unicode"),
// with or without a byte-order mark.
struct Encoding {
    enum Kind { Utf8, Utf16Le, Utf16Be } kind = Utf8;
    bool byteOrderMark = false; // UTF-16 only; a UTF-8 mark stays in the text
};

// ReadAll, with a UTF-16 file decoded to UTF-8 (its byte-order mark
// removed); `encoding` tells how to write the text back. A UTF-16 file
// with an odd byte count, or whose lines are broken by 8-bit line breaks
// only (8-bit text behind a UTF-16 mark), is told (ReportLine's log).
ReadStatus ReadText(const std::string& path, std::string& utf8, Encoding& encoding,
                    bool followLink = true);
// ReplaceAtomically, with the UTF-8 text encoded as `encoding` says.
bool ReplaceText(const std::string& path, const std::string& utf8, const Encoding& encoding,
                 bool followLink = true);

// An exclusive flock on a lock file, held for the life of the object.
// Waiting is bounded in real time so a stuck holder cannot hang a writer.
class FileLock {
public:
    explicit FileLock(const std::string& lockPath, unsigned timeoutMs = 10000);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return m_locked; }
    // Why the lock was not taken: the open's errno, or 0 when the time ran
    // out with another holder.
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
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
