// Tone tables, tone curves and histograms on a 5100 x 6600 page
// (8.5 x 11 inches at 600 dpi). MB/s of input.
#include "scankit/GammaFilter.h"
#include "scankit/HistoFilter.h"
#include "scankit/ToneFilter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

using imgtk::CDib;

namespace {

constexpr int kWidth = 5100;
constexpr int kHeight = 6600;

CDib& Page(uint16_t nBit) {
    static std::map<uint16_t, CDib> pages;
    auto it = pages.find(nBit);
    if (it != pages.end())
        return it->second;
    CDib& d = pages[nBit];
    d.NewPixelBmp(nBit, kHeight, kWidth, 600, 600);
    d.AllocBuffer(kHeight);
    uint32_t x = 0x9E3779B9;
    for (int32_t i = 0; i < d.GetBufSize(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        d.GetImgBuf()[i] = static_cast<uint8_t>(x >> 24);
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
    CDib& page = Page(nBit);
    imgtk::CGammaFilter gamma(10, 20, 0, 5, 0);
    imgtk::CToneFilter f;
    f.Append(gamma);
    f.SetChannel(channel);
    f.Reset(&page);
    for (auto _ : state)
        for (int l = 0; l < kHeight; l += kBlock)
            benchmark::DoNotOptimize(
                f.Convert(page.GetImgBuf() + int64_t(l) * page.GetLineByte(), BlockLines(l)));
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void HistogramCount(benchmark::State& state) {
    const uint16_t nBit = uint16_t(state.range(0));
    CDib& page = Page(nBit);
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
