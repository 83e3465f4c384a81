// The file names of a batch: a pattern with one page number in it, as
// "page-%d.png" or "scan%03d.tif". Only %d (with an optional zero-padded
// width) and %% are understood; the pattern is never handed to printf,
// so a file name cannot smuggle a format directive into the program.
#pragma once

#include <string>

namespace scankit_tool {

class BatchPattern {
public:
    // Throws a usage Failure when the pattern has no page number, more
    // than one, or another % directive.
    explicit BatchPattern(const std::string& pattern);

    std::string Name(int page) const;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    std::string m_before;
    std::string m_after;
    int m_width = 0; // zero-padded to this many digits
};

} // namespace scankit_tool
