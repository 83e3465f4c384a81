// calibrate: calibrates now and keeps the result for later scans: the
// hardware calibration entry and, where the model asks for it, the
// software black-level reference that the next connection loads.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "PageScan.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <cstdio>

namespace scankit_tool {

int RunCalibrate(const ScanArgs& args) {
    const ScanSettings s = CheckScanArgs(args, "calibrate");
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
