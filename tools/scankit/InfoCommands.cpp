// list and info: what a user asks first.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "chipdrv/ScannerCaps.h"
#include "platform/Number.h"
#include "scankit/sh.h"

#include <cstdio>
#include <cstring>

namespace scankit_tool {

namespace {

// Formats inches as millimetres with one decimal: 8.5 becomes 215.9.
std::string Mm(double inches) {
    return platform::FormatFixed(inches * 25.4, 1);
}

} // namespace

int RunList() {
    const std::vector<DeviceInfo> devices = ListDevices();
    // An empty list is an answer, not a failure, so the exit status stays 0.
    if (devices.empty()) {
        std::printf("No scanners were found. Add --simulate for a simulated one, or connect a "
                    "scanner and check its udev rule.\n");
        return kExitOk;
    }
    for (const DeviceInfo& d : devices)
        std::printf("%-8s %s %s (port %s)\n", d.name.c_str(), d.vendor.c_str(), d.model.c_str(),
                    d.port.c_str());
    return kExitOk;
}

int RunInfo() {
    // Connects first and throws if that fails, so nothing is printed without a scanner. The port
    // is held until the function returns.
    ScannerConnection scanner;
    const uint8_t* caps = SH_GetCaps();
    const char* model = SH_GetInitKey();
    const char* settings = SH_GetInitFname();
    std::printf("scanner:     %s (model id %d)\n", model ? model : "?", SH_GetModelID());
    if (caps) {
        chipdrv::ScannerCaps c;
        // The capabilities come as plain bytes; copying them into a struct avoids relying on their
        // alignment.
        std::memcpy(&c, caps, sizeof c);
        // One byte longer than the fields and zeroed, so a name that fills its whole field still
        // ends in a null.
        char name[sizeof c.szModelName + 1] = {}, chip[sizeof c.szChipName + 1] = {};
        std::memcpy(name, c.szModelName, sizeof c.szModelName);
        std::memcpy(chip, c.szChipName, sizeof c.szChipName);
        std::printf("model:       %s\n", name);
        std::printf("chip:        %s\n", chip);
        std::printf("optical:     %u dpi\n", unsigned(c.wXRes[0]));
        std::printf("resolutions: %u to %u dpi\n", unsigned(c.wScanDPIMin),
                    unsigned(c.wScanDPIMax));
    }
    int16_t reserved = 0;
    SH_ScanRequest bed{};
    // The request gives the bed as edges in inches, so its size is the difference between them.
    // The line is left out when the call fails.
    if (SH_GetDefaultScanParam(&reserved, &bed))
        std::printf("bed:         %s x %s mm\n", Mm(bed.right - bed.left).c_str(),
                    Mm(bed.bottom - bed.top).c_str());
    std::printf("modes:       Color, Gray, Lineart, Halftone\n");
    std::printf("settings:    %s\n", settings ? settings : "?");
    std::printf("lamp:        %s\n", SH_IsScannerHot() ? "warm" : "cold");
    return kExitOk;
}

} // namespace scankit_tool
