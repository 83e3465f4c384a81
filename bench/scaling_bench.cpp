// Scaling of a 600 dpi Letter page (5100 x 6600): reduction to 300 dpi with
// horizontal averaging, and enlargement by 1.5, for 8-bit and 24-bit
// lines. Throughput is in bytes of input.
#include "scankit/Dib.h"
#include "scankit/Scaling.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kWidth = 5100;
constexpr int kHeight = 6600;

// Each 64-byte run starts from a new random value and counts up by one, wrapping at 256, so the
// data varies without a random draw per byte. The seed is fixed: every run converts the same
// bytes.
std::vector<uint8_t> Page(const imgtk::CDib& dib) {
    std::vector<uint8_t> v(size_t(dib.GetLineByte()) * dib.GetHeight());
    std::mt19937 rng(1);
    for (size_t i = 0; i < v.size(); i += 64) {
        const uint8_t b = static_cast<uint8_t>(rng());
        for (size_t k = i; k < std::min(v.size(), i + 64); ++k)
            v[k] = static_cast<uint8_t>(b + k);
    }
    return v;
}

void Scale(benchmark::State& state, uint16_t nBit, uint16_t srcDpi, int16_t dstDpi, int average) {
    imgtk::CDib src, dst;
    // Height comes before width in this call.
    src.NewPixelBmp(nBit, kHeight, kWidth, srcDpi, srcDpi);
    std::vector<uint8_t> in = Page(src);
    imgtk::CScaling s;
    s.Reset(&src, &dst, dstDpi, 0, average);
    // Sized only after Reset has given dst its geometry. The larger stride times the larger height
    // covers both directions: the source decides in a reduction, the result in an enlargement.
    std::vector<uint8_t> out(size_t(std::max(src.GetLineByte(), dst.GetLineByte())) *
                             std::max(src.GetHeight(), dst.GetHeight()));
    for (auto _ : state) {
        s.Reset(&src, &dst, dstDpi, 0, average);
        benchmark::DoNotOptimize(s.Convert(out.data(), in.data(), kHeight, 1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

} // namespace

BENCHMARK_CAPTURE(Scale, Reduce600to300_8bit, 8, 600, 300, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, Reduce600to300_24bit, 24, 600, 300, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, Reduce600to300_24bit_NoAverage, 24, 600, 300, 0)
    ->Unit(benchmark::kMillisecond);
// The pixel count stays 5100 x 6600; only the declared source resolution drops to 400, so 600 /
// 400 gives the factor 1.5.
BENCHMARK_CAPTURE(Scale, Enlarge1_5_8bit, 8, 400, 600, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scale, Enlarge1_5_24bit, 24, 400, 600, 0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
