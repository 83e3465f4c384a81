// The scaling and spatial filters against the equivalent OpenCV calls on
// the simulator's chart at 600 dpi (bench::ScanPage, 5100 x 6600),
// single-threaded, through the harness of Compare.h: every pass starts from
// a fresh copy of the page, both throughputs and the ratio are reported and
// the two outputs are checked (the tolerance stated in the row). The
// ordered dither patterns have no OpenCV peer and report their rate only.
// Built only when OpenCV is installed.
#include "Compare.h"

#include "scankit/Dib.h"
#include "scankit/Halftone.h"
#include "scankit/Scaling.h"
#include "scankit/ScalingTable.h"
#include "scankit/SpatialFilter.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using bench::kPageHeight;
using bench::kPageWidth;
using bench::ScanPage;

constexpr int kBlock = 64; // lines per call, as the scan pipeline feeds them

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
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

// Our output's 600 x 600 square from destination position (x0, y0) against
// OpenCV's linear remap of the source on our grid.
bench::Check CheckOnOurGrid(const uint8_t* ours, int32_t stride, const cv::Mat& src,
                            uint16_t srcDpi, uint16_t dstDpi, int x0, int y0) {
    constexpr int kSide = 600;
    const std::vector<float> xs = OurGrid(srcDpi, dstDpi, src.cols, x0 + kSide);
    const std::vector<float> ys = OurGrid(srcDpi, dstDpi, src.rows, y0 + kSide);
    cv::Mat mapX(kSide, kSide, CV_32F), mapY(kSide, kSide, CV_32F), theirs;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            mapX.at<float>(y, x) = xs[size_t(x0 + x)];
            mapY.at<float>(y, x) = ys[size_t(y0 + y)];
        }
    cv::remap(src, theirs, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return SameRows(ours + size_t(y0) * size_t(stride) + size_t(x0) * src.elemSize(), stride,
                    theirs, 1);
}

// Enlargement x1.5 against INTER_LINEAR (the page's pixels taken as a
// 400 dpi image), checked on our own grid (the 600 -> 300 reduction is
// compared with the same work in stages_opencv.cpp). Both read the same
// fresh copy of the page.
void VsResize(benchmark::State& state, int bpp, uint16_t srcDpi, int16_t dstDpi,
              int interpolation) {
    cv::setNumThreads(1);
    imgtk::CDib src, dst;
    src.NewPixelBmp(uint16_t(bpp * 8), kPageHeight, kPageWidth, srcDpi, srcDpi);
    const int32_t stride = src.GetLineByte();
    const std::vector<uint8_t>& page = ScanPage(bpp);
    std::vector<uint8_t> in(page.size());
    imgtk::CScaling s;
    s.Reset(&src, &dst, dstDpi, 0, 1);
    std::vector<uint8_t> out(size_t(std::max(stride, dst.GetLineByte())) *
                             size_t(std::max(kPageHeight, dst.GetHeight())));
    const cv::Mat cvIn(kPageHeight, kPageWidth, bpp == 3 ? CV_8UC3 : CV_8UC1, in.data(),
                       size_t(stride));
    cv::Mat cvOut;
    const cv::Size size(dst.GetWidth(), dst.GetHeight());
    bench::Compare(
        state, int64_t(page.size()), [&] { std::memcpy(in.data(), page.data(), page.size()); },
        [&] {
            s.Reset(&src, &dst, dstDpi, 0, 1);
            benchmark::DoNotOptimize(s.Convert(out.data(), in.data(), kPageHeight, 1));
        },
        [&] { cv::resize(cvIn, cvOut, size, 0, 0, interpolation); },
        [&] {
            // resize's grid (pixel centres) is not ours (source pixel i lands
            // on destination position table[i], the gaps between
            // interpolated), so the times compare the same amount of work
            // while the check compares the 600 x 600 at the middle of our
            // output (the chart's patches and edges) and at its top left
            // with OpenCV's linear remap on our grid; remap's weights are in
            // 1/32 steps, hence the tolerance of 1.
            bench::Check c = CheckOnOurGrid(out.data(), dst.GetLineByte(), cvIn, srcDpi, dstDpi,
                                            dst.GetWidth() / 2 - 300, dst.GetHeight() / 2 - 300);
            const bench::Check corner =
                CheckOnOurGrid(out.data(), dst.GetLineByte(), cvIn, srcDpi, dstDpi, 0, 0);
            if (!corner.ok)
                c = {"top left " + corner.text, false};
            if (cvOut.cols != dst.GetWidth() || cvOut.rows != dst.GetHeight())
                c = {"DIFFERENT: OpenCV's size", false};
            c.text += " (vs remap on our grid)";
            return c;
        });
}

// Each built-in 3 x 3 mask in blocks of 64 lines, in place on a fresh copy,
// against cv::filter2D from the page with the same kernel (coefficients
// over the divisor) and replicated borders; a mask of equal coefficients
// against cv::blur, OpenCV's faster box filter, which gives filter2D's
// bytes.
void VsFilter2D(benchmark::State& state, int bpp) {
    cv::setNumThreads(1);
    const int16_t id = static_cast<int16_t>(state.range(0));
    imgtk::CDib dib;
    dib.NewPixelBmp(uint16_t(bpp * 8), kPageHeight, kPageWidth, 600, 600);
    const int32_t stride = dib.GetLineByte();
    const std::vector<uint8_t>& original = ScanPage(bpp);
    std::vector<uint8_t> page(original.size());
    imgtk::CSpatialFilter f;
    f.SetMask(id);
    int32_t m[64];
    int32_t d = 0;
    f.GetMask(m, &d);
    cv::Mat kernel(3, 3, CV_32F);
    for (int i = 0; i < 9; ++i)
        kernel.at<float>(i / 3, i % 3) = float(m[i]) / float(d < 2 ? 1 : d);
    const bool box = std::all_of(m, m + 9, [&](int32_t c) { return c == m[0]; });
    char name[16] = {};
    imgtk::CSpatialFilter::GetMaskName(id, name);
    const cv::Mat cvIn(kPageHeight, kPageWidth, bpp == 3 ? CV_8UC3 : CV_8UC1,
                       const_cast<uint8_t*>(original.data()), size_t(stride));
    cv::Mat cvOut;
    bench::Compare(
        state, int64_t(page.size()),
        [&] { std::memcpy(page.data(), original.data(), page.size()); },
        [&] {
            f.Reset(&dib);
            for (int y = 0; y < kPageHeight; y += kBlock)
                f.Convert(page.data() + size_t(y) * size_t(stride),
                          std::min(kBlock, kPageHeight - y));
        },
        [&] {
            if (box)
                cv::blur(cvIn, cvOut, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            else
                cv::filter2D(cvIn, cvOut, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        },
        [&] {
            // The check gathers the lines each block delivered (one held back
            // and delivered with the next block, the image's last with a
            // final call). Sharp and Edge Enhance (divisor 1) sum integers
            // and limit the sum as filter2D saturates its exact float sum:
            // identical. The others divide with rounding half up where
            // filter2D rounds a float product, so a tie or a float error may
            // differ by 1.
            std::memcpy(page.data(), original.data(), page.size());
            std::vector<uint8_t> delivered;
            delivered.reserve(page.size());
            f.Reset(&dib);
            for (int y = 0; y < kPageHeight; y += kBlock) {
                uint8_t* block = page.data() + size_t(y) * size_t(stride);
                f.Convert(block, std::min(kBlock, kPageHeight - y));
                delivered.insert(delivered.end(), block,
                                 block + size_t(f.GetLinesOut()) * size_t(stride));
            }
            std::vector<uint8_t> last(static_cast<size_t>(stride));
            f.Convert(last.data(), 0);
            delivered.insert(delivered.end(), last.begin(),
                             last.begin() + long(f.GetLinesOut()) * stride);
            bench::Check c{"DIFFERENT: " + std::to_string(delivered.size() / size_t(stride)) +
                               " lines delivered",
                           false};
            if (delivered.size() == page.size())
                c = SameRows(delivered.data(), stride, cvOut, d < 2 ? 0 : 1);
            c.text = std::string(name) + (box ? " (vs cv::blur), " : ", ") + c.text;
            return c;
        });
}

// Ordered dithering has no OpenCV peer (stages_opencv.cpp compares the
// 8 x 8 pattern with a compare against a tiled threshold image); its goal
// is 2 GB/s of 8-bit input. On fresh copies of the gray chart.
void Halftone8(benchmark::State& state) {
    const int16_t id = static_cast<int16_t>(state.range(0));
    imgtk::CDib src, dst;
    src.NewPixelBmp(8, kPageHeight, kPageWidth, 600, 600);
    const std::vector<uint8_t>& page = ScanPage(1);
    std::vector<uint8_t> buf(page.size());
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
        benchmark::DoNotOptimize(h.Convert(buf.data(), kPageHeight));
        auto t1 = Clock::now();
        ours += Seconds(t0, t1);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["ours_MBps"] = double(page.size()) * state.iterations() / ours / 1e6;
    state.counters["goal_ratio"] = double(page.size()) * state.iterations() / ours / 2e9;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

} // namespace

BENCHMARK_CAPTURE(VsResize, Enlarge1_5_8bit_vs_INTER_LINEAR, 1, 400, 600, cv::INTER_LINEAR)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VsResize, Enlarge1_5_24bit_vs_INTER_LINEAR, 3, 400, 600, cv::INTER_LINEAR)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VsFilter2D, Gray8, 1)
    ->DenseRange(1, 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VsFilter2D, Rgb24, 3)
    ->DenseRange(1, 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Halftone8)->DenseRange(0, 11)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return bench::RunWithTable(argc, argv);
}
