// Runs the built scankit binary as a user would: in a directory of its
// own (its working directory, where it writes), with a private registry
// and system directory, capturing its exit status, standard output and
// standard error.
#pragma once

#include "support/Command.h"
#include "support/TempDir.h"

#include <dirent.h>
#include <string>
#include <vector>

namespace tooltest {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class ToolRun {
public:
    // The directory the tool runs in.
    const std::string& Dir() const { return m_work.Path(); }
    std::string File(const std::string& name) const { return m_work.File(name); }

    // Standard output goes to stdoutTo when given (a file the test reads
    // as an image), else it is captured as text.
    Result Run(const std::vector<std::string>& args, const std::string& stdoutTo = "") const {
        std::string cmd = m_prefix + "cd " + testsupport::ShellQuote(Dir()) + " && " + Env() + " " +
                          m_wrapper + testsupport::ShellQuote(SCANKIT_TOOL);
        for (const std::string& a : args)
            cmd += " " + testsupport::ShellQuote(a);
        const std::string out = stdoutTo.empty() ? m_state.File("out") : stdoutTo;
        cmd += " >" + testsupport::ShellQuote(out) + " 2>" +
               testsupport::ShellQuote(m_state.File("err")) + " </dev/null";
        Result r;
        r.status = testsupport::RunCommand(cmd);
        r.out = testsupport::ReadText(out);
        r.err = testsupport::ReadText(m_state.File("err"));
        return r;
    }

    // The environment of every run: private settings, no simulator unless
    // asked for.
    std::string Env() const {
        return "env -u SCANKIT_SIMULATOR -u SCANKIT_DEVICE TMPDIR=" +
               testsupport::ShellQuote(m_state.Path()) +
               " SCANKIT_REGISTRY=" + testsupport::ShellQuote(m_state.File("registry.reg")) +
               " SCANKIT_SYSTEM_DIR=" + testsupport::ShellQuote(m_state.Path());
    }

    // Shell commands run before each run, in the same shell (limits,
    // ignored signals), ending in "; ".
    void SetShellPrefix(const std::string& prefix) { m_prefix = prefix; }

    // Ends each run after `seconds` (SIGKILL), for a run that could hang.
    void SetTimeLimit(int seconds) {
        m_wrapper = "timeout -s KILL " + std::to_string(seconds) + " ";
    }

    // The state directory of every run (SCANKIT_SYSTEM_DIR).
    const std::string& StateDir() const { return m_state.Path(); }

    // The registry file of every run.
    std::string RegistryFile() const { return m_state.File("registry.reg"); }

    // Entries of the directory TMPDIR names for the tool.
    std::vector<std::string> TempFiles() const { return Entries(m_state.Path()); }

    // Every entry of the working directory, hidden ones included.
    std::vector<std::string> Files() const { return Entries(Dir()); }

private:
    static std::vector<std::string> Entries(const std::string& dir) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }

    testsupport::TempDir m_work;
    testsupport::TempDir m_state;
    std::string m_prefix;
    std::string m_wrapper;
};

// Stages the build tree's install in prefix (each file at its path from /
// below it, as "DESTDIR=prefix cmake --install --prefix /" puts it); empty
// on success, else what it said.
inline std::string InstallInto(const std::string& prefix) {
    std::string out;
    // Staged, not installed: the udev and systemd directories are absolute
    // paths (/etc/... for a /usr/local build), which --prefix does not move,
    // so a plain install run as root wrote into this machine's /etc. Under
    // DESTDIR with an empty prefix every file, absolute or not, lands below
    // the test's directory at the path it would have from /.
    if (testsupport::RunCommand("DESTDIR=" + testsupport::ShellQuote(prefix) + " cmake --install " +
                                    testsupport::ShellQuote(SCANKIT_BUILD_DIR) + " --prefix / 2>&1",
                                &out) != 0)
        return out.empty() ? "cmake --install failed" : out;
    return "";
}

// The arguments as one line, for a test's trace.
inline std::string CommandLine(const std::vector<std::string>& args) {
    std::string line = "scankit";
    for (const std::string& a : args)
        line += " " + a;
    return line;
}

// One line "scankit: <sentence>.\n" and nothing else.
inline bool IsOneSentence(const std::string& err) {
    return err.rfind("scankit: ", 0) == 0 && err.size() > 11 && err.back() == '\n' &&
           err[err.size() - 2] == '.' && err.find('\n') == err.size() - 1;
}

} // namespace tooltest
