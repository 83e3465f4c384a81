// The gamma-file reader on arbitrary bytes: it must never crash, read out
// of bounds or hang, whatever the file holds.
#include "chipdrv/GammaFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The stream as the driver reads a file.
    if (size > 0) {
        std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (f) {
            static chipdrv::GammaTables tables;
            chipdrv::ParseGammaStream(f, tables);
            std::fclose(f);
        }
    }
    // One line on its own, as a terminated text.
    const std::string line(reinterpret_cast<const char*>(data), size);
    uint32_t index = 0;
    uint8_t r = 0, g = 0, b = 0;
    if (chipdrv::ParseGammaLine(line.c_str(), index, r, g, b) && index >= chipdrv::kGammaEntries)
        __builtin_trap();
    return 0;
}
