// Tone tables, tone curves and histograms on the simulator's chart at
// 600 dpi (bench::ScanPage, 5100 x 6600: 8.5 x 11 inches). MB/s of input.
// The tone table works in place: every pass starts from a fresh copy of the
// page (outside the timing), not from what the previous pass left (a table
// applied over and over turns any page uniform).
#include "Compare.h"

#include "scankit/GammaFilter.h"
#include "scankit/HistoFilter.h"
#include "scankit/ToneFilter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>

using imgtk::CDib;

namespace {

constexpr int kWidth = bench::kPageWidth;
constexpr int kHeight = bench::kPageHeight;

// The chart as 8-bit gray (its green), 24-bit BGR or 32-bit BGRX lines.
const CDib& Page(uint16_t nBit) {
    static std::map<uint16_t, CDib> pages;
    auto it = pages.find(nBit);
    if (it != pages.end())
        return it->second;
    CDib& d = pages[nBit];
    d.NewPixelBmp(nBit, kHeight, kWidth, 600, 600);
    d.AllocBuffer(kHeight);
    const std::vector<uint8_t>& chart = bench::ScanPage(nBit == 8 ? 1 : 3);
    if (nBit != 32) {
        std::memcpy(d.GetImgBuf(), chart.data(), std::min(chart.size(), size_t(d.GetBufSize())));
    } else {
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
            std::memcpy(d.GetImgBuf() + 4 * i, chart.data() + 3 * i, 3);
            d.GetImgBuf()[4 * i + 3] = 0;
        }
    }
    return d;
}

// Pipeline-sized blocks of 64 lines (the last one shorter).
constexpr int kBlock = 64;
constexpr int BlockLines(int l) {
    return kHeight - l < kBlock ? kHeight - l : kBlock;
}

void ToneTable(benchmark::State& state) {
    const uint16_t nBit = uint16_t(state.range(0));
    const int16_t channel = int16_t(state.range(1));
    const CDib& page = Page(nBit);
    CDib work(page);
    imgtk::CGammaFilter gamma(10, 20, 0, 5, 0);
    imgtk::CToneFilter f;
    f.Append(gamma);
    f.SetChannel(channel);
    f.Reset(&work);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.GetImgBuf(), page.GetImgBuf(), size_t(page.GetBufSize()));
        state.ResumeTiming();
        for (int l = 0; l < kHeight; l += kBlock)
            benchmark::DoNotOptimize(
                f.Convert(work.GetImgBuf() + int64_t(l) * work.GetLineByte(), BlockLines(l)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void HistogramCount(benchmark::State& state) {
    const uint16_t nBit = uint16_t(state.range(0));
    CDib page(Page(nBit));
    imgtk::CHistoFilter h;
    h.SetChannel(int16_t(state.range(1)));
    h.HistoReset(&page);
    for (auto _ : state) {
        for (int l = 0; l < kHeight; l += kBlock)
            benchmark::DoNotOptimize(
                h.HistoCount(page.GetImgBuf() + int64_t(l) * page.GetLineByte(), BlockLines(l)));
        h.HistoEqualization();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void CurveTable(benchmark::State& state) {
    static uint8_t table[1 << 14];
    const int16_t bits = int16_t(state.range(0));
    for (auto _ : state) {
        imgtk::CGammaFilter::CalcTable(table, bits, 10, 20, 5, 7, -3);
        benchmark::DoNotOptimize(table[0]);
    }
}

} // namespace

BENCHMARK(ToneTable)
    ->Args({24, 0})
    ->Args({24, 1})
    ->Args({8, 0})
    ->Args({32, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(HistogramCount)
    ->Args({24, 0})
    ->Args({24, 2})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CurveTable)->Arg(8)->Arg(14);

BENCHMARK_MAIN();
