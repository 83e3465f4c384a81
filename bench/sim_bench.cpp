// Image generation of the chip simulator, through the sim: device file as
// the driver module reads it: a 600 dpi full-width colour scan (8-bit and
// 16-bit samples) and a gray scan of the realistic scenario "lm9831" (every
// effect on: noise, spreads, defects, optics, exposure, sub-line timing,
// the USB-rate limit), on the virtual clock so the line pacing costs no
// real time. Rates are wall clock (UseRealTime): the goal is at least
// 100 MB/s of 8-bit colour.
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Stores the high byte at reg and the low byte at reg + 1, with r[0] standing for register 8:
// Put16(regs, 0x20, 5410) puts 0x15 in register 0x20 and 0x22 in 0x21.
void Put16(std::vector<uint8_t>& r, int reg, uint16_t v) {
    r[size_t(reg - 8)] = uint8_t(v >> 8);
    r[size_t(reg - 7)] = uint8_t(v);
}

bool Send(platform::IDeviceFile& f, std::vector<uint8_t> t) {
    uint32_t n = 0;
    return f.Write(t.data(), uint32_t(t.size()), n) == platform::win32::kSuccess;
}

bool SetReg(platform::IDeviceFile& f, uint8_t reg, uint8_t v) {
    return Send(f, {0, reg, 0, 1, v});
}

// Cuts the data into packets of at most 60 bytes, each behind its own 4-byte header, and sends
// them all in one write. With inc the register in each header moves on by the bytes already sent:
// the 87 values from register 8 go as 60 at 8 and 27 at 68. Without it every packet names the same
// register, as the gamma tables need.
bool WriteRun(platform::IDeviceFile& f, uint8_t reg, const std::vector<uint8_t>& data, bool inc) {
    std::vector<uint8_t> t;
    for (size_t sent = 0; sent < data.size(); sent += 60) {
        const size_t n = std::min<size_t>(60, data.size() - sent);
        t.insert(t.end(), {uint8_t(inc ? 2 : 0), uint8_t(inc ? reg + sent : reg), 0, uint8_t(n)});
        t.insert(t.end(), data.begin() + long(sent), data.begin() + long(sent + n));
    }
    return Send(f, t);
}

// bpl must lie in 1 to 0xFFFF: above that chunk becomes 0 and the read loop never advances.
void Scan(benchmark::State& state, uint8_t mode, uint8_t format, uint32_t bpl) {
    platform::Clock::UseVirtual(0, 1);
    sim::Simulator* sim = sim::Simulator::Instance("lm9831");
    uint32_t err = 0;
    auto file = platform::DeviceFiles::Open("sim:lm9831", err);
    if (!sim || !file) {
        state.SkipWithError("no simulator");
        return;
    }
    std::vector<uint8_t> gamma(4096);
    // Maps a 12-bit index to 8 bits: 0 to 15 give 0, 4095 gives 255.
    for (int i = 0; i < 4096; ++i)
        gamma[size_t(i)] = uint8_t(i / 16);
    for (uint8_t c = 0; c < 3; ++c)
        if (!SetReg(*file, 3,
                    uint8_t(2 | (c == 1   ? 4
                                 : c == 2 ? 8
                                          : 0))) ||
            !SetReg(*file, 4, 0) || !SetReg(*file, 5, 0) || !WriteRun(*file, 6, gamma, false))
            state.SkipWithError("memory port");
    std::vector<uint8_t> regs(0x5F - 8, 0);
    regs[0x09 - 8] = format;
    regs[0x0E - 8] = 0x13;
    Put16(regs, 0x20, 5410);
    // Registers 0x22 and 0x24 lie 5200 - 100 = 5100 apart, the pixel count in the callers' line
    // lengths: change them together.
    Put16(regs, 0x22, 100);
    Put16(regs, 0x24, 5200);
    regs[0x26 - 8] = mode;
    regs[0x29 - 8] = 1;
    Put16(regs, 0x2C, 1);
    Put16(regs, 0x2E, 0x3FFF);
    regs[0x3C - 8] = 16;
    regs[0x45 - 8] = 0x13;
    Put16(regs, 0x46, 1355);
    Put16(regs, 0x48, 1355);
    Put16(regs, 0x4A, 420);
    regs[0x4E - 8] = 0xFF;
    std::vector<uint8_t> buf(0xFFFF);
    // The most whole lines whose bytes fit the header's 16-bit count: 4 lines, 61208 bytes, at
    // 15302 per line. The callers' lengths give 4, 2 and 12 lines, which all divide 600, so
    // exactly 600 lines are read.
    const uint32_t chunk = (0xFFFF / bpl) * bpl;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Tables and registers are sent again after the reset, outside the timing, so that passes
        // start alike.
        sim->Reset();
        for (uint8_t c = 0; c < 3; ++c)
            if (!SetReg(*file, 3,
                        uint8_t(2 | (c == 1   ? 4
                                     : c == 2 ? 8
                                              : 0))) ||
                !SetReg(*file, 4, 0) || !SetReg(*file, 5, 0) || !WriteRun(*file, 6, gamma, false))
                state.SkipWithError("memory port");
        // Register 7 is written last, once the tables and registers 8 to 0x5E are in place.
        if (!WriteRun(*file, 8, regs, true) || !SetReg(*file, 7, 3))
            state.SkipWithError("start");
        state.ResumeTiming();
        // One inch of scan lines.
        for (uint32_t done = 0; done < 600 * bpl; done += chunk) {
            const uint8_t hdr[4] = {1, 0, uint8_t(chunk >> 8), uint8_t(chunk)};
            uint32_t n = 0, got = 0;
            file->Write(hdr, 4, n);
            // A short read counts as a failure, so bytes adds up complete chunks only.
            if (file->Read(buf.data(), chunk, got) != platform::win32::kSuccess || got != chunk) {
                state.SkipWithError("read");
                break;
            }
            bytes += got;
            benchmark::DoNotOptimize(buf.data());
        }
        SetReg(*file, 7, 0);
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_Colour8(benchmark::State& s) {
    Scan(s, 0x00, 0x18, 3 * 5100 + 2);
}
void BM_Colour16(benchmark::State& s) {
    Scan(s, 0x00, 0x38, 6 * 5100 + 2);
}
void BM_Gray8(benchmark::State& s) {
    Scan(s, 0x0C, 0x18, 5100 + 2);
}

BENCHMARK(BM_Colour8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Colour16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gray8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
