// An image file as Pillow reads it: its mode, size, resolution and pixels,
// the independent check of the files our writers and the tool make. Needs
// SCANKIT_TEST_DATA_DIR (the reader script lives there).
#pragma once

#include "support/Command.h"
#include "support/TempDir.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct PillowImage {
    std::string mode;
    uint32_t width = 0, height = 0;
    long xDpi = 0, yDpi = 0;
    std::vector<uint8_t> pixels;
};

// Reads `image` with Pillow; the pixels go through the file `raw`. False
// when Pillow is missing or cannot read the file.
inline bool ReadWithPillow(const std::string& image, const std::string& raw, PillowImage& r) {
    const std::string py = PythonWithPillow();
    std::string out;
    if (py.empty() ||
        RunCommand(py + " " + ShellQuote(SCANKIT_TEST_DATA_DIR "/imageio/read_image.py") + " " +
                       ShellQuote(image) + " " + ShellQuote(raw),
                   &out) != 0)
        return false;
    char mode[16] = {};
    if (std::sscanf(out.c_str(), "%15s %u %u %ld %ld", mode, &r.width, &r.height, &r.xDpi,
                    &r.yDpi) != 5)
        return false;
    r.mode = mode;
    const std::string bytes = ReadText(raw);
    r.pixels.assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace testsupport
