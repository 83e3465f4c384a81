// Colour reduction and the LUV palette on a 5100 x 6600 24-bit page
// (8.5 x 11 inches at 600 dpi), in pipeline-sized blocks. MB/s of input.
// "noise" pages have an unrelated colour in every pixel (the worst case
// for the nearest-colour search); "scan" pages are smooth gradients with
// a little noise, like a scanned photograph.
#include "scankit/CIELUVPalette.h"
#include "scankit/ColorReduce.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

using imgtk::CColorReduce;
using imgtk::CDib;

namespace {

// Times the CColorReduce conversions, the building of the index table and the LUV palette on pages
// made in memory. Page builds each of its two kinds once and shares it, so Reduce converts a work
// copy that is refilled outside the timing before every pass. The pseudo-random data comes from
// Next with fixed seeds, so every run sees the same pages and palettes. Reduce sets up its
// converter once before the timed loop, while LuvHistogramPalette repeats init, count and conclude
// in every iteration.
constexpr int kWidth = 5100;
constexpr int kHeight = 6600;
constexpr int kBlock = 64;
// The last block of the page is shorter.
constexpr int BlockLines(int l) {
    // At l = 6592, the start of the 104th block, 8 lines are left.
    return kHeight - l < kBlock ? kHeight - l : kBlock;
}

// One xorshift step on the caller's state. The state must not be 0, which would yield 0 for ever.
uint32_t Next(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

CDib& Page(bool scanLike) {
    static std::map<bool, CDib> pages;
    auto it = pages.find(scanLike);
    if (it != pages.end())
        return it->second;
    // std::map nodes do not move, so a reference given out earlier stays valid when the other page
    // is added.
    CDib& d = pages[scanLike];
    d.NewPixelBmp(24, kHeight, kWidth, 600, 600);
    d.AllocBuffer(kHeight);
    uint32_t x = 0x2545F491;
    for (int l = 0; l < kHeight; ++l) {
        uint8_t* p = d.GetImgBuf() + int64_t(l) * d.GetLineByte();
        for (int i = 0; i < kWidth; ++i, p += 3) {
            if (scanLike) {
                // One draw in -4..3 shifts all three channels alike; the clamp keeps the edges
                // from wrapping, as 0 - 4 would become 252.
                const int n = int(Next(x) >> 29) - 4;
                p[0] = uint8_t(std::clamp(i * 255 / kWidth + n, 0, 255));
                p[1] = uint8_t(std::clamp(l * 255 / kHeight + n, 0, 255));
                p[2] = uint8_t(std::clamp((i + l) * 255 / (kWidth + kHeight) + n, 0, 255));
            } else {
                const uint32_t v = Next(x);
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v >> 16);
            }
        }
    }
    return d;
}

std::vector<imgtk::RGBQUAD> Palette(int n) {
    std::vector<imgtk::RGBQUAD> p(static_cast<size_t>(n));
    // With the same seed each time, Palette(16) equals the first 16 entries of Palette(256).
    uint32_t x = 0x1234567;
    for (auto& e : p) {
        const uint32_t v = Next(x);
        e = imgtk::RGBQUAD{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0};
    }
    return p;
}

enum Op { kGray8, kGray1, kPal4, kPal8, kPal8Indexed };

void Reduce(benchmark::State& state) {
    const Op op = Op(state.range(0));
    CDib& page = Page(state.range(1) != 0);
    const auto pal16 = Palette(16), pal256 = Palette(256);
    CDib dst;
    CColorReduce cr;
    switch (op) {
    case kGray8:
        cr.Reset4Gray8(&page, &dst, 0);
        break;
    case kGray1:
        cr.Reset4Gray1(&page, &dst, 0, 128);
        break;
    case kPal4:
        cr.Reset4RGB4(&page, &dst, pal16.data());
        break;
    // kPal8 and kPal8Indexed share this set-up, index table included; they differ only in the
    // convert call of the timed loop.
    default:
        cr.Reset4RGB8(&page, &dst, pal256.data());
        cr.BuildIndexTable(pal256.data());
        break;
    }
    std::vector<uint8_t> work(size_t(page.GetBufSize()));
    const int stride = page.GetLineByte();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), page.GetImgBuf(), work.size());
        state.ResumeTiming();
        for (int l = 0; l < kHeight; l += kBlock) {
            uint8_t* block = work.data() + int64_t(l) * stride;
            benchmark::DoNotOptimize(op == kPal8Indexed ? cr.ConvertIndexed(block, BlockLines(l))
                                                        : cr.Convert(block, BlockLines(l)));
        }
    }
    // Input bytes, whatever the output depth, so the rates of the operations compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

void BuildIndexTable(benchmark::State& state) {
    const auto pal = Palette(256);
    CColorReduce cr;
    for (auto _ : state)
        benchmark::DoNotOptimize(cr.BuildIndexTable(pal.data()));
}

void LuvHistogramPalette(benchmark::State& state) {
    CDib& page = Page(true);
    std::vector<uint8_t> pal(256 * 4);
    imgtk::CCIELUVPalette p;
    for (auto _ : state) {
        // Init, one count per block and conclude together make one palette, so all of them are
        // timed.
        p.process_init(&page, 8);
        for (int l = 0; l < kHeight; l += kBlock)
            p.process_count(page.GetImgBuf() + int64_t(l) * page.GetLineByte(), BlockLines(l),
                            &page, 8);
        benchmark::DoNotOptimize(p.process_conclude(pal.data(), &page, 8));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetBufSize());
}

} // namespace

BENCHMARK(Reduce)
    ->ArgNames({"op", "scan"})
    ->Args({kGray8, 0})
    ->Args({kGray1, 0})
    ->Args({kPal4, 0})
    ->Args({kPal4, 1})
    ->Args({kPal8, 0})
    ->Args({kPal8, 1})
    ->Args({kPal8Indexed, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BuildIndexTable)->Unit(benchmark::kMillisecond);
// A single pass is timed, not as many as the library would choose.
BENCHMARK(LuvHistogramPalette)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
