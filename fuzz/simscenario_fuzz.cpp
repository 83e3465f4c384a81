// Simulator scenario files on arbitrary contents: parsing the text and
// loading it from a file must end cleanly and agree; an accepted scenario
// holds values the simulator can model.
#include "FuzzScratch.h"
#include "sim/Scenario.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::ScratchFile("scenario.txt");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = sim::Scenario::Parse(text, fuzzsupport::ScratchDir());
    // What a file may set stays within what the simulator models.
    if (parsed &&
        ((parsed->chipType != 3 && parsed->chipType != 4) || parsed->modelId > 7 ||
         (parsed->homeSensor != 1 && parsed->homeSensor != 2) ||
         !(parsed->noise >= 0.0 && parsed->noise <= 1000.0) ||
         !(std::fabs(parsed->docOffsetX) <= 20.0 && std::fabs(parsed->docOffsetY) <= 20.0) ||
         parsed->lineSeparation < -64 || parsed->lineSeparation > 64 || parsed->document.empty()))
        std::abort();

    if (!fuzzsupport::StoreInput(path, data, size))
        return 0;
    const auto loaded = sim::Scenario::Load(path);
    // The file reader refuses what is no text (a zero byte) or too large
    // for a scenario; anything else reads as the text parses.
    const bool textLike = text.find('\0') == std::string::npos && size <= 64 * 1024;
    if (textLike && parsed.has_value() != loaded.has_value())
        std::abort();
    if (loaded && parsed && loaded->document != parsed->document)
        std::abort();
    return 0;
}
