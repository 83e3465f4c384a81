// The image-quality measurements on arbitrary bitmap files: every
// measurement that reads a path, at a resolution taken from the input's
// last byte, so windows and bands land inside, across and outside the
// image.
#include "FuzzScratch.h"
#include "iq/StartStop.h"
#include "scankit/iq.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::ScratchFile("iq.bmp");
    if (!fuzzsupport::StoreInput(path, data, size))
        return 0;
    const int16_t dpi = int16_t(size ? 1 + data[size - 1] % 64 : 300);
    const char* p = path.c_str();

    double res[18] = {0};
    int32_t pos[4] = {0};
    int16_t counts[4] = {0};
    res[2] = 1.0;
    IQ_CalcAbruptStreaks(dpi, p, res, pos, counts);
    IQ_CalcAbruptStreaksV(dpi, p, res, pos);

    const int32_t low[3] = {0, 20, 40}, high[3] = {255, 200, 100};
    double hi[3], lo[3];
    IQ_CalcCorrNoise(1, p, low, high, hi, lo);
    IQ_CalcCorrNoise(0, p, low, high, hi, lo);
    IQ_CalcFlareError(p, 0, dpi, hi, lo);

    IQ_ColorRegistration reg;
    IQ_MeasureColorRegistration(p, &reg);
    const IQ_Region region = {{1, 2, 3, 4}};
    IQ_CalcColorRegistration(0, p, 0, 1, &region);

    // The start/stop measurement of a scanned file (its marked copy lands
    // in the scratch directory).
    iq::StartStopGeometry g;
    g.dpi = dpi;
    g.left = 0.0;
    iq::MeasureStartStop(p, g, true, "", res);
    g.twoWindows = false;
    g.from = 0.0;
    g.to = 1.0;
    iq::MeasureStartStop(p, g, false, "", res);
    return 0;
}
