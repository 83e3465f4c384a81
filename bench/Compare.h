// The harness of the OpenCV comparisons: a scan-like page built once, a
// timed pass of ours and one of OpenCV in every iteration (each starting
// from fresh copies made outside the timing and from flushed caches, the
// order alternating), both rates, the ratio and the check of the two
// outputs, and a table of all comparisons at the end.
#pragma once

#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

constexpr int kPageWidth = 5100;  // 8.5 inches at 600 dpi
constexpr int kPageHeight = 6600; // 11 inches

// The simulator's chart as it lies on the glass, 600 dpi, with a sensor's
// read noise added (a deterministic +-4 levels): real edges, flat patches,
// gradients and grain, so caches of the last colour and tables of repeated
// values see what a scan gives them. bytesPerPixel 3: BGR lines, 1: the
// green channel. Rows are packed (5100 x 3 and 5100 are multiples of 4,
// the bitmap stride).
inline const std::vector<uint8_t>& ScanPage(int bytesPerPixel) {
    static const std::vector<uint8_t> colour = [] {
        std::vector<uint8_t> page;
        if (sim::Simulator* s = sim::Simulator::Instance("ideal"))
            page = s->GroundTruth(0, 0, kPageWidth / 600.0, kPageHeight / 600.0, 600, 600);
        if (page.size() != size_t(kPageWidth) * kPageHeight * 3) {
            std::fprintf(stderr, "no simulator chart: %s\n", sim::Simulator::LastError().c_str());
            std::exit(1);
        }
        uint32_t x = 0x2545F491;
        for (uint8_t& b : page) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(
                std::clamp(int(b) + int(x >> 29) - 4 + int((x >> 28) & 1), 0, 255));
        }
        return page;
    }();
    static const std::vector<uint8_t> gray = [] {
        std::vector<uint8_t> g(size_t(kPageWidth) * kPageHeight);
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = colour[i * 3 + 1];
        return g;
    }();
    return bytesPerPixel == 3 ? colour : gray;
}

// What the check of the two outputs found, shown in the table.
struct Check {
    std::string text;
    bool ok = true;
};

// Byte-for-byte equality of two outputs (or the largest difference when a
// tolerance is allowed: a difference up to tolerance passes and is shown).
inline Check SameBytes(const uint8_t* a, const uint8_t* b, size_t n, int tolerance = 0) {
    int worst = 0;
    size_t differ = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        if (d != 0)
            ++differ;
        worst = std::max(worst, d);
    }
    if (worst == 0)
        return {"identical", true};
    char text[96];
    std::snprintf(text, sizeof text, "%s: %.3f%% differ, max %d",
                  worst <= tolerance ? "within tol" : "DIFFERENT",
                  100.0 * double(differ) / double(n), worst);
    return {text, worst <= tolerance};
}

// Evicts both sides' data from the caches: reads a buffer of twice the
// last-level cache, one word per cache line. Reads leave the lines clean, so
// the timed pass after it pays no write-back of this buffer; the dirty
// lines of the previous pass are written back here, outside the timing.
// The largest cache of core 0 as the kernel lists it (sysconf's figure can
// be the sum over all the cache's instances), at least 32 MB.
inline size_t LastLevelCacheBytes() {
    size_t largest = size_t(32) << 20;
    for (int i = 0; i < 8; ++i) {
        const std::string path =
            "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size";
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr)
            continue;
        unsigned long kb = 0;
        if (std::fscanf(f, "%luK", &kb) == 1)
            largest = std::max(largest, size_t(kb) << 10);
        std::fclose(f);
    }
    return largest;
}

inline void FlushCaches() {
    static std::vector<uint64_t> junk(2 * LastLevelCacheBytes() / sizeof(uint64_t), 1);
    uint64_t sum = 0;
    for (size_t i = 0; i < junk.size(); i += 64 / sizeof(uint64_t))
        sum += junk[i];
    benchmark::DoNotOptimize(sum);
}

// One comparison: in each iteration prepare() (untimed) sets up fresh
// inputs for both, then ours() and theirs() are timed one after the other,
// each from caches flushed of both sides' data, and in turns: odd
// iterations run theirs() first, so neither side inherits the other's
// traffic or the warmth of prepare()'s copies. After the last iteration
// check() compares the outputs. bytes: the input bytes of one pass, the
// unit of both rates.
template <class Prepare, class Ours, class Theirs, class CheckFn>
void Compare(benchmark::State& state, int64_t bytes, Prepare prepare, Ours ours, Theirs theirs,
             CheckFn check) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto& fn) {
        FlushCaches();
        const auto t0 = Clock::now();
        fn();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    double tOurs = 0, tTheirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        prepare();
        double a = 0, b = 0;
        if (oursFirst) {
            a = timed(ours);
            b = timed(theirs);
        } else {
            b = timed(theirs);
            a = timed(ours);
        }
        oursFirst = !oursFirst;
        tOurs += a;
        tTheirs += b;
        state.SetIterationTime(a);
    }
    const Check c = check();
    state.counters["ours_MBps"] = double(bytes) * double(state.iterations()) / tOurs / 1e6;
    state.counters["opencv_MBps"] = double(bytes) * double(state.iterations()) / tTheirs / 1e6;
    state.counters["ratio"] = tTheirs / tOurs;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.SetLabel(c.text);
}

// The usual report, then one table row per comparison ("| stage | ours
// MB/s | OpenCV MB/s | ratio | output |"; scripts/bench.sh gathers the
// rows of all programs).
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto o = r.counters.find("ours_MBps"), t = r.counters.find("opencv_MBps");
            // Single runs, or the median of repetitions.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (o == r.counters.end() || t == r.counters.end() ||
                (r.run_type != Run::RT_Iteration && !median))
                continue;
            // The name without the timing and aggregate suffixes.
            std::string name = r.benchmark_name();
            for (const char* suffix : {"_median", "/manual_time"})
                if (const size_t at = name.rfind(suffix); at != std::string::npos)
                    name.erase(at, std::strlen(suffix));
            char row[256];
            std::snprintf(row, sizeof row, "| %s | %.0f | %.0f | %.2f | %s |", name.c_str(),
                          o->second.value, t->second.value, o->second.value / t->second.value,
                          r.report_label.c_str());
            m_rows.push_back(row);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\n| stage | ours MB/s | OpenCV MB/s | ratio | output |\n|---|---:|---:|---:|---|\n");
        for (const std::string& r : m_rows)
            std::printf("%s\n", r.c_str());
    }

private:
    std::vector<std::string> m_rows;
};

inline int RunWithTable(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
