// A small seekable binary file: the byte stream the bitmap file operations
// work on. Unbuffered: every Read and Write goes to the file at once, so a
// bitmap written in blocks through it reaches the disk in those blocks.
#pragma once

#include "platform/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace platform {

// A regular file with one name, owned by this process's user or by root:
// the only kind of file the driver reads from its state directory.
SCANPLATFORM_API bool IsOwnStateFile(const struct stat& st);

class SCANPLATFORM_API File {
public:
    enum class Mode {
        Read,      // existing file, read only
        ReadWrite, // existing file, read and write
        Create,    // created or truncated, read and write
        // As Create, or opened to append, but only a regular file with no
        // other name: never through a symbolic or hard link, never a FIFO
        // or device. For the files the driver writes into its state
        // directory, which the scanner group may share with root.
        CreateStateFile,
        AppendStateFile,
        // Read only, and only a regular file with no other name owned by
        // this process's user or by root: what another user of a shared
        // state directory planted there (a link, a second name, a FIFO, a
        // file of theirs) is never read as the driver's own.
        ReadStateFile,
    };
    enum class Origin { Begin, Current, End };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    bool Open(const std::string& path, Mode mode);
    // Takes over an open descriptor (closed with the object), and gives it
    // back without closing it.
    static File Adopt(int fd);
    int Release();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor, still owned by the object (-1 when not open).
    int Descriptor() const { return m_fd; }

    // Current position; -1 when not open.
    int64_t GetPosition() const;
    // Moves the position; returns the new position, or -1 (position
    // unchanged) when the target would be before the start or the file is
    // not open.
    int64_t Seek(int64_t offset, Origin origin);
    // Bytes read: fewer than count only at the end of the file or on error.
    size_t Read(void* buffer, size_t count);
    // Bytes written: fewer than count only on error (disk full, ...).
    size_t Write(const void* buffer, size_t count);
    // Length in bytes; -1 when not open.
    int64_t GetLength() const;

private:
    int m_fd = -1;
};

} // namespace platform
