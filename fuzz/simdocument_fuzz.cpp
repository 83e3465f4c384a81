// The simulator's document reader (the bitmap a scenario lays on the glass)
// on arbitrary file contents: reading from memory and from a file must end
// cleanly and agree, and an accepted image must be as large as it says.
#include "FuzzScratch.h"
#include "sim/BmpImage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::ScratchFile("document.bmp");
    const auto parsed = sim::BmpImage::Parse(data, size);
    if (parsed) {
        const int w = parsed->Width();
        const int h = parsed->Height();
        if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > sim::BmpImage::kMaxPixels ||
            !(parsed->XDpi() > 0) || !(parsed->YDpi() > 0))
            std::abort();
        // The first and the last byte of the image are there.
        volatile uint8_t sink = parsed->Row(0)[0];
        sink = sink + parsed->Row(h - 1)[3 * size_t(w) - 1];
        (void)sink;
    }
    if (size == 0 || !fuzzsupport::StoreInput(path, data, size))
        return 0;
    const auto loaded = sim::BmpImage::Load(path);
    if (loaded.has_value() != parsed.has_value())
        std::abort();
    if (loaded && (loaded->Width() != parsed->Width() || loaded->Height() != parsed->Height()))
        std::abort();
    return 0;
}
