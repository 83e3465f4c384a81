// Pipeline throughput against OpenCV doing the same stages: a 600 dpi
// Letter colour page (5100 x 6600) fed from memory, reduced to 300 dpi,
// through a tone curve and a 3 x 3 sharpening, single-threaded, in the
// pipeline's order (reduce first). Both read the same raw lines from
// memory in bands of the same size. OpenCV reduces by nearest pixel, its
// cheapest mode; the pipeline averages pixel pairs across and keeps every
// other line, so the comparison does not favour the pipeline. Prints MB/s
// of raw input and the ratio pipeline / OpenCV.
#include "MemoryScanner.h"

#include "scankit/GammaFilter.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <vector>

namespace {

constexpr float kPageInches = 11.0f;
constexpr int32_t kBlock = 64; // finished lines per SS_Scan call
constexpr int kWidth = 5100;
constexpr int kHeight = 6600;
constexpr int kBand = 2 * kBlock; // raw lines per OpenCV band

// Time per page of each, from the runs' own report.
double g_ours = 0, g_opencv = 0;

void Pipeline(benchmark::State& state) {
    bench::MemoryScanner hw;
    pipeline::CScanPipeline p(hw);
    const SSScanStruct s = bench::ColourChain(p, kPageInches);
    std::vector<uint8_t> buf;
    for (auto _ : state) {
        const int64_t lines = bench::RunScan(p, s, kBlock, buf);
        benchmark::DoNotOptimize(lines);
        if (lines != kHeight / 2)
            state.SkipWithError("wrong line count");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void OpenCV(benchmark::State& state) {
    // The same curve the pipeline's tone stage uses, the Sharp mask.
    uint8_t table[256];
    imgtk::CGammaFilter::CalcTable(table, 8, 10, 15, 0, 5, 0);
    const cv::Mat lut(1, 256, CV_8U, table);
    const float k[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    const cv::Mat kernel(3, 3, CV_32F, const_cast<float*>(k));
    bench::MemoryScanner hw;
    SH_ScanRequest r{};
    hw.GetDefaultScanParam(nullptr, &r);
    uint8_t info[40];
    int32_t stride = 0, order = 0;
    hw.RealScanInit(&r, info, &stride, &order, 1);
    cv::Mat band(kBand, kWidth, CV_8UC3), half, toned, sharp;
    for (auto _ : state) {
        hw.RealScanInit(&r, info, &stride, &order, 1);
        for (int y = 0; y < kHeight; y += kBand) {
            const int n = hw.Scan(band.data, int16_t(kBand));
            if (n <= 0)
                break;
            cv::resize(band.rowRange(0, n), half, cv::Size(kWidth / 2, n / 2), 0, 0,
                       cv::INTER_NEAREST);
            cv::LUT(half, lut, toned);
            cv::filter2D(toned, sharp, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
            benchmark::DoNotOptimize(sharp.data);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

} // namespace

BENCHMARK(Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    class Ratio : public benchmark::ConsoleReporter {
    public:
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& r : runs)
                (r.benchmark_name().rfind("Pipeline", 0) == 0 ? g_ours : g_opencv) =
                    r.GetAdjustedRealTime();
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_ours > 0 && g_opencv > 0)
        std::printf("pipeline / OpenCV throughput: %.2f (goal: at least 1)\n", g_opencv / g_ours);
    benchmark::Shutdown();
    return 0;
}
