// The scankit command line as a function: the options, the choice of the
// scanner and the dispatch to a command. main() runs it with the tool's
// commands; a caller may give others (the fuzz target replaces the ones
// that scan or wait, so that any argument list runs in a moment).
#pragma once

#include "Commands.h"
#include "ScanArgs.h"

#include <iosfwd>
#include <string>

namespace scankit_tool {

struct ToolCommands {
    int (*list)(const ListOptions& options);
    int (*info)(bool json);
    int (*allOptions)();
    int (*scan)(const ScanArgs& args);
    int (*preview)(const ScanArgs& args);
    int (*calibrate)(const ScanArgs& args);
    int (*measure)(const std::string& what, const ScanArgs& args);
    int (*buttons)(const std::string& count, const std::string& timeout);
    // Runs once the command line is accepted, before the command.
    void (*prepare)();
    int (*enableButtons)();
    int (*serve)(const ServeArgs& args);
};

// The tool's own commands (Commands.h) and its interrupt handlers.
ToolCommands DefaultCommands();

// Help and the version go to `out`, the failure sentence
// ("scankit: <sentence>.") to `err`; the commands print their own results
// on standard output and their progress on standard error. Returns the
// exit status (Failure.h).
int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const ToolCommands& commands = DefaultCommands());

} // namespace scankit_tool
