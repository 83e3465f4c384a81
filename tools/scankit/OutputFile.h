// An output file that appears whole or not at all: lines go to a hidden
// temporary file beside the target, which Commit() renames over the
// target. A failure, an interruption or an exception removes it, so a
// failed scan never leaves a partial image (nor replaces an existing
// file). "-" is standard output, written directly.
#pragma once

#include <cstdio>
#include <string>

namespace scankit_tool {

class OutputFile {
public:
    // Throws a file Failure when the file cannot be created (a missing
    // directory, no permission, a directory of that name).
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks, without creating anything, that path could be written;
    // throws the same Failure the constructor would.
    static void CheckWritable(const std::string& path);

    FILE* Stream() const { return m_file; }
    bool IsStdout() const { return m_stdout; }
    bool IsSeekable() const;
    const std::string& Path() const { return m_path; }
    // Closes and renames into place; throws a file Failure.
    void Commit();

private:
    void Discard();

    std::string m_path;
    std::string m_temp;
    FILE* m_file = nullptr;
    bool m_stdout = false;
    bool m_committed = false;
};

} // namespace scankit_tool
