#include "ScanJob.h"

#include "Failure.h"
#include "NumberArg.h"
#include "OutputFile.h"
#include "Quoted.h"

#include <unistd.h>

namespace scankit_tool {

namespace {

// The kind of image the settings give (its size is not known yet).
imageio::ImageLayout ExpectedKind(const ScanSettings& s) {
    imageio::ImageLayout k;
    k.width = k.height = 1;
    // Type 0 at depth 8 gives three 8-bit channels; type 2 gives one 1-bit channel whatever the
    // depth.
    k.channels = s.imageType == 0 ? 3 : 1;
    k.bitsPerSample = s.imageType >= 2 ? 1 : s.depth;
    return k;
}

// A device, a FIFO or standard output is written as a stream, which BMP
// and TIFF cannot be (their headers are completed once the image is).
void RefuseStreamForSeekingFormat(imageio::ImageFormat format, const std::string& path) {
    if (!OutputFile::CheckWritable(path) || !imageio::NeedsSeekableOutput(format))
        return;
    throw UsageError(
        std::string(imageio::FormatName(format)) + " cannot go to " +
        (path == "-" ? std::string("standard output") : Quoted(path)) +
        " (it needs a file it can seek in); give -o FILE or use pnm, png, jpeg or pdf");
}

} // namespace

ScanJob PrepareScanJob(const ScanArgs& args, const char* command) {
    ScanJob job;
    job.settings = CheckScanArgs(args, command);
    const ScanSettings& s = job.settings;
    if (s.batch) {
        std::string text = s.batchPattern;
        if (text.empty())
            text = std::string("scan-%d") +
                   imageio::FormatExtension(s.format.value_or(imageio::ImageFormat::Png));
        job.format = OutputFormat(s, text);
        // A name without a page number is one document of all the pages,
        // which only PDF can be.
        if (text.find('%') == std::string::npos && job.format == imageio::ImageFormat::Pdf) {
            if (s.batchNumbering)
                throw UsageError("--batch-start and --batch-increment number the files of a "
                                 "batch, but " +
                                 Quoted(text) +
                                 " is one document of all the pages; give a name "
                                 "with %d for a file per page");
            job.document = text;
            // "--batch=- --format pdf" streams the document to a program.
            if (text == "-" && isatty(STDOUT_FILENO))
                throw UsageError("standard output is a terminal; give --batch=FILE.pdf, or "
                                 "send the document to a file or a program");
            OutputFile::CheckWritable(text);
        } else {
            if (text.find('%') == std::string::npos)
                throw UsageError("the batch pattern " + Quoted(text) +
                                 " needs a page number, as in \"page-%d.png\" (only a PDF "
                                 "holds all the pages in one file)");
            job.pattern = std::make_unique<BatchPattern>(text);
            RefuseStreamForSeekingFormat(job.format, job.pattern->Name(s.batchStart));
        }
    } else if (s.output.empty()) {
        // -n and -T write nothing; the format matters only for what it can
        // hold.
        job.format = s.format.value_or(imageio::ImageFormat::Png);
    } else {
        job.format = OutputFormat(s, s.output);
        if (s.output == "-") {
            if (isatty(STDOUT_FILENO))
                throw UsageError("standard output is a terminal; give -o FILE, or send the "
                                 "output to a file or a program");
        }
        RefuseStreamForSeekingFormat(job.format, s.output);
    }
    job.writerOptions.jpegQuality = s.jpegQuality;
    job.writerOptions.compression = s.compression;
    std::string why;
    if (!imageio::ImageWriter::CanWrite(job.format, ExpectedKind(s), job.writerOptions, why))
        throw UsageError(why);
    return job;
}

} // namespace scankit_tool
