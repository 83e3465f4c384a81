// One page from the connected scanner into one image file: what scan and
// the measurements share.
#pragma once

#include "ScanJob.h"
#include "scankit/ss.h"

#include <string>

namespace scankit_tool {

// After the scan port's connection: the pipeline's own set-up (colour
// correction, black reference) and the sample depth. Throws a Failure.
void ConnectScanner(const ScanSettings& settings);
// The pipeline's description of the checked settings on this scanner;
// throws a usage Failure for a resolution out of its range or an area off
// its bed.
SSScanStruct DescribeScan(const ScanSettings& settings);
// Scans one page into path (page counts from 1 in a batch). False when
// the document feeder had no more pages; throws a Failure otherwise.
bool ScanPage(const ScanJob& job, SSScanStruct desc, const std::string& path, int page);

} // namespace scankit_tool
