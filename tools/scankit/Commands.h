// The commands of scankit; each returns the exit status or throws a
// Failure.
#pragma once

#include "ScanArgs.h"

#include <string>

namespace scankit_tool {

int RunList();
int RunInfo();
int RunScan(const ScanArgs& args);
int RunPreview(const ScanArgs& args);
int RunCalibrate(const ScanArgs& args);
int RunMeasure(const std::string& what, const ScanArgs& args);
int RunButtons(const std::string& count, const std::string& timeout);

} // namespace scankit_tool
