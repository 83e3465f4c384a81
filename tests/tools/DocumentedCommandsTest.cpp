// The command lines a new user copies from the README and the main job's
// script are accepted as written: a change of the tool's options that
// breaks them (the main job once passed the scenario as a separate word
// after the scenario became --simulate=NAME only) fails here, not in a
// user's first run. Scans are checked with -n (everything but the scan).
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using tooltest::Result;
using tooltest::ToolRun;

namespace {

// Every line of `path` that runs build/bin/scankit on one line (no
// continuation, pipe or redirection), as its arguments.
std::vector<std::vector<std::string>> ToolLines(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        const size_t at = line.find("build/bin/scankit ");
        if (at == std::string::npos || line.find_first_of("|<>\\`", at) != std::string::npos)
            continue;
        std::istringstream words(line.substr(at + std::string("build/bin/scankit").size()));
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        lines.push_back(args);
    }
    return lines;
}

} // namespace

TEST(DocumentedCommands, TheReadmeAndTheMainJobRunAsWritten) {
    size_t seen = 0;
    for (const char* file : {"/README.md", "/scripts/build-and-scan.sh"}) {
        const auto lines = ToolLines(std::string(SCANKIT_SOURCE_DIR) + file);
        EXPECT_FALSE(lines.empty()) << file;
        for (std::vector<std::string> args : lines) {
            SCOPED_TRACE(std::string(file) + ": " + tooltest::CommandLine(args));
            if (std::find(args.begin(), args.end(), "scan") != args.end())
                args.push_back("-n");
            ToolRun run;
            const Result r = run.Run(args);
            EXPECT_EQ(0, r.status) << r.err;
            ++seen;
        }
    }
    EXPECT_GE(seen, 5u);
}
