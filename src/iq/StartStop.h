// The start/stop measurement on a scanned bitmap file: windows, edge
// following per channel, results, the "ss.dat" data file and the marked
// stop-check copy. The scanning exports wrap it with the measurement scan.
#pragma once

#include <cstdint>
#include <string>

namespace iq {

struct StartStopGeometry {
    // Two one-inch windows at 2.0 and 5.5 inches from the scanner's origin
    // (the scan starts `left` inches from it), or one window from `from`
    // to `to` inches from the scan's left edge.
    bool twoWindows = true;
    double left = 0;
    double from = 0;
    double to = 0;
    int32_t dpi = 0;
};

// Results written: 18 doubles with two windows, 9 with one.
int32_t StartStopResultCount(const StartStopGeometry& g);

// Measures the bitmap at path into results. dataPath non-empty: the raw
// advances go to that file. The marked copy is written beside path,
// named for a scan with the start/stop test on or off. Returns 1, or 0
// (results 0) when the file is not a usable 24-bit bitmap or a window
// does not lie inside its rows.
int32_t MeasureStartStop(const char* path, const StartStopGeometry& g, bool testOn,
                         const std::string& dataPath, double* results);

// Where "ss.dat" goes: the state directory (the library's own directory
// may not be writable).
std::string StartStopDataPath();

} // namespace iq
