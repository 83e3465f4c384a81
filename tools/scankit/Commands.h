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
    // Empty: the configuration file's, else the defaults.
    std::string config; // the configuration file; default <sysconfdir>/scankit/serve.conf
    std::string port;   // default 8090
    std::vector<std::string> listen;    // addresses; default every address
    std::vector<std::string> allow;     // networks; default the machine's own and loopback
    std::vector<std::string> allowHost; // names the Host may carry besides the machine's own
    std::string name;                   // the announced name; default "<model> on <host>"
    std::string jobTimeout;             // seconds a created job waits to be fetched (120)
    std::string idleTimeout;            // seconds a silent connection is kept (15)
};
// Throws the usage Failure of the first option it refuses.
void CheckServeArgs(const ServeArgs& args);
int RunServe(const ServeArgs& args);

} // namespace scankit_tool
