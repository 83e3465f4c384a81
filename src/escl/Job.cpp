#include "escl/Job.h"

#include "imageio/ImageWriter.h"
#include "request/PipelineImage.h"
#include "scankit/BmpFormat.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace escl {

namespace {

// The encoded bytes waiting for the client, and the lines read per block:
// together with the writer's own rows this bounds a job's memory to a few
// lines of the page.
constexpr size_t kPipeBytes = 256 * 1024;
constexpr size_t kBlockBytes = 256 * 1024;
constexpr int kMaxBlockLines = 64;

// Line art rows (1 bit, 1 = white) as 8-bit gray of 0 and 255.
void ExpandBilevel(const uint8_t* in, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x)
        out[x] = (in[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
}

} // namespace

const char* StateName(Job::State s) {
    switch (s) {
    case Job::State::Pending:
        return "Pending";
    case Job::State::Processing:
        return "Processing";
    case Job::State::Completed:
        return "Completed";
    case Job::State::Canceled:
        return "Canceled";
    case Job::State::Aborted:
        return "Aborted";
    }
    return "Aborted";
}

Job::Job(std::string uuid, JobPlan plan, std::chrono::milliseconds fetchTimeout)
    : m_uuid(std::move(uuid)), m_plan(std::move(plan)), m_fetchTimeout(fetchTimeout),
      m_pipe(kPipeBytes) {
    m_info.uuid = m_uuid;
}

Job::~Job() {
    Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

Job::Start Job::Begin(std::string& why) {
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_answered; });
    why = m_why;
    return m_start;
}

void Job::Answer(Start s, const std::string& why) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_start = s;
    m_why = why;
    m_answered = true;
    m_changed.notify_all();
}

bool Job::TakeDocument() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_taken || m_ended || m_cancel)
        return false;
    m_taken = true;
    m_changed.notify_all();
    return true;
}

long Job::Read(char* out, size_t max, std::chrono::milliseconds wait) {
    return m_pipe.Read(out, max, wait);
}

void Job::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return;
        m_cancel = true;
        // The client sees the job cancelled at once; the scanner parks and
        // is freed behind it.
        if (m_state == State::Pending || m_state == State::Processing)
            m_state = State::Canceled;
        m_changed.notify_all();
    }
    // The block read in progress returns at once; a cancel between two
    // reads is seen by the loop's flag.
    if (m_scanning)
        SS_CancelScan();
    m_pipe.CloseReader();
}

void Job::WaitEnded() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_ended || (m_answered && m_start != Start::Created); });
}

void Job::Reap() {
    if (Ended() && m_thread.joinable())
        m_thread.join();
}

ImageInfo Job::Info() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_info;
}

Job::State Job::GetState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool Job::Ended() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended || (m_answered && m_start != Start::Created);
}

bool Job::Fetched() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_taken;
}

void Job::Run() {
    void* port = SH_GetScanPort(0);
    if (!port) {
        const int cause = SH_GetConnectFailure();
        const std::string text = SH_GetConnectFailureText();
        m_pipe.CloseWriter(false);
        Answer(cause == SH_CONNECT_PORT_BUSY ? Start::Busy : Start::Failed, text);
        return;
    }
    const bool deep = m_plan.request.depth == 16;
    request::Capabilities caps;
    request::Outcome out;
    std::string failure;
    if (!SS_ConnectScannerAuto())
        failure = "the scanner could not be prepared for scanning";
    else if (deep && !SH_SetImageOutDepth(1))
        failure = "this scanner has no 16-bit path";
    else if (!request::Capabilities::Read(caps))
        failure = "the scanner's defaults could not be read";
    if (!failure.empty()) {
        SH_ReleaseScanPort(port);
        m_pipe.CloseWriter(false);
        Answer(Start::Failed, failure);
        return;
    }
    out = request::Resolve(m_plan.request, caps, EsclRules());
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0;
    SSScanStruct desc = out.scan;
    if (!out.Ok() || !SS_CalcScanInfo(&desc, header, &stride)) {
        if (deep)
            SH_SetImageOutDepth(0);
        SH_ReleaseScanPort(port);
        m_pipe.CloseWriter(false);
        Answer(Start::Invalid, out.Ok() ? "the scanner cannot make this scan" : out.error);
        return;
    }
    {
        request::PipelineImage image;
        image.Describe(header, false, false);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_info.width = image.Spec().width;
        m_info.height = image.Spec().height;
        const imageio::ImageLayout& s = image.Spec();
        m_info.bytesPerLine = m_plan.bilevelAsGray ? s.width
                              : deep               ? uint64_t(s.width) * s.channels * 2
                                                   : s.RowBytes();
    }
    Answer(Start::Created, "");

    // The scanner is held for this job until its client fetches the
    // document, cancels, or the time-out passes.
    bool fetch = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        fetch =
            m_changed.wait_for(lock, m_fetchTimeout, [&] { return m_taken || m_cancel.load(); }) &&
            m_taken && !m_cancel;
        if (fetch)
            m_state = State::Processing;
    }
    if (fetch)
        Scan(desc);
    else
        m_pipe.CloseWriter(false);
    if (deep)
        SH_SetImageOutDepth(0);
    SH_ReleaseScanPort(port);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!fetch) // cancelled before the fetch, or nobody came for it
            m_state = m_cancel ? State::Canceled : State::Aborted;
        m_ended = true;
        m_changed.notify_all();
    }
    // The scan's buffers (the calibration's, the driver's lines, the
    // pipeline's and the encoder's: megabytes at 600 dpi) are free now;
    // without this the allocator keeps them, and a server that runs for
    // weeks grows with every page. After the job has ended, so that the
    // next one is not kept waiting for it.
    malloc_trim(0);
}

void Job::Scan(SSScanStruct desc) {
    const bool deep = m_plan.request.depth == 16;
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0, lineOrder = 1;
    m_scanning = true;
    bool started;
    if (deep) {
        desc.request.padLines = 1;
        started = SH_ScanInit(&desc.request, header, &stride, &lineOrder) != 0;
    } else {
        started = SS_ScanInit(&desc, header, &stride, &lineOrder) != 0;
    }
    // The hardware delivers blue first; the pipeline in bitmap order also
    // runs its blocks bottom line first.
    const bool bitmapOrder = !deep && desc.outputOrder != 0;
    request::PipelineImage image;
    if (!started || !image.Describe(header, deep || bitmapOrder, bitmapOrder) || stride <= 0 ||
        m_cancel) {
        if (started)
            deep ? SH_ScanEnd() : SS_ScanEnd();
        m_scanning = false;
        m_pipe.CloseWriter(false);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = m_cancel ? State::Canceled : State::Aborted;
        return;
    }
    imageio::ImageLayout spec = image.Spec();
    if (m_plan.bilevelAsGray)
        spec.bitsPerSample = 8;
    FILE* stream = m_pipe.OpenWriteStream();
    std::string error;
    imageio::WriterOptions options;
    options.threads = 1; // one page at a time; the scanner is the slower part
    std::unique_ptr<imageio::ImageWriter> writer =
        stream ? imageio::ImageWriter::Create(m_plan.format, stream, spec, options, error)
               : nullptr;

    const int blockLines =
        int(std::clamp<size_t>(kBlockBytes / size_t(stride), 1, size_t(kMaxBlockLines)));
    std::vector<uint8_t> block(size_t(blockLines) * size_t(stride));
    std::vector<uint8_t> gray(m_plan.bilevelAsGray ? spec.width : 0);
    uint32_t done = 0;
    bool ok = writer != nullptr;
    while (ok && done < spec.height && !m_cancel) {
        const int n =
            deep ? SH_Scan(block.data(), blockLines) : SS_Scan(block.data(), int16_t(blockLines));
        if (n <= 0)
            break;
        const uint32_t lines = std::min<uint32_t>(uint32_t(n), spec.height - done);
        image.Convert(block.data(), lines, size_t(stride));
        if (m_plan.bilevelAsGray) {
            for (uint32_t y = 0; ok && y < lines; ++y) {
                ExpandBilevel(block.data() + size_t(y) * size_t(stride), spec.width, gray.data());
                ok = writer->WriteRows(gray.data(), 1, gray.size());
            }
        } else {
            ok = writer->WriteRows(block.data(), lines, size_t(stride));
        }
        done += lines;
    }
    const bool whole = ok && done == spec.height && !m_cancel;
    const bool ended = (deep ? SH_ScanEnd() : SS_ScanEnd()) != 0;
    m_scanning = false;
    const bool finished = whole && writer->Finish();
    writer.reset();
    const bool flushed = stream && std::fclose(stream) == 0;
    const bool complete = finished && flushed;
    m_pipe.CloseWriter(complete);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = complete ? State::Completed : m_cancel ? State::Canceled : State::Aborted;
    (void)ended; // a park that failed after a whole image leaves the image whole
}

} // namespace escl
