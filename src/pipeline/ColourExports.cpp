// SS_CalibrateColour: the colour characterisation of the connected
// scanner as one export, for the tool and any front end.
#include "pipeline/ColourCharacterisation.h"
#include "pipeline/ScanPipeline.h"
#include "platform/Number.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Cuts the text to N - 1 bytes if it is longer and still ends it with a zero, N being deduced from
// the result's array, so a long message or path cannot run over its field.
template <size_t N> void Put(char (&out)[N], const std::string& text) {
    std::snprintf(out, N, "%s", text.c_str());
}

std::string Figures(double mean, double worst, const std::string& patch) {
    return "CIEDE2000 mean " + platform::FormatFixed(mean, 2) + ", worst " +
           platform::FormatFixed(worst, 2) + " (patch " + patch + ")";
}

} // namespace

extern "C" int32_t SS_CalibrateColour(const char* reference, int16_t source,
                                      SSColourResult* result) {
    if (result == nullptr)
        return 0;
    // Zeroed first, so on a failure the fields whose step was not reached read 0 or empty.
    std::memset(result, 0, sizeof *result);
    // Fills in the fault and hands back the 0 that the export returns. What earlier steps stored
    // stays: after a failed scan the caller still has the patch count and the dpi.
    auto fail = [&](int32_t fault, const std::string& what, int32_t line = 0) {
        result->fault = fault;
        result->errorLine = line;
        Put(result->error, what);
        return 0;
    };
    if (reference == nullptr || *reference == '\0')
        return fail(SS_COLOUR_REFERENCE, "no reference file was given");
    pipeline::ColourReference ref;
    if (!ref.Read(reference))
        return fail(SS_COLOUR_REFERENCE, ref.Error(), ref.ErrorLine());
    result->patches = static_cast<int32_t>(ref.Patches().size());

    pipeline::ColourCharacterisation cc;
    const int dpi = pipeline::ColourCharacterisation::kDefaultDpi;
    result->dpi = dpi;
    pipeline::ScanImage glass;
    if (!cc.ScanGlass(dpi, source, glass))
        return fail(SS_COLOUR_DEVICE, cc.Error());
    if (!cc.Characterise(glass, ref))
        return fail(SS_COLOUR_CHART, cc.Error());
    // Copied before Install, so a correction that cannot be installed still reports its
    // differences before and after.
    result->meanBefore = cc.Before().mean;
    result->worstBefore = cc.Before().worst;
    result->meanAfter = cc.After().mean;
    result->worstAfter = cc.After().worst;
    Put(result->worstBeforePatch, cc.Before().worstPatch);
    Put(result->worstAfterPatch, cc.After().worstPatch);

    const std::string path(reference);
    // The note names the file without its folders: "charts/a.txt" gives "a.txt", and a path with
    // no slash is kept whole.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const char* key = SH_GetInitKey();
    const std::string note =
        "The colour correction of the " + std::string(key && *key ? key : "scanner") +
        ", made by \"scankit calibrate --colour\" from " + std::to_string(result->patches) +
        " patches of the chart of " + name + " scanned at " + std::to_string(dpi) +
        " dpi: per-channel input curves and a 3 x 3 matrix in linear light, least squares in "
        "CIELAB.\nOn that chart, before: " +
        Figures(cc.Before().mean, cc.Before().worst, cc.Before().worstPatch) +
        "; after: " + Figures(cc.After().mean, cc.After().worst, cc.After().worstPatch) + ".";
    // Comes last, since it needs the finished note; a fault other than Device is reported as one
    // of the file.
    if (!cc.Install(note))
        return fail(cc.GetFault() == pipeline::ColourCharacterisation::Fault::Device
                        ? SS_COLOUR_DEVICE
                        : SS_COLOUR_FILE,
                    cc.Error());
    Put(result->path, pipeline::CScanPipeline::CorrectionPath(key));
    return 1;
}
