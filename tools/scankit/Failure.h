// How scankit fails: one sentence for the user and the exit status that
// tells scripts what kind of failure it was.
#pragma once

#include <stdexcept>
#include <string>

namespace scankit_tool {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,  // the command line asks for something impossible
    kExitDevice = 2, // the scanner is missing, busy or failed
    kExitFile = 3,   // a file could not be read or written
    // Ended by Ctrl-C (or SIGTERM/SIGHUP): 128 + SIGINT, what a shell
    // reports for a program that a Ctrl-C ended, so scripts tell an
    // interruption from a failure.
    kExitInterrupted = 130,
};

// Thrown where the cause is known, caught once in main, which prints
// "scankit: <sentence>" and exits with the code. The sentence names the
// cause and what to do, starts in lower case and has no final full stop.
class Failure : public std::runtime_error {
public:
    Failure(ExitCode code, const std::string& sentence)
        : std::runtime_error(sentence), m_code(code) {}
    ExitCode Code() const { return m_code; }

private:
    ExitCode m_code;
};

inline Failure UsageError(const std::string& sentence) {
    return Failure(kExitUsage, sentence);
}
inline Failure DeviceError(const std::string& sentence) {
    return Failure(kExitDevice, sentence);
}
inline Failure FileError(const std::string& sentence) {
    return Failure(kExitFile, sentence);
}

} // namespace scankit_tool
