// Tone files and density input from outside: a tone file of any length and
// content, the same bytes as histogram bins and as a target density
// (including NaN and infinities), and as tone settings.
#include "FuzzScratch.h"
#include "scankit/GammaFilter.h"
#include "scankit/HistoFilter.h"
#include "scankit/ToneFilter.h"

#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string TonePath() {
    return fuzzsupport::ScratchFile("input.tone");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = TonePath();
    if (!fuzzsupport::StoreInput(path, data, size))
        return 0;
    imgtk::CToneFilter tone;
    tone.ThresholdTable(99);
    uint8_t before[256];
    tone.GetTable(before);
    platform::File file;
    if (file.Open(path, platform::File::Mode::Read)) {
        const uint32_t got = tone.Read(file);
        if (got > 256)
            std::abort();
        const uint8_t* expect = got == 256 ? data : before;
        if (std::memcmp(tone.GetTable(), expect, 256) != 0)
            std::abort();
    }

    // The same bytes as 256 doubles (bins and density), zero-padded.
    double values[256] = {};
    std::memcpy(values, data, size < sizeof values ? size : sizeof values);
    imgtk::CHistoFilter histo;
    histo.SetHistoTable(values);
    histo.HistoScaling();
    histo.HistoEqualization();
    uint8_t level = 0;
    histo.HistoAutoThreshold(&level);
    histo.HistoPreScribe(values);
    if (size >= 2)
        histo.HistoLinearize(data[0], data[1]);
    double density[256];
    const double a = values[0], b = values[1];
    imgtk::CHistogram::CalcGaussian(density, a, b);
    imgtk::CHistogram::CalsHyperbolicCubicRoot(density, a, b);
    imgtk::CHistogram::CalcHyperbolicLog(density, a, b);
    histo.HistoPreScribe(density);

    // Tone settings and table width.
    if (size >= 11) {
        int16_t s[5];
        std::memcpy(s, data, sizeof s);
        static uint8_t table[1 << imgtk::kMaxToneBits];
        imgtk::CGammaFilter::CalcTable(table, int16_t(int8_t(data[10]) % 20), s[0], s[1], s[2],
                                       s[3], s[4]);
        imgtk::CGammaFilter gamma(s[0], s[1], s[2], s[3], s[4]);
        tone.Append(gamma);
    }
    return 0;
}
