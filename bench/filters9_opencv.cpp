// The scaling, spatial and halftone filters against the equivalent OpenCV
// calls on the same 600 dpi Letter page (5100 x 6600), single-threaded.
// Each benchmark times both in the same iteration; the reported time is
// ours, and the counter "ratio" is OpenCV's time over ours (above 1: we
// are faster). Built only when OpenCV is installed.
#include "Compare.h"

#include "scankit/Dib.h"
#include "scankit/Halftone.h"
#include "scankit/Scaling.h"
#include "scankit/SpatialFilter.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 5100;
constexpr int kHeight = 6600;
constexpr int kBlock = 64;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::vector<uint8_t> Page(size_t bytes, unsigned seed) {
    std::vector<uint8_t> v(bytes);
    std::mt19937 rng(seed);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

void Report(benchmark::State& state, double ours, double theirs, size_t bytes) {
    state.counters["ours_MBps"] = double(bytes) * state.iterations() / ours / 1e6;
    state.counters["opencv_MBps"] = double(bytes) * state.iterations() / theirs / 1e6;
    state.counters["ratio"] = theirs / ours;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Enlargement x1.5 against INTER_LINEAR (the 600 -> 300 reduction is
// compared with the same work in stages_opencv.cpp).
void VsResize(benchmark::State& state, uint16_t nBit, uint16_t srcDpi, int16_t dstDpi,
              int interpolation) {
    cv::setNumThreads(1);
    imgtk::CDib src, dst;
    src.NewPixelBmp(nBit, kHeight, kWidth, srcDpi, srcDpi);
    const int32_t stride = src.GetLineByte();
    std::vector<uint8_t> in = Page(size_t(stride) * kHeight, 5);
    imgtk::CScaling s;
    s.Reset(&src, &dst, dstDpi, 0, 1);
    std::vector<uint8_t> out(size_t(std::max(stride, dst.GetLineByte())) *
                             std::max(kHeight, dst.GetHeight()));
    const int type = nBit == 24 ? CV_8UC3 : CV_8UC1;
    cv::Mat cvIn(kHeight, kWidth, type, in.data(), stride);
    cv::Mat cvOut;
    const cv::Size size(dst.GetWidth(), dst.GetHeight());
    double ours = 0, theirs = 0;
    state.SetLabel("outputs not compared");
    for (auto _ : state) {
        auto t0 = Clock::now();
        s.Reset(&src, &dst, dstDpi, 0, 1);
        benchmark::DoNotOptimize(s.Convert(out.data(), in.data(), kHeight, 1));
        auto t1 = Clock::now();
        cv::resize(cvIn, cvOut, size, 0, 0, interpolation);
        auto t2 = Clock::now();
        benchmark::ClobberMemory();
        ours += Seconds(t0, t1);
        theirs += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    Report(state, ours, theirs, in.size());
}

// Each built-in 3 x 3 mask in blocks of 64 lines against cv::filter2D with
// the same kernel (coefficients over the divisor) and replicated borders.
void VsFilter2D(benchmark::State& state, uint16_t nBit) {
    cv::setNumThreads(1);
    const int16_t id = static_cast<int16_t>(state.range(0));
    imgtk::CDib dib;
    dib.NewPixelBmp(nBit, kHeight, kWidth, 600, 600);
    const int32_t stride = dib.GetLineByte();
    std::vector<uint8_t> page = Page(size_t(stride) * kHeight, 6);
    std::vector<uint8_t> cvPage(page);
    imgtk::CSpatialFilter f;
    f.SetMask(id);
    int32_t m[64];
    int32_t d = 0;
    f.GetMask(m, &d);
    cv::Mat kernel(3, 3, CV_32F);
    for (int i = 0; i < 9; ++i)
        kernel.at<float>(i / 3, i % 3) = float(m[i]) / float(d < 2 ? 1 : d);
    char name[16] = {};
    imgtk::CSpatialFilter::GetMaskName(id, name);
    state.SetLabel(std::string(name) + ", outputs not compared");
    const int type = nBit == 24 ? CV_8UC3 : CV_8UC1;
    cv::Mat cvIn(kHeight, kWidth, type, cvPage.data(), stride);
    cv::Mat cvOut;
    double ours = 0, theirs = 0;
    const std::vector<uint8_t> original(page);
    for (auto _ : state) {
        // The filter works in place: every pass on the unfiltered page.
        std::memcpy(page.data(), original.data(), page.size());
        auto t0 = Clock::now();
        f.Reset(&dib);
        for (int y = 0; y < kHeight; y += kBlock)
            f.Convert(page.data() + size_t(y) * stride, std::min(kBlock, kHeight - y));
        auto t1 = Clock::now();
        cv::filter2D(cvIn, cvOut, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        auto t2 = Clock::now();
        benchmark::ClobberMemory();
        ours += Seconds(t0, t1);
        theirs += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    Report(state, ours, theirs, page.size());
}

// Ordered dithering has no OpenCV peer; its goal is 2 GB/s of 8-bit input.
void Halftone8(benchmark::State& state) {
    const int16_t id = static_cast<int16_t>(state.range(0));
    imgtk::CDib src, dst;
    src.NewPixelBmp(8, kHeight, kWidth, 600, 600);
    const std::vector<uint8_t> page = Page(size_t(src.GetLineByte()) * kHeight, 7);
    std::vector<uint8_t> buf(page);
    imgtk::CHalftone h;
    h.SetPattern(id);
    char name[16] = {};
    imgtk::CHalftone::GetPatternName(id, name);
    state.SetLabel(name);
    double ours = 0;
    for (auto _ : state) {
        std::memcpy(buf.data(), page.data(), page.size());
        auto t0 = Clock::now();
        h.Reset(&src, &dst);
        benchmark::DoNotOptimize(h.Convert(buf.data(), kHeight));
        auto t1 = Clock::now();
        ours += Seconds(t0, t1);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["ours_MBps"] = double(page.size()) * state.iterations() / ours / 1e6;
    state.counters["goal_ratio"] = double(page.size()) * state.iterations() / ours / 2e9;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

} // namespace

BENCHMARK_CAPTURE(VsResize, Enlarge1_5_8bit_vs_INTER_LINEAR, 8, 400, 600, cv::INTER_LINEAR)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VsResize, Enlarge1_5_24bit_vs_INTER_LINEAR, 24, 400, 600, cv::INTER_LINEAR)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VsFilter2D, Gray8, 8)
    ->DenseRange(1, 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VsFilter2D, Rgb24, 24)
    ->DenseRange(1, 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Halftone8)->DenseRange(0, 11)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return bench::RunWithTable(argc, argv);
}
