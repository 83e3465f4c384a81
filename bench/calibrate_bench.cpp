// Software pixel calibration and dark-edge fill over a letter page at
// 600 dpi (5100 x 6600, 24-bit), in blocks of lines as the scan pipeline
// feeds them. Throughput is reported over the image bytes.
#include "scankit/Dib.h"
#include "scankit/FillArea.h"
#include "scankit/PixelCalibrate.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kWidth = 5100;
constexpr int32_t kHeight = 6600;
constexpr int32_t kBlockLines = 64;

struct Page {
    imgtk::CDib dib;
    std::vector<uint8_t> pixels;
    int32_t stride = 0;
    Page() {
        dib.NewPixelBmp(24, kHeight, kWidth, 600, 600);
        stride = dib.GetLineByte();
        pixels.resize(size_t(stride) * kHeight);
    }
    int64_t Bytes() const { return int64_t(stride) * kHeight; }
};

// A scanned page: paper with some texture, black bed margins of about 120
// pixels left and right and 80 lines top and bottom.
const Page& ScannedPage() {
    static Page page = [] {
        Page p;
        uint32_t seed = 12345;
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* line = p.pixels.data() + size_t(y) * p.stride;
            const int32_t left = 110 + (y / 97) % 20, right = kWidth - 115 - (y / 131) % 20;
            for (int32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const bool bed = y < 80 || y >= kHeight - 80 || x < left || x >= right;
                const uint8_t v = bed ? uint8_t(8 + (seed >> 29)) : uint8_t(150 + (seed >> 26));
                line[x * 3] = v;
                line[x * 3 + 1] = uint8_t(v + 2);
                line[x * 3 + 2] = uint8_t(v + 4);
            }
        }
        return p;
    }();
    return page;
}

void BM_PixelCalibrate(benchmark::State& state) {
    const bool blackOnly = state.range(0) != 0;
    Page page;
    std::memcpy(page.pixels.data(), ScannedPage().pixels.data(), page.pixels.size());
    // Per-column references with gain and offset errors.
    const int32_t refStride = imgtk::CDib::StrideOf(kWidth * 3);
    std::vector<uint8_t> ref(size_t(refStride) * 2);
    for (int32_t i = 0; i < kWidth * 3; ++i) {
        ref[i] = uint8_t(5 + i % 37);
        ref[refStride + i] = uint8_t(190 + i % 61);
    }
    imgtk::CPixelCalibrate cal;
    cal.SetBlackWhite(ref.data(), kWidth, 600);
    if (!cal.Reset(&page.dib, 0, 0, blackOnly ? 1 : 0)) {
        state.SkipWithError("Reset failed");
        return;
    }
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; y += kBlockLines)
            cal.Convert(page.pixels.data() + size_t(y) * page.stride,
                        std::min(kBlockLines, kHeight - y));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * page.Bytes());
}
BENCHMARK(BM_PixelCalibrate)->Arg(0)->Arg(1)->ArgName("blackOnly")->Unit(benchmark::kMillisecond);

void BM_FillDarkEdge(benchmark::State& state) {
    Page page;
    imgtk::CFillArea fill;
    fill.Reset(&page.dib, 3, 5, 50);
    for (auto _ : state) {
        // Every pass needs the dark margins back.
        state.PauseTiming();
        std::memcpy(page.pixels.data(), ScannedPage().pixels.data(), page.pixels.size());
        state.ResumeTiming();
        for (int32_t y = 0; y < kHeight; y += kBlockLines)
            fill.FillDarkEdge(page.pixels.data() + size_t(y) * page.stride,
                              std::min(kBlockLines, kHeight - y));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * page.Bytes());
}
BENCHMARK(BM_FillDarkEdge)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
