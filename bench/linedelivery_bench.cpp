// Line delivery of a 600 dpi Letter-width scan (5100 pixels): colour rows
// aligned and converted in place in one line buffer, per batch of raw
// lines as a scan reads them, for the copy path (whole-line positions), the
// interpolating path (a motor pitch that is not the requested one) in each
// layout, colour order and sample size, and a pitch of 4/3 line, whose
// positions lie so near thirds that the double sum's rounding depends on
// the sample (no fixed-point weight; the vector double lines). Throughput is
// in bytes of raw lines. SCANKIT_ISA=portable runs the double path.
#include "chipdrv/LineConverter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kPixels = 5100;
constexpr uint32_t kBatch = 300; // raw lines of one batch

void Convert(benchmark::State& state, chipdrv::RawFormat format, bool wide, double yScale,
             bool bgr = false) {
    chipdrv::LineLayout l;
    l.format = format;
    l.wide = wide;
    l.bgr = bgr;
    const uint32_t samples = format == chipdrv::RawFormat::Gray ? 1 : 3;
    l.desiredPPL = kPixels;
    l.desiredBPL = samples * kPixels * (wide ? 2 : 1);
    l.scanBPL = l.desiredBPL + 2;
    l.yScale = yScale;
    if (samples == 3) {
        l.offset[0] = 16 * yScale;
        l.offset[1] = 8 * yScale;
    }
    std::vector<uint8_t> buf(size_t(l.desiredBPL) * 2 + size_t(kBatch) * l.scanBPL);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i * 7);
    // The path measured makes the bytes of the double path.
    std::vector<uint8_t> lines[2];
    for (int i = 0; i < 2; ++i) {
        lines[i] = buf;
        chipdrv::LinePositions st;
        chipdrv::InitLinePositions(l, st);
        const int64_t made = chipdrv::ConvertLines(
            l, st, lines[i].data() + 2 * size_t(l.desiredBPL), kBatch, lines[i].data(), UINT32_MAX,
            true, i ? imgtk::kernels::BestIsa() : imgtk::kernels::Isa::kPortable);
        lines[i].resize(size_t(std::max<int64_t>(made, 0)) * l.desiredBPL);
    }
    if (lines[0].empty() || lines[0] != lines[1]) {
        state.SkipWithError("the lines differ from the double path's");
        return;
    }
    uint8_t* raw = buf.data() + 2 * size_t(l.desiredBPL);
    for (auto _ : state) {
        chipdrv::LinePositions st;
        chipdrv::InitLinePositions(l, st);
        benchmark::DoNotOptimize(
            chipdrv::ConvertLines(l, st, raw, kBatch, buf.data(), UINT32_MAX, true));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * l.scanBPL);
}

void BM_ColourAligned(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::PixelColor, false, 1.0);
}
void BM_ColourInterpolated(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::PixelColor, false, 0.99922);
}
void BM_ColourBgrInterpolated(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::PixelColor, false, 0.99922, true);
}
void BM_ColourInterpolatedNoWeights(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::PixelColor, false, 4.0 / 3);
}
void BM_LineColourInterpolated(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::LineColor, false, 0.99922);
}
void BM_Colour14BitAligned(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::PixelColor, true, 1.0);
}
void BM_Colour14BitInterpolated(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::PixelColor, true, 0.99922);
}
void BM_LineColour14BitInterpolated(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::LineColor, true, 0.99922);
}
void BM_GrayInterpolated(benchmark::State& s) {
    Convert(s, chipdrv::RawFormat::Gray, false, 0.99922);
}

BENCHMARK(BM_ColourAligned);
BENCHMARK(BM_ColourInterpolated);
BENCHMARK(BM_ColourBgrInterpolated);
BENCHMARK(BM_ColourInterpolatedNoWeights);
BENCHMARK(BM_LineColourInterpolated);
BENCHMARK(BM_Colour14BitAligned);
BENCHMARK(BM_Colour14BitInterpolated);
BENCHMARK(BM_LineColour14BitInterpolated);
BENCHMARK(BM_GrayInterpolated);

} // namespace

BENCHMARK_MAIN();
