// calibrate: calibrates now and keeps the result for later scans: the
// hardware calibration entry and, where the model asks for it, the
// software black-level reference that the next connection loads.
// calibrate --colour: characterises the scanner's colours from a reference
// chart lying on the glass and switches the fitted RGB correction on.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "PageScan.h"
#include "Quoted.h"
#include "platform/Number.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <cstdio>
#include <optional>

namespace scankit_tool {

namespace {

// Where a failure leaves the colours, for every sentence that says the
// characterisation did not happen.
constexpr const char* kKept = "; the colour correction in use is kept";

// Ctrl-C (SIGTERM, SIGHUP) during a calibration: the watcher of the
// interrupt cancels the scan in progress, which ends the calibration with
// the previous results in place; the connection's end parks the carriage
// and frees the scanner. `done` is what the scanner had finished first.
void StopIfInterrupted(const std::string& done) {
    if (Interrupted())
        throw Failure(kExitInterrupted, "the calibration was interrupted; " + done);
}

// Takes the scanner and connects. An interrupt while that waits (for a
// scanner another program holds, a cold lamp's first calibration) is why
// it failed, or ends the command once it is done.
void Connect(std::optional<ScannerConnection>& scanner, const ScanSettings& s, const char* kept) {
    try {
        scanner.emplace();
        ConnectScanner(s);
    } catch (const Failure&) {
        StopIfInterrupted(kept);
        throw;
    }
    StopIfInterrupted(kept);
}

std::string Figures(double mean, double worst, const char* patch) {
    return "CIEDE2000 mean " + platform::FormatFixed(mean, 2) + ", worst " +
           platform::FormatFixed(worst, 2) + " (patch " + patch + ")";
}

int RunColourCalibrate(const ScanSettings& s, const std::string& path) {
    if (path.empty())
        throw UsageError("calibrate --colour needs --reference FILE: the reference values and "
                         "patch layout of the chart on the glass, as CGATS text");
    std::optional<ScannerConnection> scanner;
    Connect(scanner, s, "the colour correction in use is kept");
    SSColourResult r;
    const bool made = SS_CalibrateColour(path.c_str(), static_cast<int16_t>(s.source), &r) != 0;
    StopIfInterrupted(made ? std::string("the new colour correction was made before it stopped "
                                         "and is switched on (") +
                                 r.path + ")"
                           : "the colour correction in use is kept");
    if (!made) {
        switch (r.fault) {
        case SS_COLOUR_REFERENCE:
            throw UsageError(
                "the reference " + Quoted(path) +
                (r.errorLine > 0 ? " line " + std::to_string(r.errorLine) : std::string()) + ": " +
                r.error + kKept);
        case SS_COLOUR_CHART:
            throw UsageError(r.error + std::string(kKept));
        case SS_COLOUR_FILE:
            throw FileError(r.error);
        default: {
            const std::string cause = SS_GetScanFailureText();
            throw DeviceError(r.error + (cause.empty() ? "" : ": " + cause) + kKept);
        }
        }
    }
    const char* key = SH_GetInitKey();
    std::printf("Colour of the %s characterised from %d patches at %d dpi.\n",
                key && *key ? key : "scanner", r.patches, r.dpi);
    std::printf("before: %s\n", Figures(r.meanBefore, r.worstBefore, r.worstBeforePatch).c_str());
    std::printf("after:  %s\n", Figures(r.meanAfter, r.worstAfter, r.worstAfterPatch).c_str());
    std::printf("The correction is in %s and switched on.\n", r.path);
    return kExitOk;
}

} // namespace

int RunCalibrate(const ScanArgs& args) {
    const ScanSettings s = CheckScanArgs(args, "calibrate");
    if (!args.colour && !args.reference.empty())
        throw UsageError("--reference names the chart of calibrate --colour; add --colour");
    if (args.colour)
        return RunColourCalibrate(s, args.reference);
    std::optional<ScannerConnection> scanner;
    Connect(scanner, s, "the previous calibration is kept");
    const bool made = SS_Calibrate(static_cast<int16_t>(s.source)) != 0;
    StopIfInterrupted(made ? "it was made and saved before it stopped"
                           : "the previous calibration is kept");
    if (!made) {
        // The settings files tell which file and why on standard error.
        if (SS_GetErrCode() == 2)
            throw FileError("the calibration was made but its results could not be saved; check "
                            "that the settings directory is writable");
        throw DeviceError("the calibration failed; check that the scanner's lid is closed "
                          "and its lamp lights, then try again");
    }
    const char* model = SH_GetInitKey();
    const char* sources[] = {"flatbed", "document feeder", "slide kit", "A5 transparency",
                             "A4 transparency"};
    std::printf("Calibrated %s for the %s.\n", model && *model ? model : "the scanner",
                sources[s.source]);
    return kExitOk;
}

} // namespace scankit_tool
