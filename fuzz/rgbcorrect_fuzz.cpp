// RGB correction files from outside: any bytes as the model's ".dat" file.
// A file the reader refuses must leave the correction exactly as it was,
// and whatever it accepts must correct pixels without overflow.
#include "FuzzScratch.h"
#include "pipeline/RGBCorrect.h"
#include "scankit/Dib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::ScratchFile("model.dat");
    if (!fuzzsupport::StoreInput(path, data, size))
        return 0;
    pipeline::CRGBCorrect c;
    const pipeline::CRGBCorrect before = c;
    if (!c.Load(path)) {
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < pipeline::CRGBCorrect::kTableSize; ++i)
                if (c.InputTable(t, i) != before.InputTable(t, i))
                    std::abort();
        for (int k = 0; k < pipeline::CRGBCorrect::kCoefficients; ++k)
            if (c.Coefficient(k) != before.Coefficient(k))
                std::abort();
        if (!c.IsIdentity())
            std::abort();
    }
    // The same bytes as gamma and highlight of the curve.
    double gh[2] = {1.0, 1.0};
    std::memcpy(gh, data, size < sizeof gh ? size : sizeof gh);
    c.MakeOutputCurve(gh[0], gh[1]);

    imgtk::CDib dib;
    if (!dib.NewPixelBmp(24, 2, 86, 300, 300))
        return 0;
    c.Reset(&dib);
    uint8_t lines[2 * 260];
    for (size_t i = 0; i < sizeof lines; ++i)
        lines[i] = size ? data[i % size] : uint8_t(i);
    c.Apply(lines, 2);
    return 0;
}
