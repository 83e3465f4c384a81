// scan: one page or a batch, through the scan pipeline, streamed into the
// image writers block by block.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "OutputFile.h"
#include "PageScan.h"
#include "Progress.h"
#include "Quoted.h"
#include "ScanJob.h"
#include "imageio/ImageWriter.h"
#include "imageio/PdfDocument.h"
#include "platform/Number.h"
#include "request/PipelineImage.h"
#include "request/ScanRequest.h"
#include "scankit/ss.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unistd.h>
#include <vector>

namespace scankit_tool {

namespace {

// Bytes of one block of lines: the pipeline fills it in place and the
// writer takes it from there, so this bounds the tool's memory.
constexpr size_t kBlockBytes = 1 << 20;
constexpr int kMaxBlockLines = 30000;
// A hardware step that failed, with the cause the driver found (empty when
// it found none).
std::string ScanStepFailure(const char* step, const std::string& cause) {
    if (!cause.empty())
        return std::string("the scanner failed while ") + step + ": " + cause;
    return std::string("the scanner failed while ") + step +
           "; check that it is connected and switched on, then try again";
}

std::string PipelineFailure(const char* step) {
    switch (SS_GetErrCode()) {
    case 1:
        return std::string("the scanner cannot deliver this image (") + step +
               "); try another mode or resolution";
    case 2:
        return std::string("a file the scanner needs could not be opened (") + step + ")";
    default:
        return ScanStepFailure(step, SS_GetScanFailureText());
    }
}

// Where the lines of a page come from; ends a started scan on every path
// out.
class LineSource {
public:
    // end: the export that ends (or cancels) a scan of this source.
    explicit LineSource(int32_t (*end)()) : m_end(end) {}
    virtual ~LineSource() {
        if (m_running)
            m_end();
    }
    // Starts the scan: info receives the image's bitmap header, stride its
    // bytes per line. Throws a device Failure.
    void Start(SSScanStruct& desc, uint8_t* info, int32_t& stride) {
        int32_t lineOrder = 1;
        // The interrupt's watcher cancels a start that waits for the
        // scanner (a calibration, the carriage's return): the interrupt is
        // the reason it failed, not the scanner.
        if (!StartScan(desc, info, stride, lineOrder))
            throw Interrupted()
                ? scankit_tool::Failure(kExitInterrupted,
                                        "the scan was interrupted; nothing was saved")
                : DeviceError(Failure());
        m_running = true;
    }
    virtual int Read(uint8_t* buf, int lines) = 0;
    bool End() {
        m_running = false;
        return m_end() != 0;
    }
    virtual bool BlueFirst() const = 0;
    virtual bool BlocksBottomUp() const = 0;

protected:
    virtual bool StartScan(SSScanStruct& desc, uint8_t* info, int32_t& stride,
                           int32_t& lineOrder) = 0;
    virtual std::string Failure() const = 0;

private:
    int32_t (*m_end)();
    bool m_running = false;
};

// Finished images through the scan pipeline: every setting applies.
class PipelineLines : public LineSource {
public:
    PipelineLines() : LineSource(SS_ScanEnd) {}
    int Read(uint8_t* buf, int lines) override { return SS_Scan(buf, static_cast<int16_t>(lines)); }
    bool BlueFirst() const override { return m_bitmapOrder; }
    bool BlocksBottomUp() const override { return m_bitmapOrder; }

protected:
    bool StartScan(SSScanStruct& desc, uint8_t* info, int32_t& stride,
                   int32_t& lineOrder) override {
        m_bitmapOrder = desc.outputOrder != 0;
        return SS_ScanInit(&desc, info, &stride, &lineOrder) != 0;
    }
    std::string Failure() const override { return PipelineFailure("starting the scan"); }

private:
    bool m_bitmapOrder = false;
};

// A preview: colour at the model's preview resolution, in bitmap order
// (each block bottom line first, blue first).
class PreviewLines : public LineSource {
public:
    PreviewLines() : LineSource(SS_ScanEnd) {}
    int Read(uint8_t* buf, int lines) override {
        return SS_PreviewScan(buf, static_cast<int16_t>(lines));
    }
    bool BlueFirst() const override { return true; }
    bool BlocksBottomUp() const override { return true; }

protected:
    bool StartScan(SSScanStruct& desc, uint8_t* info, int32_t& stride, int32_t&) override {
        return SS_PreviewScanInit(&desc, info, &stride) != 0;
    }
    std::string Failure() const override { return PipelineFailure("starting the preview"); }
};

// The LM9832's calibrated 14-bit samples as the hardware delivers them
// (the pipeline's filters work on 8-bit samples): colour blue first.
class HardwareLines : public LineSource {
public:
    HardwareLines() : LineSource(SH_ScanEnd) {}
    int Read(uint8_t* buf, int lines) override { return SH_Scan(buf, lines); }
    bool BlueFirst() const override { return true; }
    bool BlocksBottomUp() const override { return false; }

protected:
    bool StartScan(SSScanStruct& desc, uint8_t* info, int32_t& stride,
                   int32_t& lineOrder) override {
        desc.request.padLines = 1;
        return SH_ScanInit(&desc.request, info, &stride, &lineOrder) != 0;
    }
    std::string Failure() const override {
        return ScanStepFailure("starting the scan", SH_GetScanFailureText());
    }
};

// 16 bits: the hardware's 14-bit samples (only the LM9832 has them).
void SetDepth(const ScanSettings& s) {
    if (s.depth == 16 && !SH_SetImageOutDepth(1))
        throw UsageError("this scanner has no 14-bit path; --depth 16 needs an LM9832 scanner");
}

// A page's image file: created when the page's image is known, put in
// place when it is complete.
class FilePage : public PageOutput {
public:
    FilePage(const ScanJob& job, std::string path) : m_job(job), m_path(std::move(path)) {}
    std::unique_ptr<imageio::ImageWriter> Open(const imageio::ImageLayout& spec) override {
        m_out = std::make_unique<OutputFile>(m_path);
        if (imageio::NeedsSeekableOutput(m_job.format) && m_out->IsStream())
            throw UsageError(std::string(imageio::FormatName(m_job.format)) + " cannot go to " +
                             Quoted(m_path) + " (it needs a file it can seek in); give -o FILE");
        std::string error;
        auto writer = imageio::ImageWriter::Create(m_job.format, m_out->Stream(), spec,
                                                   m_job.writerOptions, error);
        if (!writer)
            throw FileError("cannot write " + Quoted(m_path) + ": " + error);
        return writer;
    }
    void Keep() override { m_out->Commit(); }
    std::string Name() const override { return m_path; }
    std::string Written() const override { return m_path == "-" ? "standard output" : m_path; }

private:
    const ScanJob& m_job;
    std::string m_path;
    std::unique_ptr<OutputFile> m_out;
};

// One PDF for every page of a batch, written page by page; it appears
// under its name once Finish completes it.
class DocumentPages : public PageOutput {
public:
    DocumentPages(const ScanJob& job, const std::string& path) : m_out(path), m_path(path) {
        std::string error;
        m_doc = imageio::PdfDocument::Create(m_out.Stream(), job.writerOptions, error);
        if (!m_doc)
            throw FileError("cannot write " + Quoted(path) + ": " + error);
    }
    std::unique_ptr<imageio::ImageWriter> Open(const imageio::ImageLayout& spec) override {
        std::string error;
        auto page = m_doc->AddPage(spec, error);
        if (!page)
            throw FileError("cannot write " + Quoted(m_path) + ": " + error);
        return page;
    }
    void Keep() override { ++m_pages; }
    std::string Name() const override { return m_path; }
    std::string Written() const override {
        return "page " + std::to_string(m_pages) + " of " + m_path;
    }
    int Pages() const { return m_pages; }
    // Completes the document and puts it in place; throws a file Failure.
    void Finish() {
        if (!m_doc->Finish())
            throw FileError("cannot write " + Quoted(m_path) + ": " + m_doc->Error());
        m_doc.reset(); // before the file closes
        m_out.Commit();
    }

private:
    OutputFile m_out; // declared first: the document goes before its file
    std::string m_path;
    std::unique_ptr<imageio::PdfDocument> m_doc;
    int m_pages = 0;
};

} // namespace

// The request layer's names for the tool's options.
const request::Rules& ToolRules() {
    static const request::Rules rules = [] {
        request::Rules r;
        request::OptionNames& n = r.names;
        n.mode = "--mode";
        n.resolution = "--resolution";
        n.depth = "--depth";
        n.left = "-l";
        n.top = "-t";
        n.width = "-x";
        n.height = "-y";
        n.threshold = "--threshold";
        n.brightness = "--brightness";
        n.contrast = "--contrast";
        n.highlight = "--highlight";
        n.gamma = "--gamma";
        n.shadow = "--shadow";
        n.filter = "--filter";
        n.halftone = "--halftone";
        n.source = "--source";
        n.channel = "--channel";
        return r;
    }();
    return rules;
}

request::Request ToolRequest(const ScanSettings& s) {
    request::Request q;
    q.mode = static_cast<request::Mode>(s.imageType);
    q.resolution = s.resolution;
    q.depth = s.depth;
    q.left = request::InchesOfMm(s.leftMm.value_or(0));
    q.top = request::InchesOfMm(s.topMm.value_or(0));
    if (s.widthMm)
        q.width = request::InchesOfMm(*s.widthMm);
    if (s.heightMm)
        q.height = request::InchesOfMm(*s.heightMm);
    q.source = s.source;
    q.channel = s.channel;
    q.threshold = s.threshold;
    q.calibrationMode = s.calibrationMode;
    q.toneAdjust = s.toneAdjust;
    q.tone = {s.brightness, s.contrast, s.highlight, s.gamma, s.shadow};
    q.filter = s.filter;
    q.halftone = s.halftone;
    q.invert = s.invert;
    q.removeDarkEdge = s.removeDarkEdge;
    q.pixelCalibration = s.pixelCalibration;
    q.rgbCorrection = s.rgbCorrection;
    return q;
}

// The pipeline's description from the checked settings and the scanner.
SSScanStruct DescribeScan(const ScanSettings& s) {
    request::Capabilities caps;
    if (!request::Capabilities::Read(caps))
        throw DeviceError("the scanner's defaults could not be read");
    const request::Outcome out = request::Resolve(ToolRequest(s), caps, ToolRules());
    if (!out.Ok())
        throw UsageError(out.error);
    return out.scan;
}

// The pipeline's connection set-up (RGB correction, black reference) on
// top of the scan port's connection.
void ConnectScanner(const ScanSettings& s) {
    if (!SS_ConnectScannerAuto())
        throw DeviceError(PipelineFailure("connecting"));
    SetDepth(s);
}

bool ScanPage(const ScanJob& job, SSScanStruct desc, PageOutput* output, int page) {
    const ScanSettings& s = job.settings;
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0;
    // The document feeder takes the next page first; when it has none, a
    // batch is complete (or, on its first page, there was nothing to scan).
    if (s.source == 1 && !SH_ADFLoadPage()) {
        if (page > 1)
            return false;
        throw DeviceError("the document feeder has no page; load the pages and try again");
    }
    std::unique_ptr<LineSource> source;
    if (job.preview)
        source = std::make_unique<PreviewLines>();
    else if (s.depth == 16)
        source = std::make_unique<HardwareLines>();
    else
        source = std::make_unique<PipelineLines>();
    source->Start(desc, info, stride);
    request::PipelineImage image;
    if (!image.Describe(info, source->BlueFirst(), source->BlocksBottomUp()) || stride <= 0)
        throw DeviceError("the scanner delivered an image of a kind scankit cannot store");
    // A scanner without the 14-bit path takes the depth setting and goes on
    // delivering 8-bit samples.
    if (s.depth == 16 && image.Spec().bitsPerSample != 16)
        throw UsageError("this scanner has no 14-bit path; --depth 16 needs an LM9832 scanner");
    const imageio::ImageLayout& spec = image.Spec();

    // -T (no output) reads the whole image and checks it arrived, but
    // writes nothing.
    std::unique_ptr<imageio::ImageWriter> writer;
    if (output)
        writer = output->Open(spec);

    // Blocks of about a percent of the page keep the progress moving; the
    // byte budget bounds them on wide pages.
    const size_t percentLines = (spec.height + 99) / 100;
    const int blockLines = static_cast<int>(std::clamp<size_t>(
        std::min(kBlockBytes / size_t(stride), percentLines), 1, size_t(kMaxBlockLines)));
    std::vector<uint8_t> block(size_t(blockLines) * size_t(stride));
    Progress progress(s.progress, stderr, job.preview ? "Preview" : "Scanning");
    uint32_t done = 0;
    int blocks = 0;
    while (done < spec.height) {
        if (Interrupted())
            throw Failure(kExitInterrupted, "the scan was interrupted; nothing was saved");
        const int n = source->Read(block.data(), blockLines);
        // The interrupt's watcher cancels a read that waits for the
        // scanner: it ends empty, and the interrupt is the reason.
        if (n <= 0 && Interrupted())
            throw Failure(kExitInterrupted, "the scan was interrupted; nothing was saved");
        if (n <= 0)
            break;
        ++blocks;
        const uint32_t lines = std::min<uint32_t>(uint32_t(n), spec.height - done);
        if (writer) {
            image.Convert(block.data(), lines, size_t(stride));
            if (!writer->WriteRows(block.data(), lines, size_t(stride)))
                throw FileError("cannot write " + Quoted(output->Name()) + ": " + writer->Error());
        }
        done += lines;
        progress.Update(done, spec.height);
    }
    progress.Finish();
    // Every source's lines come through the hardware interface, which keeps
    // the cause of the failed read or scan end.
    const std::string cause = SH_GetScanFailureText();
    const bool ended = source->End();
    if (done < spec.height)
        throw DeviceError("the scanner stopped after " + std::to_string(done) + " of " +
                          std::to_string(spec.height) + " lines" +
                          (cause.empty() ? "" : " (" + cause + ")") + "; nothing was saved");
    if (!ended) {
        const std::string why = SH_GetScanFailureText();
        throw DeviceError("the scanner did not finish the scan cleanly" +
                          (why.empty() ? "" : " (" + why + ")") + "; nothing was saved");
    }
    if (!output) {
        std::printf("Test scan of page %d passed: %u x %u pixels at %d dpi, %u bits per pixel, "
                    "%u lines in %d blocks of up to %d, and the scan ended cleanly.\n",
                    page, spec.width, spec.height, int(spec.xDpi),
                    unsigned(spec.channels * spec.bitsPerSample), done, blocks, blockLines);
        return true;
    }
    if (!writer->Finish())
        throw FileError("cannot write " + Quoted(output->Name()) + ": " + writer->Error());
    writer.reset();
    output->Keep();
    if (s.progress)
        std::fprintf(stderr, "Wrote %s: %u x %u pixels at %d dpi.\n", output->Written().c_str(),
                     spec.width, spec.height, int(spec.xDpi));
    return true;
}

bool ScanPage(const ScanJob& job, SSScanStruct desc, const std::string& path, int page) {
    FilePage file(job, path);
    return ScanPage(job, desc, job.settings.test ? nullptr : &file, page);
}

namespace {

// "page-1.png", "page-1.png and page-2.png", "7 pages (page-1.png to
// page-7.png)".
std::string SavedFiles(const std::vector<std::string>& names) {
    if (names.size() == 1)
        return Quoted(names.front()) + " was saved";
    if (names.size() == 2)
        return Quoted(names[0]) + " and " + Quoted(names[1]) + " were saved";
    return std::to_string(names.size()) + " pages were saved (" + Quoted(names.front()) + " to " +
           Quoted(names.back()) + ")";
}

// What a batch kept when it stopped early, for its sentence.
std::string SavedDocument(const std::string& name, int pages) {
    return Quoted(name) + " was saved with the " +
           (pages == 1 ? std::string("page") : std::to_string(pages) + " pages") + " before it";
}

// A page's failure after earlier pages of the batch were saved: its
// sentence ends "nothing was saved" about that page; the batch says what
// it kept.
Failure AfterSavedPages(const Failure& f, int page, const std::string& saved) {
    std::string what = f.what();
    const std::string nothing = "; nothing was saved";
    if (what.size() > nothing.size() &&
        what.compare(what.size() - nothing.size(), nothing.size(), nothing) == 0)
        what.resize(what.size() - nothing.size());
    return Failure(f.Code(),
                   what + " on page " + std::to_string(page) + ", which was not saved; " + saved);
}

// The pages of a batch, one after the other: a file each (numbered by the
// pattern), one PDF for all, or none (-T). Stops when the feeder is empty
// or at the count; a failure says what the batch kept.
void ScanBatch(const ScanJob& job, const SSScanStruct& desc) {
    const ScanSettings& s = job.settings;
    // Flatbed: the count given (one page by default); document feeder:
    // until the scanner's paper sensor finds it empty, at most the count.
    const bool feeder = s.source == 1;
    const int count = s.batchCount.value_or(feeder ? std::numeric_limits<int>::max() : 1);
    std::unique_ptr<DocumentPages> document;
    if (!job.document.empty() && !s.test)
        document = std::make_unique<DocumentPages>(job, job.document);
    std::vector<std::string> saved;
    // What the batch has kept so far, for a failure's sentence.
    const auto kept = [&]() -> std::string {
        if (document)
            return document->Pages() ? SavedDocument(job.document, document->Pages()) : "";
        return saved.empty() ? "" : SavedFiles(saved);
    };
    int64_t number = s.batchStart;
    int page = 1;
    for (; page <= count; ++page, number += s.batchIncrement) {
        if (number < 0 || number > std::numeric_limits<int>::max())
            throw UsageError("--batch-start " + std::to_string(s.batchStart) +
                             " and --batch-increment " + std::to_string(s.batchIncrement) +
                             " would number page " + std::to_string(page) + " " +
                             std::to_string(number) + ", so the batch stopped there" +
                             (saved.empty() ? "" : "; " + SavedFiles(saved)));
        if (Interrupted()) {
            const std::string what = kept();
            if (document && document->Pages())
                document->Finish();
            throw Failure(kExitInterrupted, "the batch was interrupted before page " +
                                                std::to_string(page) + "; " +
                                                (what.empty() ? "nothing was saved" : what));
        }
        try {
            bool scanned;
            if (document) {
                scanned = ScanPage(job, desc, document.get(), page);
            } else if (job.pattern) {
                const std::string name = job.pattern->Name(static_cast<int>(number));
                scanned = ScanPage(job, desc, name, page);
                if (scanned && !s.test)
                    saved.push_back(name);
            } else {
                scanned = ScanPage(job, desc, nullptr, page);
            }
            if (!scanned)
                break;
        } catch (const Failure& f) {
            const std::string what = kept();
            if (what.empty())
                throw;
            // The document keeps its finished pages: it is completed
            // and put in place before the sentence.
            if (document)
                document->Finish();
            throw AfterSavedPages(f, page, what);
        }
    }
    if (page <= count && s.progress)
        std::fprintf(stderr, "The document feeder is empty after %d page%s.\n", page - 1,
                     page == 2 ? "" : "s");
    if (document)
        document->Finish();
}

} // namespace

int RunScan(const ScanArgs& args) {
    const ScanJob job = PrepareScanJob(args, "scan");
    const ScanSettings& s = job.settings;
    ScannerConnection scanner;
    ConnectScanner(s);
    const SSScanStruct desc = DescribeScan(s);
    if (s.dontScan) {
        std::printf("The settings suit this scanner; nothing was scanned (-n).\n");
        return kExitOk;
    }
    if (s.batch)
        ScanBatch(job, desc);
    else
        ScanPage(job, desc, s.output, 1);
    return kExitOk;
}

int RunPreview(const ScanArgs& args) {
    ScanJob job = PrepareScanJob(args, "preview");
    job.preview = true;
    ScannerConnection scanner;
    ConnectScanner(job.settings);
    ScanPage(job, DescribeScan(job.settings), job.settings.output, 1);
    return kExitOk;
}

} // namespace scankit_tool
