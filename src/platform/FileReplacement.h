// Writing a file so that it appears whole or not at all: the new content
// goes to a temporary file beside the old one, which a commit flushes to
// disk and renames over it. And what a path names when a file is to be
// written there, so that every writer treats links, devices and FIFOs
// alike.
#pragma once

#include "platform/Export.h"
#include "platform/File.h"

#include <string>
#include <sys/types.h>

namespace platform {

struct SCANPLATFORM_API OutputTarget {
    enum class Kind {
        New,          // nothing of that name: a new file
        Regular,      // a regular file, or a symbolic link to one
        Stream,       // a character device, FIFO or socket: written in place
        Directory,    // a directory (or a link to one)
        DanglingLink, // a symbolic link to nothing
        Other,        // a block device, or a path that cannot be looked up
    };
    Kind kind = Kind::Other;
    // New and Regular: the file to replace. A link's target (its real
    // path) rather than the link, so the link stays and points to the new
    // file, which is made in the target's directory.
    std::string file;
    // Regular: the existing file's permission bits, which the new file
    // keeps (never its set-ID or sticky bits).
    mode_t mode = 0;
    // Other: the look-up's errno (0 for a block device).
    int error = 0;

    static OutputTarget Of(const std::string& path);
};

class SCANPLATFORM_API FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary file for `file` in its directory: with `mode`
    // exactly when `exactMode` (an existing file's bits, which the umask
    // must not narrow), else with `mode` under the umask. Temporary files
    // that writers killed before their commit left for `file` are removed
    // first. False with Error() set when it cannot be created.
    bool Create(const std::string& file, mode_t mode, bool exactMode);
    File& Stream() { return m_file; }
    const std::string& TempPath() const { return m_temp; }
    // Flushes the temporary file to disk, closes it and renames it over
    // the file, then makes the rename durable. False, with the temporary
    // file removed, the old file untouched and Error() set, when the
    // flush, the close or the rename fails: an error the disk reports only
    // at write-back must not let a damaged file replace a good one.
    bool Commit();
    // Removes the temporary file (also done by the destructor unless
    // committed).
    void Abandon();
    int Error() const { return m_error; }

private:
    std::string m_target;
    std::string m_temp;
    File m_file;
    int m_error = 0;
};

} // namespace platform
