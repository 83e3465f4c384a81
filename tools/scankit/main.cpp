// scankit: the command-line front end.
//
// Commands grow with the library: today it finds the scanner, connects and
// reports what it is. Every failure is one clear sentence on standard error
// and a non-zero exit status.
#include "scankit/sh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// How long to wait for another program that is using the scanner.
constexpr uint32_t kPortTimeoutMs = 5000;

void Usage(FILE* out) {
    std::fputs("usage: scankit [--simulate <scenario>] <command>\n"
               "\n"
               "options:\n"
               "  --simulate <scenario>  add a simulated scanner (\"lm9831\", \"lm9832\" or a\n"
               "                         scenario file)\n"
               "commands:\n"
               "  info    connect to the scanner and describe it\n"
               "  help    show this text\n",
               out);
}

int Info() {
    void* port = SH_GetScanPort(kPortTimeoutMs);
    if (!port) {
        if (SH_GetErrCode() == 7)
            std::fputs("scankit: the scanner's carriage did not return home.\n", stderr);
        else
            std::fputs("scankit: no scanner could be connected (none found, or another "
                       "program is using it).\n",
                       stderr);
        return 1;
    }
    const char* model = SH_GetInitKey();
    const char* settings = SH_GetInitFname();
    std::printf("scanner:   %s (model id %d)\n", model ? model : "?", SH_GetModelID());
    std::printf("settings:  %s\n", settings ? settings : "?");
    std::printf("lamp:      %s\n", SH_IsScannerHot() ? "warm" : "cold");
    SH_ReleaseScanPort(port);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--simulate") == 0) {
        if (arg + 1 >= argc) {
            std::fputs("scankit: --simulate needs a scenario name or file.\n", stderr);
            return 2;
        }
        // The still-image service lists one simulated scanner for this
        // scenario, as the SCANKIT_SIMULATOR setting does.
        setenv("SCANKIT_SIMULATOR", argv[arg + 1], 1);
        arg += 2;
    }
    if (arg >= argc) {
        Usage(stderr);
        return 2;
    }
    const std::string command = argv[arg];
    if (command == "info")
        return Info();
    if (command == "help" || command == "--help") {
        Usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "scankit: unknown command \"%s\" (try \"scankit help\").\n",
                 command.c_str());
    return 2;
}
