// calibrate: calibrates now and keeps the result for later scans: the
// hardware calibration entry and, where the model asks for it, the
// software black-level reference that the next connection loads.
// calibrate --colour: characterises the scanner's colours from a reference
// chart lying on the glass and switches the fitted RGB correction on.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "NumberArg.h"
#include "PageScan.h"
#include "pipeline/ColourCharacterisation.h"
#include "platform/Number.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <cstdio>

namespace scankit_tool {

namespace {

// Where a failure leaves the colours, for every sentence that says the
// characterisation did not happen.
constexpr const char* kKept = "; the colour correction in use is kept";

std::string Figures(const pipeline::DeltaE& d) {
    return "CIEDE2000 mean " + platform::FormatFixed(d.mean, 2) + ", worst " +
           platform::FormatFixed(d.worst, 2) + " (patch " + d.worstPatch + ")";
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RunColourCalibrate(const ScanSettings& s, const std::string& path) {
    if (path.empty())
        throw UsageError("calibrate --colour needs --reference FILE: the reference values and "
                         "patch layout of the chart on the glass, as CGATS text");
    // The reference is checked before the scanner is touched.
    pipeline::ColourReference reference;
    if (!reference.Read(path))
        throw UsageError("the reference " + Quoted(path) +
                         (reference.ErrorLine() > 0
                              ? " line " + std::to_string(reference.ErrorLine())
                              : std::string()) +
                         ": " + reference.Error() + kKept);

    ScannerConnection scanner;
    ConnectScanner(s);
    pipeline::ColourCharacterisation cc;
    const int dpi = pipeline::ColourCharacterisation::kDefaultDpi;
    pipeline::ScanImage glass;
    if (!cc.ScanGlass(dpi, static_cast<int16_t>(s.source), glass)) {
        const std::string cause = SS_GetScanFailureText();
        throw DeviceError(cc.Error() + (cause.empty() ? "" : ": " + cause) + kKept);
    }
    if (!cc.Characterise(glass, reference))
        throw UsageError(cc.Error() + kKept);

    const char* key = SH_GetInitKey();
    const std::string model = key && *key ? key : "scanner";
    const size_t n = reference.Patches().size();
    const std::string note =
        "The colour correction of the " + model + ", made by \"scankit calibrate --colour\" from " +
        std::to_string(n) + " patches of the chart of " + BaseName(path) + " scanned at " +
        std::to_string(dpi) +
        " dpi: per-channel input curves and a 3 x 3 matrix in linear light, least squares in "
        "CIELAB.\nOn that chart, before: " +
        Figures(cc.Before()) + "; after: " + Figures(cc.After()) + ".";
    if (!cc.Install(note))
        throw FileError(cc.Error());
    std::printf("Colour of the %s characterised from %zu patches (%s, %d dpi).\n", model.c_str(), n,
                BaseName(path).c_str(), dpi);
    std::printf("before: %s\n", Figures(cc.Before()).c_str());
    std::printf("after:  %s\n", Figures(cc.After()).c_str());
    std::printf("The correction is switched on for colour scans with --rgb-correction.\n");
    return kExitOk;
}

} // namespace

int RunCalibrate(const ScanArgs& args) {
    const ScanSettings s = CheckScanArgs(args, "calibrate");
    if (!args.colour && !args.reference.empty())
        throw UsageError("--reference names the chart of calibrate --colour; add --colour");
    if (args.colour)
        return RunColourCalibrate(s, args.reference);
    ScannerConnection scanner;
    ConnectScanner(s);
    if (!SS_Calibrate(static_cast<int16_t>(s.source)))
        throw DeviceError(SS_GetErrCode() == 2
                              ? "the calibration was made but its black reference could not be "
                                "saved; check that the settings directory is writable"
                              : "the calibration failed; check that the scanner's lid is closed "
                                "and its lamp lights, then try again");
    const char* model = SH_GetInitKey();
    const char* sources[] = {"flatbed", "document feeder", "slide kit", "A5 transparency",
                             "A4 transparency"};
    std::printf("Calibrated %s for the %s.\n", model && *model ? model : "the scanner",
                sources[s.source]);
    return kExitOk;
}

} // namespace scankit_tool
