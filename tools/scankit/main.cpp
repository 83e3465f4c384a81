// scankit: the command-line front end.
#include "scankit/sc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Usage() {
    std::puts("usage: scankit [--simulate <scenario>] <command>\n"
              "commands:\n"
              "  probe    open the scanner and report its chip type");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    int arg = 1;
    if (std::strcmp(argv[arg], "--simulate") == 0) {
        if (arg + 1 >= argc) {
            Usage();
            return 2;
        }
        // The still-image service lists one simulated scanner for this
        // scenario, as the SCANKIT_SIMULATOR setting does.
        setenv("SCANKIT_SIMULATOR", argv[arg + 1], 1);
        arg += 2;
    }
    if (arg >= argc) {
        Usage();
        return 2;
    }
    const char* command = argv[arg];
    if (std::strcmp(command, "probe") == 0) {
        if (!SC_Open()) {
            std::fprintf(stderr, "scankit: no scanner was found.\n");
            return 1;
        }
        uint8_t chip = 0;
        if (!SC_RegIn(0x69, &chip)) {
            std::fprintf(stderr, "scankit: the scanner did not answer.\n");
            return 1;
        }
        std::printf("scanner chip type %u\n", chip);
        SC_Close();
        return 0;
    }
    Usage();
    return 2;
}
