// The commands of scankit; each returns the exit status or throws a
// Failure.
#pragma once

#include "ScanArgs.h"

#include <string>
#include <vector>

namespace scankit_tool {

struct ListOptions {
    bool json = false;
    bool formatted = false; // -f: each scanner as format says
    std::string format;
};

// No scanner is a device Failure (after the empty JSON list with --json).
int RunList(const ListOptions& options);
// Throws the usage Failure of a -f format that list would refuse.
void CheckListFormat(const std::string& format);
int RunInfo(bool json);
// -A: the scan options with the chosen scanner's ranges and defaults.
int RunAllOptions();
int RunScan(const ScanArgs& args);
int RunPreview(const ScanArgs& args);
int RunCalibrate(const ScanArgs& args);
int RunMeasure(const std::string& what, const ScanArgs& args);
int RunButtons(const std::string& count, const std::string& timeout);
// buttons --enable: switches the chosen scanner's buttons on in its device
// settings in the registry (what a Windows installation wrote).
int RunEnableButtons();

// serve: the eSCL network service of the chosen scanner, as given on the
// command line (checked by CheckServeArgs).
struct ServeArgs {
    std::string port = "8090";
    std::string listen;             // one address; empty for all
    std::vector<std::string> allow; // networks; empty: the machine's own and loopback
    std::string jobTimeout = "120"; // seconds a created job waits to be fetched
    std::string idleTimeout = "15"; // seconds a silent connection is kept
};
// Throws the usage Failure of the first option it refuses.
void CheckServeArgs(const ServeArgs& args);
int RunServe(const ServeArgs& args);

} // namespace scankit_tool
