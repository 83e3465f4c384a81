// The pipeline streams: peak heap of a whole 600 dpi colour scan of 6,600
// raw lines against one of 660 lines, the same chain, fed from memory. The
// pipeline's memory is its filters' line buffers and tables, never the
// page, so the two peaks differ by far less than 2 MB. Every allocation of
// the process is counted; the figures are the peak above the heap in use
// when the scan starts.
#include "HeapCounter.h"
#include "MemoryScanner.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <vector>

namespace {

constexpr int32_t kBlock = 64;
constexpr int32_t kOpticalLines = bench::MemoryScanner::kOptical;

// Peak heap above the start of a scan of `rawLines` 600 dpi lines.
int64_t PeakOfScan(int32_t rawLines) {
    bench::MemoryScanner hw;
    pipeline::CScanPipeline p(hw);
    const SSScanStruct s = bench::ColourChain(p, float(rawLines) / kOpticalLines);
    std::vector<uint8_t> buf;
    const int64_t base = bench::heap::StartPeak();
    bench::RunScan(p, s, kBlock, buf);
    return bench::heap::Peak() - base;
}

void PeakMemory(benchmark::State& state) {
    const int32_t lines = int32_t(state.range(0));
    int64_t peak = 0;
    for (auto _ : state)
        peak = PeakOfScan(lines);
    state.counters["peak_MB"] = double(peak) / (1 << 20);
}

} // namespace

BENCHMARK(PeakMemory)->Arg(660)->Arg(6600)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const int64_t small = PeakOfScan(660), large = PeakOfScan(6600);
    std::printf("peak heap: 660 lines %.2f MB, 6600 lines %.2f MB, difference %.3f MB "
                "(goal: within 2 MB) %s\n",
                double(small) / (1 << 20), double(large) / (1 << 20),
                double(large - small) / (1 << 20), large - small <= (2 << 20) ? "met" : "NOT MET");
    benchmark::Shutdown();
    return 0;
}
