// Chart references from outside: any bytes as the CGATS file of
// "calibrate --colour". A file the reader takes must describe a chart it
// can be measured on: patches with finite colours and rectangles on the
// chart; one it refuses leaves nothing behind and names a line of the file.
#include "pipeline/ColourReference.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pipeline::ColourReference r;
    const bool ok = r.Parse(reinterpret_cast<const char*>(data), size);
    if (!ok) {
        if (!r.Patches().empty() || r.Error().empty() || r.ErrorLine() < 0)
            std::abort();
        size_t lines = 1;
        for (size_t i = 0; i < size; ++i)
            lines += data[i] == '\n';
        if (size_t(r.ErrorLine()) > lines)
            std::abort();
        return 0;
    }
    if (r.Patches().empty() || !(r.ChartWidth() > 0) || !(r.ChartHeight() > 0))
        std::abort();
    for (const pipeline::ColourPatch& p : r.Patches()) {
        for (double v : {p.linear[0], p.linear[1], p.linear[2], p.lab.L, p.lab.a, p.lab.b})
            if (!std::isfinite(v))
                std::abort();
        if (!(p.width > 0 && p.height > 0 && p.left >= -1e-6 && p.top >= -1e-6 &&
              p.left + p.width <= r.ChartWidth() + 1e-6 &&
              p.top + p.height <= r.ChartHeight() + 1e-6) ||
            p.id.empty())
            std::abort();
    }
    return 0;
}
