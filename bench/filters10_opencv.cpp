// Tone tables and colour reduction against the equivalent OpenCV calls, on
// a 5100 x 6600 page (8.5 x 11 inches at 600 dpi), single-threaded; the
// shared page is never changed (in-place stages work on copies). Reports
// MB/s of input per benchmark and, at the end, the ratio ours / OpenCV.
#include "scankit/ColorReduce.h"
#include "scankit/ToneFilter.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using imgtk::CColorReduce;
using imgtk::CDib;
using imgtk::CToneFilter;

namespace {

// Times our conversions beside OpenCV twins for the tone, gray and threshold stages, and prints
// the pairs side by side. Page builds one noise page per bit depth for all benchmarks to share:
// ours convert a copy, OpenCV reads the page directly and writes elsewhere. Each benchmark reports
// its input bytes, from which the library derives the rate that RatioReporter collects by name.
// The pairing rests on names alone, _Ours against _OpenCV, so both halves must be registered with
// the same case name and options. Only speed is compared, not the outputs.
constexpr int kWidth = 5100;
constexpr int kHeight = 6600;

void FillPage(uint8_t* p, size_t n) {
    // The fixed seed makes every call produce the same sequence, so a shorter fill is the start of
    // a longer one.
    uint32_t x = 0x12345678;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<uint8_t>(x >> 24);
    }
}

CDib& Page(uint16_t nBit) {
    static std::map<uint16_t, CDib> pages;
    auto it = pages.find(nBit);
    if (it == pages.end()) {
        CDib& d = pages[nBit];
        d.NewPixelBmp(nBit, kHeight, kWidth, 600, 600);
        d.AllocBuffer(kHeight);
        FillPage(d.GetImgBuf(), size_t(d.GetBufSize()));
        return d;
    }
    return it->second;
}

std::vector<uint8_t> GammaLut() {
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = static_cast<uint8_t>(255 - i / 2);
    return t;
}

// --- tone tables on every byte ----------------------------------------------

// Tone tables work in place: every pass starts from a fresh copy of the
// page (outside the timing), so each sees changing data, not the uniform
// page earlier passes would leave. OpenCV writes its own output.
void Tone_Ours(benchmark::State& state, uint16_t nBit) {
    CDib& page = Page(nBit);
    CToneFilter f;
    f.SetTable(GammaLut().data());
    f.SetChannel(0);
    f.Reset(&page);
    std::vector<uint8_t> buf(page.GetImgBuf(), page.GetImgBuf() + page.GetBufSize());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buf.data(), page.GetImgBuf(), buf.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.Convert(buf.data(), kHeight));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void Tone_OpenCV(benchmark::State& state, uint16_t nBit) {
    CDib& page = Page(nBit);
    // A header over the shared page, not a copy; the step is the page's own stride.
    const cv::Mat m(kHeight, kWidth, nBit == 24 ? CV_8UC3 : CV_8UC1, page.GetImgBuf(),
                    size_t(page.GetLineByte()));
    // Declared outside the loop, so cv::LUT allocates it in the first pass and reuses it in later
    // ones.
    cv::Mat out;
    const auto t = GammaLut();
    // One single-channel table of 256 entries serves every channel of m. The Mat only borrows t's
    // memory, so t must outlive it; the cast is there because the constructor takes a non-const
    // pointer.
    const cv::Mat lut(1, 256, CV_8U, const_cast<uint8_t*>(t.data()));
    for (auto _ : state)
        cv::LUT(m, lut, out);
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

// --- colour to gray ---------------------------------------------------------

// Colour reduction works in place, so each pass starts from a fresh copy
// (outside the timing).
struct Work {
    // Sized from the page at construction. Refill copies that many bytes, so it must be given the
    // same page or one at least as large.
    std::vector<uint8_t> buf;
    explicit Work(const CDib& page) : buf(page.GetImgBuf(), page.GetImgBuf() + page.GetBufSize()) {}
    void Refill(benchmark::State& state, const CDib& page) {
        state.PauseTiming();
        std::memcpy(buf.data(), page.GetImgBuf(), buf.size());
        state.ResumeTiming();
    }
};

void Gray_Ours(benchmark::State& state) {
    CDib& page = Page(24);
    CDib dst;
    CColorReduce cr;
    // Set up once, untimed; each pass then converts all 6600 lines in one call.
    cr.Reset4Gray8(&page, &dst, 0);
    Work w(page);
    for (auto _ : state) {
        w.Refill(state, page);
        benchmark::DoNotOptimize(cr.Convert(w.buf.data(), kHeight));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void Gray_OpenCV(benchmark::State& state) {
    CDib& page = Page(24);
    const cv::Mat src(kHeight, kWidth, CV_8UC3, page.GetImgBuf(), size_t(page.GetLineByte()));
    // Allocated up front with the right size and type, so cvtColor has no need to reallocate it.
    cv::Mat gray(kHeight, kWidth, CV_8UC1);
    for (auto _ : state)
        cv::cvtColor(src, gray, cv::COLOR_BGR2GRAY);
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

// --- colour to 1 bit by threshold -------------------------------------------

void Threshold_Ours(benchmark::State& state) {
    CDib& page = Page(24);
    CDib dst;
    CColorReduce cr;
    cr.Reset4Gray1(&page, &dst, 0, 128);
    Work w(page);
    for (auto _ : state) {
        w.Refill(state, page);
        benchmark::DoNotOptimize(cr.Convert(w.buf.data(), kHeight));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void Threshold_OpenCV(benchmark::State& state) {
    CDib& page = Page(24);
    const cv::Mat src(kHeight, kWidth, CV_8UC3, page.GetImgBuf(), size_t(page.GetLineByte()));
    cv::Mat gray(kHeight, kWidth, CV_8UC1), bw(kHeight, kWidth, CV_8UC1);
    for (auto _ : state) {
        // Two steps over the whole page, through the gray image. THRESH_BINARY gives 255 above 128
        // and 0 up to and including it, one byte per pixel.
        cv::cvtColor(src, gray, cv::COLOR_BGR2GRAY);
        cv::threshold(gray, bw, 128, 255, cv::THRESH_BINARY);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

// --- palettes (no OpenCV peer: absolute goals) -------------------------------

std::vector<imgtk::RGBQUAD> Palette(int n) {
    std::vector<imgtk::RGBQUAD> p(static_cast<size_t>(n));
    // Fills four bytes per entry, so it relies on RGBQUAD having exactly that size; the fourth
    // byte is noise as well.
    FillPage(reinterpret_cast<uint8_t*>(p.data()), p.size() * 4);
    return p;
}

void Pal8Indexed_Ours(benchmark::State& state) {
    CDib& page = Page(24);
    CDib dst;
    CColorReduce cr;
    const auto pal = Palette(256);
    cr.Reset4RGB8(&page, &dst, pal.data());
    // Built from the palette that Reset4RGB8 got, and before the loop, so its cost is not in the
    // rate.
    cr.BuildIndexTable(pal.data());
    Work w(page);
    for (auto _ : state) {
        w.Refill(state, page);
        benchmark::DoNotOptimize(cr.ConvertIndexed(w.buf.data(), kHeight));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void Pal4Exact_Ours(benchmark::State& state) {
    CDib& page = Page(24);
    CDib dst;
    CColorReduce cr;
    const auto pal = Palette(16);
    cr.Reset4RGB4(&page, &dst, pal.data());
    Work w(page);
    for (auto _ : state) {
        w.Refill(state, page);
        benchmark::DoNotOptimize(cr.Convert(w.buf.data(), kHeight));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

// Prints the ratio ours / OpenCV of each pair after the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                m_rates[r.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %12s %12s %8s\n", "operation", "ours MB/s", "OpenCV MB/s", "ratio");
        for (const auto& [name, rate] : m_rates) {
            const auto pos = name.find("_Ours");
            if (pos == std::string::npos)
                continue;
            // 5 is the length of _Ours: Tone_Ours/24bit/real_time looks for
            // Tone_OpenCV/24bit/real_time.
            const std::string peer = name.substr(0, pos) + "_OpenCV" + name.substr(pos + 5);
            auto p = m_rates.find(peer);
            // The two palette stages have no twin and show dashes; so does a stage whose twin was
            // filtered out of the run.
            if (p == m_rates.end())
                std::printf("%-24s %12.0f %12s %8s\n", name.c_str(), rate / 1e6, "-", "-");
            else
                std::printf("%-24s %12.0f %12.0f %8.2f\n", name.c_str(), rate / 1e6,
                            p->second / 1e6, rate / p->second);
        }
    }

private:
    // Bytes per second by full benchmark name; the map's order sorts the table by name.
    std::map<std::string, double> m_rates;
};

} // namespace

// UseRealTime bases the rate on wall-clock time and adds /real_time to the name, so both halves of
// a pair need it.
BENCHMARK_CAPTURE(Tone_Ours, 24bit, 24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tone_OpenCV, 24bit, 24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tone_Ours, 8bit, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tone_OpenCV, 8bit, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Gray_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Gray_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Threshold_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Threshold_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pal8Indexed_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pal4Exact_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // The setting holds for all of OpenCV in this process, so it comes before any benchmark runs.
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The ratio table appears when this call ends with the reporter's Finalize, after the last
    // benchmark.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
