// Running outside programs from a test: a shell command's exit status and
// standard output, and the readers that are not ours.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace testsupport {

// Runs cmd with /bin/sh; its standard output into *out (if given). The exit
// status, or -1 when it did not exit normally.
inline int RunCommand(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The system's Python when it has Pillow, else any python3 on PATH with
// it; empty when neither has. The system's comes first: Debian's
// python3-pil installs for it, while a python3 earlier on PATH may be
// another installation.
inline std::string PythonWithPillow() {
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        if (RunCommand(std::string(py) + " -c 'import PIL' >/dev/null 2>&1") == 0)
            return py;
    }
    return "";
}

// Quotes a word for /bin/sh.
inline std::string ShellQuote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace testsupport
