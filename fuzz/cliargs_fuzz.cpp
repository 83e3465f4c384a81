// The scan command's options as the scankit tool parses and checks them,
// on arbitrary argument lists (the input split at NUL bytes): parsing and
// checking may refuse with a usage error, never crash, and what they
// accept is within the documented ranges. The command line around it (the
// commands, -d, --simulate) is the clidispatch target's.
#include "Failure.h"
#include "ScanArgs.h"

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace scankit_tool;

namespace {

void CheckAccepted(const ScanSettings& s) {
    if (s.resolution && (*s.resolution < 1 || *s.resolution > 32767))
        std::abort();
    if (s.depth < 8 || s.depth > 16 || s.threshold < 0 || s.threshold > 255)
        std::abort();
    if (s.batchCount && *s.batchCount < 1)
        std::abort();
    for (const auto* mm : {&s.leftMm, &s.topMm, &s.widthMm, &s.heightMm})
        if (*mm && !(**mm == **mm)) // NaN
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string token;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(token);
            token.clear();
        } else {
            token += static_cast<char>(data[i]);
        }
    }
    if (!token.empty())
        args.push_back(token);
    CLI::App app("fuzz");
    ScanArgs scan;
    auto* cmd = app.add_subcommand("scan");
    AddScanArgs(*cmd, scan,
                kArgArea | kArgImage | kArgTone | kArgOutput | kArgBatch | kArgCalibration);
    args.insert(args.begin(), "scan");
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
        const ScanSettings s = CheckScanArgs(scan, "scan");
        CheckAccepted(s);
        for (const std::string& out : scan.outputs)
            (void)OutputFormat(s, out);
    } catch (const CLI::ParseError&) {
    } catch (const Failure& f) {
        if (std::string(f.what()).empty())
            std::abort(); // a refusal names its cause
    }
    return 0;
}
