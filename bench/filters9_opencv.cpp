// The scaling, spatial and halftone filters against the equivalent OpenCV
// calls on the same 600 dpi Letter page (5100 x 6600), single-threaded.
// Each benchmark times both in the same iteration; the reported time is
// ours, and the counter "ratio" is OpenCV's time over ours (above 1: we
// are faster). Built only when OpenCV is installed.
#include "Compare.h"

#include "scankit/Dib.h"
#include "scankit/Halftone.h"
#include "scankit/Scaling.h"
#include "scankit/ScalingTable.h"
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

// Our output (rows of stride bytes) against OpenCV's, row by row: the
// two pad their lines differently.
bench::Check SameRows(const uint8_t* ours, int32_t stride, const cv::Mat& theirs, int tolerance) {
    const size_t row = theirs.cols * theirs.elemSize();
    std::vector<uint8_t> a(row * theirs.rows), b(a.size());
    for (int y = 0; y < theirs.rows; ++y) {
        std::memcpy(a.data() + row * y, ours + size_t(stride) * y, row);
        std::memcpy(b.data() + row * y, theirs.ptr(y), row);
    }
    return bench::SameBytes(a.data(), b.data(), a.size(), tolerance);
}

// Source coordinate of each destination position of an interpolation table.
std::vector<float> OurGrid(uint16_t srcDpi, uint16_t dstDpi, int32_t count, int32_t keep) {
    imgtk::CScalingTable t;
    t.Reset(srcDpi, dstDpi, count);
    std::vector<float> at;
    for (int32_t i = 0; i + 1 < count && int32_t(at.size()) < keep; ++i)
        for (int32_t d = t[i]; d < t[i + 1]; ++d)
            at.push_back(float(i) + float(d - t[i]) / float(t[i + 1] - t[i]));
    at.resize(keep);
    return at;
}

bench::Check CheckOnOurGrid(const uint8_t* ours, int32_t stride, const cv::Mat& src,
                            uint16_t srcDpi, uint16_t dstDpi) {
    constexpr int kSide = 600;
    const std::vector<float> xs = OurGrid(srcDpi, dstDpi, src.cols, kSide);
    const std::vector<float> ys = OurGrid(srcDpi, dstDpi, src.rows, kSide);
    cv::Mat mapX(kSide, kSide, CV_32F), mapY(kSide, kSide, CV_32F), theirs;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            mapX.at<float>(y, x) = xs[x];
            mapY.at<float>(y, x) = ys[y];
        }
    cv::remap(src, theirs, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return SameRows(ours, stride, theirs, 1);
}

// Enlargement x1.5 against INTER_LINEAR, checked on our own grid (the 600 -> 300 reduction is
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
    // resize's grid (pixel centres) is not ours (source pixel i lands on
    // destination position table[i], the gaps between interpolated), so the
    // times compare the same amount of work while the check compares the
    // top left 600 x 600 of our output with OpenCV's linear remap on our
    // grid; remap's weights are in 1/32 steps, hence the tolerance of 1.
    const bench::Check c = CheckOnOurGrid(out.data(), dst.GetLineByte(), cvIn, srcDpi, dstDpi);
    state.SetLabel(c.text + " (vs remap on our grid)");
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
    // The check gathers the lines each block delivered (one held back and
    // delivered with the next block, the image's last with a final call).
    // Sharp and Edge Enhance (divisor 1) sum integers and limit the sum as
    // filter2D saturates its exact float sum: identical. The others divide
    // with rounding half up where filter2D rounds a float product, so a
    // tie or a float error may differ by 1.
    std::memcpy(page.data(), original.data(), page.size());
    std::vector<uint8_t> delivered;
    delivered.reserve(page.size());
    f.Reset(&dib);
    for (int y = 0; y < kHeight; y += kBlock) {
        uint8_t* block = page.data() + size_t(y) * stride;
        f.Convert(block, std::min(kBlock, kHeight - y));
        delivered.insert(delivered.end(), block, block + size_t(f.GetLinesOut()) * stride);
    }
    std::vector<uint8_t> last(stride);
    f.Convert(last.data(), 0);
    delivered.insert(delivered.end(), last.begin(),
                     last.begin() + size_t(f.GetLinesOut()) * stride);
    bench::Check c{"DIFFERENT: " + std::to_string(delivered.size() / stride) + " lines delivered",
                   false};
    if (delivered.size() == page.size())
        c = SameRows(delivered.data(), stride, cvOut, d < 2 ? 0 : 1);
    state.SetLabel(std::string(name) + ", " + c.text);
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
