// A scan job as checked before the scanner is touched: the settings, the
// output format and file names, and whether the format can hold the image
// the settings ask for.
#pragma once

#include "BatchPattern.h"
#include "ScanArgs.h"
#include "imageio/ImageWriter.h"

#include <memory>

namespace scankit_tool {

struct ScanJob {
    ScanSettings settings;
    imageio::ImageFormat format = imageio::ImageFormat::Png;
    imageio::WriterOptions writerOptions;
    std::unique_ptr<BatchPattern> pattern; // batches of numbered files only
    std::string document;                  // a batch into one PDF: its name
    bool preview = false;                  // the quick preview scan, not the pipeline's scan
};

// Throws the usage or file Failure of the first problem.
ScanJob PrepareScanJob(const ScanArgs& args, const char* command);

} // namespace scankit_tool
