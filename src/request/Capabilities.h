// What a scanner can do, as a front end needs it to offer and check
// settings: read once from the public capability record and the scan
// defaults, then kept as a value (tests build one by hand).
#pragma once

#include "scankit/sh.h"
#include "scankit/ss.h"

#include <string>
#include <vector>

namespace request {

struct Capabilities {
    std::string model; // the record's model name
    std::string chip;  // "LM9831" or "LM9832"
    int minDpi = 0;
    int maxDpi = 0;     // the model's maximum from its settings
    int opticalDpi = 0; // the first X resolution of the record
    int previewDpi = 0; // within [minDpi, maxDpi]
    bool has16Bit = false;
    // The scan defaults (SS_GetDefaultScanStruct): the bed is its request's
    // window, in inches; every setting a request leaves open comes from it.
    SSScanStruct defaults{};

    double BedWidth() const;  // inches
    double BedHeight() const; // inches
    int DefaultDpi() const;
    // The resolutions to offer as a list: the common ones inside the
    // scanner's range, and its minimum, maximum and optical resolution;
    // ascending, never empty for a record with a range.
    std::vector<int> Resolutions() const;

    // From a capability record and the scan defaults.
    static Capabilities Of(const SH_ScannerCaps& record, const SSScanStruct& defaults);
    // The connected scanner's (or the default record while none is):
    // false when the driver gives no record or no defaults.
    static bool Read(Capabilities& out);
};

} // namespace request
