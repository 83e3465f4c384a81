// One page from the connected scanner into one image file: what scan and
// the measurements share.
#pragma once

#include "ScanJob.h"
#include "scankit/ss.h"

#include <memory>
#include <string>

namespace scankit_tool {

// After the scan port's connection: the pipeline's own set-up (colour
// correction, black reference) and the sample depth. Throws a Failure.
void ConnectScanner(const ScanSettings& settings);
// The pipeline's description of the checked settings on this scanner;
// throws a usage Failure for a resolution out of its range or an area off
// its bed.
SSScanStruct DescribeScan(const ScanSettings& settings);
// Where a page's image goes.
class PageOutput {
public:
    virtual ~PageOutput() = default;
    // The writer of the page, once its image is known; throws a Failure.
    virtual std::unique_ptr<imageio::ImageWriter> Open(const imageio::ImageLayout& spec) = 0;
    // After the writer finished: the page is kept. Throws a Failure.
    virtual void Keep() = 0;
    // The file, for failure sentences, and what was written, for -p.
    virtual std::string Name() const = 0;
    virtual std::string Written() const = 0;
};

// Scans one page (page counts from 1 in a batch) into output, or reads and
// checks it without writing when output is null (-T). False when the
// document feeder had no more pages; throws a Failure otherwise.
bool ScanPage(const ScanJob& job, SSScanStruct desc, PageOutput* output, int page);
// The same into the file path (or, with -T, nowhere).
bool ScanPage(const ScanJob& job, SSScanStruct desc, const std::string& path, int page);

} // namespace scankit_tool
