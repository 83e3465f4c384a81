// Ordered dithering of a 600 dpi Letter page (5100 x 6600) with each named
// pattern: 8-bit gray to 1 bit, and 24-bit colour to 4 bits. Throughput is
// in bytes of input.
#include "scankit/Dib.h"
#include "scankit/Halftone.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 5100;
constexpr int kHeight = 6600;

void Halftone(benchmark::State& state, uint16_t nBit) {
    const int16_t id = static_cast<int16_t>(state.range(0));
    imgtk::CDib src, dst;
    src.NewPixelBmp(nBit, kHeight, kWidth, 600, 600);
    std::vector<uint8_t> page(size_t(src.GetLineByte()) * kHeight);
    std::mt19937 rng(2);
    for (uint8_t& b : page)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> buf(page);
    imgtk::CHalftone h;
    h.SetPattern(id);
    char name[16] = {};
    imgtk::CHalftone::GetPatternName(id, name);
    state.SetLabel(name);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buf.data(), page.data(), page.size());
        h.Reset(&src, &dst);
        state.ResumeTiming();
        benchmark::DoNotOptimize(h.Convert(buf.data(), kHeight));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

} // namespace

BENCHMARK_CAPTURE(Halftone, Gray8, 8)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Halftone, Rgb24, 24)->DenseRange(0, 11, 11)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
