// Where the tool writes an image. A regular file appears whole or not at
// all: lines go to a hidden temporary file beside it, which Commit()
// renames over it, keeping an existing file's permission bits; a failure,
// an interruption or an exception removes the temporary file, so a failed
// scan never leaves a partial image (nor replaces an existing file). A
// symbolic link to a regular file has its target replaced that way (in
// the target's directory; the link stays). A character device, a FIFO or
// a socket, like "-" (standard output), is a stream: written directly,
// never replaced. Anything else (a directory, a link to nothing, a block
// device) is refused.
#pragma once

#include "platform/FileReplacement.h"

#include <cstdio>
#include <string>

namespace scankit_tool {

class OutputFile {
public:
    // Throws a file Failure when the file cannot be created (a missing
    // directory, no permission, a directory of that name, ...).
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks, without creating anything, that path could be written;
    // throws the same Failure the constructor would. Returns true when the
    // path is a stream (standard output, a device, a FIFO), where a
    // format that must seek cannot go.
    static bool CheckWritable(const std::string& path);

    FILE* Stream() const { return m_file; }
    bool IsStream() const { return m_stream; }
    const std::string& Path() const { return m_path; }
    // Closes and renames into place; throws a file Failure.
    void Commit();

private:
    void OpenStream(const std::string& path);
    void Discard();

    std::string m_path;
    std::string m_kept; // what a failed commit leaves, for its sentence
    platform::FileReplacement m_replacement;
    FILE* m_file = nullptr;
    bool m_stream = false;
    bool m_stdout = false;
    bool m_committed = false;
};

} // namespace scankit_tool
