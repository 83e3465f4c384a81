// The colour scan pipeline against OpenCV doing the same stages: the
// chart page at 600 dpi (5100 x 6600, bench::ScanPage) reduced to 300 dpi,
// through the tone curve, red and blue exchanged into scan order and a
// 3 x 3 sharpening, single-threaded. The pipeline reads the page's lines
// from a scanner in memory (a memcpy of every raw line, counted in its
// time) and works in blocks of 64 finished lines; OpenCV works on the
// whole page where it lies (no copy; nothing writes to it), each call out
// of place:
//   600 -> 300: the pipeline's reduction without the descreen filter
//     keeps pixel (2x + 1, 2y + 1): resize INTER_NEAREST at the factor 0.5
//     (source pixel 2x) of the view from (1, 1). (INTER_NEAREST_EXACT takes
//     the even pixels at this factor in OpenCV 4.6.)
//   tone: LUT with the pipeline's own curve;
//   order: cvtColor BGR2RGB (out of place, OpenCV's fastest exchange);
//   Sharp: filter2D with replicated borders.
// The same work to the byte: the check requires OpenCV's page to be the
// pipeline's, every byte of it.
#include "Compare.h"
#include "MemoryScanner.h"

#include "scankit/GammaFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using bench::kPageHeight;
using bench::kPageWidth;

constexpr float kPageInches = 11.0f;
constexpr int32_t kBlock = 64; // finished lines per SS_Scan call
constexpr int kOutWidth = kPageWidth / 2;
constexpr int kOutHeight = kPageHeight / 2;

// The whole scan's finished lines, packed (rows of kOutWidth pixels).
bool ScanWhole(pipeline::CScanPipeline& p, const SSScanStruct& desc, std::vector<uint8_t>& out) {
    SSScanStruct s = desc;
    uint8_t info[40];
    int32_t stride = 0, order = 0;
    if (!p.RealScanInit(&s, info, &stride, &order, 1))
        return false;
    std::vector<uint8_t> buf(size_t(kBlock) * size_t(stride));
    const size_t row = size_t(kOutWidth) * 3;
    out.clear();
    for (;;) {
        const int32_t n = p.Scan(buf.data(), kBlock);
        if (n <= 0)
            break;
        for (int32_t l = 0; l < n; ++l)
            out.insert(out.end(), buf.begin() + ptrdiff_t(l) * stride,
                       buf.begin() + ptrdiff_t(l) * stride + ptrdiff_t(row));
    }
    p.ScanEnd();
    return out.size() == row * kOutHeight;
}

void ColourScan(benchmark::State& state) {
    const std::vector<uint8_t>& page = bench::ScanPage(3);
    bench::MemoryScanner hw(&page);
    pipeline::CScanPipeline p(hw);
    const SSScanStruct s = bench::ColourChain(p, kPageInches);
    // The curve the pipeline's tone stage builds from the same settings.
    uint8_t table[256];
    imgtk::CGammaFilter::CalcTable(table, 8, s.brightness[1], s.contrast[1], s.highlight[1],
                                   s.gamma[1], s.shadow[1]);
    const cv::Mat lut(1, 256, CV_8U, table);
    const float k[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    const cv::Mat kernel(3, 3, CV_32F, const_cast<float*>(k));
    const cv::Mat odd =
        cv::Mat(kPageHeight, kPageWidth, CV_8UC3,
                const_cast<uint8_t*>(page.data()))(cv::Rect(1, 1, kPageWidth - 1, kPageHeight - 1));
    std::vector<uint8_t> buf;
    cv::Mat half, toned, ordered, sharp;
    int64_t lines = 0;
    bench::Compare(
        state, int64_t(page.size()), [] {}, [&] { lines = bench::RunScan(p, s, kBlock, buf); },
        [&] {
            cv::resize(odd, half, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
            cv::LUT(half, lut, toned);
            cv::cvtColor(toned, ordered, cv::COLOR_BGR2RGB);
            cv::filter2D(ordered, sharp, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        },
        [&] {
            std::vector<uint8_t> ours;
            if (lines != kOutHeight || !ScanWhole(p, s, ours))
                return bench::Check{"DIFFERENT: the pipeline gave no whole page", false};
            if (!sharp.isContinuous() || sharp.total() * 3 != ours.size())
                return bench::Check{"DIFFERENT: OpenCV's page has another size", false};
            return bench::SameBytes(ours.data(), sharp.data, ours.size());
        });
}

} // namespace

BENCHMARK(ColourScan)
    ->Name("Pipeline/Reduce300_Tone_RBOrder_Sharp")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    return bench::RunWithTable(argc, argv);
}
