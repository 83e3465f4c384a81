// The progress of a scan on standard error: a bar redrawn in place when
// standard error is a terminal, else one "Progress: N%" line per whole
// percent (for logs and for programs that read the percentages), with no
// control character besides the line end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace scankit_tool {

class Progress {
public:
    // Draws nothing unless enabled. A bar only when out is a terminal.
    Progress(bool enabled, FILE* out, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(uint64_t done, uint64_t total);
    // Ends the bar's line (100 % or where it stopped).
    void Finish();

private:
    bool m_enabled;
    bool m_terminal;
    FILE* m_out;
    std::string m_label;
    int m_last = -1;
    bool m_open = false;
};

} // namespace scankit_tool
