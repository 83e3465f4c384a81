// measure: the image-quality measurements of service and factory staff.
// Each scans its area in colour into a bitmap (kept with -o) and measures
// it; the results go to standard output, one figure a line.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "NumberArg.h"
#include "OutputFile.h"
#include "PageScan.h"
#include "Quoted.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "scankit/iq.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace scankit_tool {

namespace {

struct Kind {
    const char* name;
    int dpi;
    // Default area in inches from the bed's corner: where the simulator's
    // chart (and a service target laid the same way) has what the
    // measurement needs.
    double left, top, width, height;
    const char* needs; // what the scan must show, for the failure sentence
};

const Kind kKinds[] = {
    {"streaks", 100, 0.0, 0.0, 8.5, 11.0, "a light area with a dark band below it"},
    {"noise", 150, 1.0, 9.8, 0.5, 0.5, "a flat, evenly lit area"},
    {"flare", 300, 0.0, 0.0, 8.5, 0.5, "the flare target's dark and bright windows"},
    {"registration", 150, 4.6, 6.2, 3.2, 3.1, "sharp black/white edges"},
    {"start-stop", 150, 0.0, 6.6, 8.5, 2.8, "a dark edge through both windows"},
};

std::string Fixed(double v, int decimals = 3) {
    return platform::FormatFixed(v, decimals);
}

const char* kChannels[3] = {"red", "green", "blue"};

void PrintStreaks(const std::string& path, int dpi) {
    double res[4] = {0, 0, 0, 0};
    int32_t pos[4] = {0, 0, 0, 0};
    int16_t counts[4] = {0, 0, 0, 0};
    double vres[2] = {0, 0};
    int32_t vpos[2] = {0, 0};
    if (!IQ_CalcAbruptStreaks(static_cast<int16_t>(dpi), path.c_str(), res, pos, counts) ||
        !IQ_CalcAbruptStreaksV(static_cast<int16_t>(dpi), path.c_str(), vres, vpos))
        throw DeviceError("the streaks could not be measured on the scan");
    std::printf("largest step across, 2-column groups:  %s at column %d\n", Fixed(res[0]).c_str(),
                pos[0]);
    std::printf("largest step across, 20-column groups: %s at column %d\n", Fixed(res[1]).c_str(),
                pos[1]);
    std::printf("dark band, 2-column groups:  mean step %s at column %d on %d lines\n",
                Fixed(res[2]).c_str(), pos[2], counts[2]);
    std::printf("dark band, 20-column groups: mean step %s at column %d on %d lines\n",
                Fixed(res[3]).c_str(), pos[3], counts[3]);
    std::printf("largest step down, 2-row groups:  %s at row %d\n", Fixed(vres[0]).c_str(),
                vpos[0]);
    std::printf("largest step down, 20-row groups: %s at row %d\n", Fixed(vres[1]).c_str(),
                vpos[1]);
}

void PrintNoise(const std::string& path) {
    const int32_t low[3] = {0, 0, 0}, high[3] = {255, 255, 255};
    double hiCol[3], loCol[3], hiRow[3], loRow[3];
    if (!IQ_CalcCorrNoise(1, path.c_str(), low, high, hiCol, loCol) ||
        !IQ_CalcCorrNoise(0, path.c_str(), low, high, hiRow, loRow))
        throw DeviceError("the noise could not be measured on the scan (it must be square)");
    for (int c = 0; c < 3; ++c)
        std::printf("%-5s column means: +%s / %s, row means: +%s / %s\n", kChannels[c],
                    Fixed(hiCol[c]).c_str(), Fixed(loCol[c]).c_str(), Fixed(hiRow[c]).c_str(),
                    Fixed(loRow[c]).c_str());
}

bool PrintFlare(const std::string& path, int dpi) {
    double dark[3], bright[3];
    const bool ok = IQ_CalcFlareError(path.c_str(), 0, static_cast<int16_t>(dpi), dark, bright);
    for (int c = 0; c < 3; ++c)
        std::printf("%-5s dark ratio %s, bright ratio %s\n", kChannels[c],
                    Fixed(dark[c], 4).c_str(), Fixed(bright[c], 4).c_str());
    return ok;
}

bool PrintRegistration(const std::string& path) {
    IQ_ColorRegistration r{};
    const bool ok = IQ_MeasureColorRegistration(path.c_str(), &r);
    std::printf("red - green across:  %s px (spread %s, %d edges)\n", Fixed(r.redAcross).c_str(),
                Fixed(r.redAcrossSpread).c_str(), r.acrossCount);
    std::printf("blue - green across: %s px (spread %s)\n", Fixed(r.blueAcross).c_str(),
                Fixed(r.blueAcrossSpread).c_str());
    std::printf("red - green along:   %s px (spread %s, %d edges)\n", Fixed(r.redAlong).c_str(),
                Fixed(r.redAlongSpread).c_str(), r.alongCount);
    std::printf("blue - green along:  %s px (spread %s)\n", Fixed(r.blueAlong).c_str(),
                Fixed(r.blueAlongSpread).c_str());
    return ok;
}

Failure NotFound(const Kind& kind) {
    return DeviceError(std::string("the ") + kind.name + " measurement did not find " + kind.needs +
                       " in the scanned area; place the target there or give the area with "
                       "-l -t -x -y");
}

// -o keeps the measurement scan: a copy of the whole scratch scan, written
// the way every image of the tool is (a regular file replaced whole, a
// device or FIFO written as a stream).
void KeepScan(const std::string& scan, const std::string& keep) {
    if (keep.empty())
        return;
    const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(scan.c_str(), "rb"), std::fclose);
    if (!in)
        throw FileError("cannot read the measurement scan " + Quoted(scan));
    OutputFile out(keep);
    char buffer[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        ok = std::fwrite(buffer, 1, n, out.Stream()) == n;
    if (std::ferror(in.get()))
        throw FileError("cannot read the measurement scan " + Quoted(scan));
    if (!ok)
        throw FileError("cannot write " + Quoted(keep) + ": " + std::strerror(errno));
    out.Commit();
}

// The measurement scans by itself, with the carriage made to stop and
// resume after every block, and follows the edge through its two windows.
// Its scan goes to the scratch file, which exists only when the scan was
// whole: without it the scanner is the cause, not the target.
int StartStop(const SSScanStruct& desc, const std::string& scan, const std::string& keep,
              const Kind& kind) {
    double r[IQ_START_STOP_RESULTS] = {};
    int16_t count = IQ_START_STOP_RESULTS; // positive: with the stops
    const SH_ScanRequest& q = desc.request;
    const bool measured = IQ_CalcStartStop(q.left, q.top, q.right, q.bottom, q.resolution, 0,
                                           scan.c_str(), r, &count) != 0;
    if (!measured && access(scan.c_str(), F_OK) != 0) {
        const std::string cause = SS_GetScanFailureText();
        throw DeviceError("the measurement scan failed" +
                          (cause.empty() ? std::string() : " (" + cause + ")") +
                          "; nothing was saved");
    }
    KeepScan(scan, keep);
    if (!measured)
        throw NotFound(kind);
    // Per window and channel: minimum, maximum and standard deviation of
    // the edge's advance per line.
    const char* windows[2] = {"left", "right"};
    for (int w = 0; w < 2; ++w)
        for (int c = 0; c < 3; ++c) {
            const double* v = r + (w * 3 + c) * 3;
            std::printf("%-5s window %-5s advance per line: min %s, max %s, deviation %s px\n",
                        windows[w], kChannels[c], Fixed(v[0]).c_str(), Fixed(v[1]).c_str(),
                        Fixed(v[2]).c_str());
        }
    return kExitOk;
}

// Where the measurement scan goes when -o does not keep it: a directory of
// its own (made by mkdtemp, so no one else can place a file or link under
// the name), removed with the scan.
class ScratchDir {
public:
    ScratchDir() {
        const char* t = std::getenv("TMPDIR");
        std::string templ = std::string(t && *t ? t : "/tmp") + "/scankit-measure-XXXXXX";
        if (!mkdtemp(templ.data()))
            throw FileError("cannot create a temporary directory for the measurement scan; set "
                            "TMPDIR to a writable directory");
        m_dir = templ;
    }
    ~ScratchDir() {
        // The scan and the marked copy the start/stop measurement adds.
        for (const char* name : {"scan.bmp", "ss_stopchk.bmp", "ss_nostopchk.bmp"})
            std::remove((m_dir + "/" + name).c_str());
        rmdir(m_dir.c_str());
    }
    std::string File() const { return m_dir + "/scan.bmp"; }

private:
    std::string m_dir;
};

} // namespace

int RunMeasure(const std::string& what, const ScanArgs& args) {
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (what == k.name)
            kind = &k;
    if (!kind)
        throw UsageError("measure takes start-stop, streaks, noise, flare or registration, not " +
                         Quoted(what));

    // The scan: colour, the kind's resolution and area unless given.
    ScanArgs scan = args;
    scan.mode = "Color";
    if (scan.resolution.empty())
        scan.resolution = std::to_string(kind->dpi);
    auto mm = [](double inches) { return platform::FormatFixed(inches * 25.4, 3); };
    if (scan.left.empty())
        scan.left = mm(kind->left);
    if (scan.top.empty())
        scan.top = mm(kind->top);
    if (scan.width.empty())
        scan.width = mm(kind->width);
    if (scan.height.empty())
        scan.height = mm(kind->height);
    if (scan.outputs.size() > 1)
        throw UsageError("the measurement scan goes to one file, but -o was given " +
                         std::to_string(scan.outputs.size()) + " times");
    // The scan always goes to a scratch file the measurement reads; -o
    // gets a copy once the scan is whole, so a failed scan never touches
    // the file -o names, whichever measurement it was.
    const std::string keep = scan.outputs.empty() ? std::string() : scan.outputs.front();
    imageio::ImageFormat f;
    if (!keep.empty() && (!imageio::FormatFromPath(keep, f) || f != imageio::ImageFormat::Bmp))
        throw UsageError("the measurement scan is a 24-bit bitmap; name its file with .bmp");
    if (!keep.empty())
        OutputFile::CheckWritable(keep);
    const ScratchDir scratch;
    const std::string path = scratch.File();
    scan.outputs = {path};
    ScanJob job = PrepareScanJob(scan, "measure");
    // A noise patch is square in pixels: make the area so.
    if (what == "noise" && args.height.empty())
        job.settings.heightMm = job.settings.widthMm;

    ScannerConnection scanner;
    ConnectScanner(job.settings);
    // The measurements are defined on light: the scan is linear, as the
    // library's own measurement scans are (the user's scans stay sRGB).
    SSScanStruct desc = DescribeScan(job.settings);
    desc.linearOutput = 1;
    if (what == "start-stop")
        return StartStop(desc, path, keep, *kind);
    ScanPage(job, desc, path, 1);
    KeepScan(path, keep);

    const int dpi = *job.settings.resolution;
    bool ok = true;
    if (what == "streaks")
        PrintStreaks(path, dpi);
    else if (what == "noise")
        PrintNoise(path);
    else if (what == "flare")
        ok = PrintFlare(path, dpi);
    else
        ok = PrintRegistration(path);
    if (!ok)
        throw NotFound(*kind);
    return kExitOk;
}

} // namespace scankit_tool
