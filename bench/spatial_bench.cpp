// Each built-in 3 x 3 mask on a 600 dpi Letter page (5100 x 6600), 8-bit
// and 24-bit, filtered in blocks of 64 lines as the scan pipeline does.
// Throughput is in bytes of input.
#include "scankit/Dib.h"
#include "scankit/SpatialFilter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kWidth = 5100;
constexpr int kHeight = 6600;
constexpr int kBlock = 64;

void Spatial(benchmark::State& state, uint16_t nBit) {
    const int16_t id = static_cast<int16_t>(state.range(0));
    imgtk::CDib dib;
    dib.NewPixelBmp(nBit, kHeight, kWidth, 600, 600);
    std::vector<uint8_t> page(size_t(dib.GetLineByte()) * kHeight);
    std::mt19937 rng(3);
    for (uint8_t& b : page)
        b = static_cast<uint8_t>(rng());
    imgtk::CSpatialFilter f;
    f.SetMask(id);
    char name[16] = {};
    imgtk::CSpatialFilter::GetMaskName(id, name);
    state.SetLabel(name);
    for (auto _ : state) {
        f.Reset(&dib);
        for (int y = 0; y < kHeight; y += kBlock)
            f.Convert(page.data() + size_t(y) * dib.GetLineByte(), std::min(kBlock, kHeight - y));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

} // namespace

BENCHMARK_CAPTURE(Spatial, Gray8, 8)->DenseRange(1, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Spatial, Rgb24, 24)->DenseRange(1, 5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
