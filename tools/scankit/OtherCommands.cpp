// The commands that need the scan pipeline and the measurements, which
// this build does not have yet: they check their arguments, then say so.
#include "Commands.h"
#include "Failure.h"
#include "ScanJob.h"

namespace scankit_tool {

namespace {
[[noreturn]] void NotYet(const char* command) {
    throw DeviceError(std::string(command) +
                      " is not available in this build yet (it needs the scan pipeline)");
}
} // namespace

int RunPreview(const ScanArgs& a) {
    CheckScanArgs(a, "preview");
    NotYet("preview");
}
int RunCalibrate(const ScanArgs& a) {
    CheckScanArgs(a, "calibrate");
    NotYet("calibrate");
}

} // namespace scankit_tool
