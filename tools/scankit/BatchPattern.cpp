/*
 * Parses a batch pattern once, in the constructor, into the text before the page number, the text
 * after it and a padding width, so that Name only has to join the pieces and cannot fail on a bad
 * pattern.
 */
#include "BatchPattern.h"

#include "Failure.h"
#include "NumberArg.h"
#include "Quoted.h"

namespace scankit_tool {

BatchPattern::BatchPattern(const std::string& pattern) : m_text(pattern) {
    bool found = false;
    std::string* part = &m_before;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *part += pattern[i];
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            *part += '%';
            i = j;
            continue;
        }
        int width = 0;
        const bool zero = j < pattern.size() && pattern[j] == '0';
        // The bound on width ends the loop before a long run of digits can overflow the int;
        // whatever it leaves is refused below. "%03d" gives 3, "%3d" is refused for lacking the
        // zero, "%012d" for exceeding 9.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || pattern[j] != 'd' || (width && !zero) || width > 9)
            throw UsageError("the batch pattern " + Quoted(pattern) +
                             " may hold only %d (or %0Nd, N up to 9) and %%");
        if (found)
            throw UsageError("the batch pattern " + Quoted(pattern) +
                             " holds more than one page number (%d)");
        found = true;
        m_width = width;
        part = &m_after;
        i = j;
    }
    if (!found)
        throw UsageError("the batch pattern " + Quoted(pattern) +
                         " needs a page number, as in \"page-%d.png\"");
}

// The width is a minimum: with 3, page 7 becomes "007" and page 1234 stays whole.
std::string BatchPattern::Name(int page) const {
    std::string number = std::to_string(page);
    if (number.size() < size_t(m_width))
        number.insert(0, size_t(m_width) - number.size(), '0');
    return m_before + number + m_after;
}

} // namespace scankit_tool
