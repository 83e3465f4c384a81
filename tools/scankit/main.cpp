// scankit: the command-line front end. Scans on the simulated or a real
// scanner into PNG, TIFF, PDF, PNM or BMP files, previews, calibrates,
// runs the image-quality measurements and watches the buttons. Every
// failure is one sentence on standard error and exit status 1 (usage),
// 2 (device) or 3 (file); an interruption exits 130.
#include "RunTool.h"

#include <iostream>

int main(int argc, char** argv) {
    return scankit_tool::RunTool(argc, argv, std::cout, std::cerr);
}
