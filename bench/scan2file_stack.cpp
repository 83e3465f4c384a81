// SS_Scan2File of a 600 dpi Letter colour page on the simulated scanner,
// through the whole stack: the peak heap of the whole page against that
// of a tenth of it (the pipeline and the file writer stream: the two must
// lie within 2 MB, and below 32 MB), and the scan's time on the virtual
// clock beside the time USB 1.1 (12 Mbit/s) needs for the raw data.
//
//   bench_scan2file_stack [scenario]
//
// The heap counted is the whole process's: driver, pipeline, writer and
// the in-process simulator.
#include "HeapCounter.h"

#include "support/StackSession.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Run {
    bool ok = false;
    int64_t peak = 0;       // bytes above the heap in use before the scan
    uint32_t virtualMs = 0; // on the virtual clock
    int64_t rawBytes = 0;
};

Run ScanPage(testsupport::StackSession& session, double heightInches) {
    Run r;
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s);
    s.request.imageType = SS_IMAGE_RGB;
    s.request.resolution = 600;
    s.request.left = 0.0f;
    s.request.top = 0.0f;
    s.request.right = 8.5f;
    s.request.bottom = static_cast<float>(heightInches);
    const std::string path = session.Dir().File("page.bmp");
    const int64_t base = bench::heap::StartPeak();
    const uint32_t t0 = platform::Clock::TickCount();
    r.ok = SS_Scan2File(path.c_str(), &s, 0) == 1;
    r.virtualMs = platform::Clock::TickCount() - t0;
    r.peak = bench::heap::Peak() - base;
    r.rawBytes = int64_t(8.5 * 600) * int64_t(heightInches * 600) * 3;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "lm9831";
    testsupport::StackSession session(scenario);
    if (!session.Ok())
        return 2;
    // A first scan makes what every scan reuses (tables, caches of the
    // driver and the simulator); the two measured scans start alike.
    ScanPage(session, 1.1);
    const Run tenth = ScanPage(session, 1.1);
    const Run page = ScanPage(session, 11.0);
    if (!tenth.ok || !page.ok) {
        std::fprintf(stderr, "the scan failed (error %d)\n", SS_GetErrCode());
        return 2;
    }
    const double mb = 1 << 20;
    const double usbMs = double(page.rawBytes) * 8.0 / 12e6 * 1000.0;
    std::printf("%s, 600 dpi colour Letter page to a bitmap file:\n", scenario.c_str());
    std::printf("  peak heap: 10 %% page %.2f MB, whole page %.2f MB, difference %.2f MB "
                "(goals: within 2 MB %s, below 32 MB %s)\n",
                tenth.peak / mb, page.peak / mb, (page.peak - tenth.peak) / mb,
                page.peak - tenth.peak <= (2 << 20) ? "met" : "NOT MET",
                page.peak < (32 << 20) ? "met" : "NOT MET");
    std::printf("  time on the virtual clock %.1f s; USB 1.1 needs at least %.1f s for the %.0f MB "
                "of raw data\n",
                page.virtualMs / 1000.0, usbMs / 1000.0, page.rawBytes / mb);
    return 0;
}
