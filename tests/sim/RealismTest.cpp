// The realistic scenarios: every effect measured from raw output, the
// exact scenario as its zero, and determinism across scans and processes.
#include "SimWire.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>

using namespace simtest;

namespace {

// Every realism key at zero (and the exact model's table noise back on).
constexpr const char* kAllOff = "base=lm9831\nnoise=6\nread_noise=0\nshot_noise=0\nprnu=0\n"
                                "dark_spread=0\nhot_pixels=0\ndead_pixels=0\nlamp_falloff=0\n"
                                "dust=0\nscratch=0\nmtf=1\nflare=0\ncrosstalk=0\nexposure=0\n"
                                "subline_timing=0\nresume_error=0\nbacklash=0\nusb_rate=0\n";

struct Session {
    sim::Simulator* sim = nullptr;
    std::unique_ptr<Wire> wire;
};

// A fresh instance of a scenario file, with the gamma banks mapping the
// top 8 of the 12 bits straight through.
Session Open(const std::string& name, const std::string& text) {
    Session s;
    const std::string path = WriteScenario(name, text);
    s.sim = Fresh(path);
    s.wire = std::make_unique<Wire>("sim:" + path);
    std::vector<uint8_t> identity(4096);
    for (int i = 0; i < 4096; ++i)
        identity[size_t(i)] = uint8_t(i / 16);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(s.wire->WriteMemory(2, c, identity));
    return s;
}

// A chart area scanned in 16-bit pixel-rate colour at 600 dpi with the
// carriage moving, every mode of pause and format the tests need.
ScanSetup ChartScan(double glassY, uint16_t dps = 400, uint16_t dpe = 1400) {
    ScanSetup s;
    s.format = 0x38;
    s.dps = dps;
    s.dpe = dpe;
    s.motor = true;
    s.sts = uint16_t(420 + glassY * 600);
    return s;
}

TEST(RealismTest, EveryEffectAtZeroIsByteIdenticalToIdeal) {
    const ScanSetup cases[] = {
        ChartScan(1.9), // colour 16-bit, moving
        [] {
            ScanSetup s = ChartScan(2.5, 100, 5200); // 8-bit line-rate colour
            s.mode = 0x01;
            s.format = 0x1A;
            return s;
        }(),
        [] {
            ScanSetup s = ChartScan(0.0); // gray at the strips, paused
            s.mode = 0x0C;
            s.format = 0x18;
            s.pause = 2;
            s.reverse = 10;
            return s;
        }(),
    };
    const uint32_t bpls[] = {6 * 1000 + 2, 3 * (2550 + 2), 1000 + 2};
    for (size_t k = 0; k < std::size(cases); ++k) {
        Session ideal = Open("ideal" + std::to_string(k) + ".sim", "base=ideal\n");
        const auto a = ScanLines(*ideal.wire, cases[k], bpls[k], 60);
        Session off = Open("off" + std::to_string(k) + ".sim", kAllOff);
        const auto b = ScanLines(*off.wire, cases[k], bpls[k], 60);
        ASSERT_EQ(a.size(), size_t(bpls[k]) * 60) << k;
        EXPECT_TRUE(a == b) << "case " << k;
        // And the realistic default really differs.
        Session real = Open("real" + std::to_string(k) + ".sim", "base=lm9831\n");
        EXPECT_FALSE(a == ScanLines(*real.wire, cases[k], bpls[k], 60)) << k;
    }
}

TEST(RealismTest, SameScenarioAndSeedGiveTheSameBytesInAnotherProcess) {
    const ScanSetup s = ChartScan(1.9);
    const uint32_t bpl = 6 * 1000 + 2;
    const std::string out = WriteScenario("child.bytes", "");
    platformtest::ChildProcess child([&](platformtest::ChildProcess::Channel&) {
        Session c = Open("child.sim", "base=lm9831\nseed=5\n");
        const auto bytes = ScanLines(*c.wire, s, bpl, 30);
        std::ofstream f(out, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return bytes.size() == size_t(bpl) * 30 && f.good() ? 0 : 1;
    });
    ASSERT_EQ(child.Join(), 0);
    Session p = Open("parent.sim", "base=lm9831\nseed=5\n");
    const auto mine = ScanLines(*p.wire, s, bpl, 30);
    std::ifstream f(out, std::ios::binary);
    const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
    EXPECT_TRUE(mine == theirs);
    // A second scan of the same place differs (noise is keyed by the scan
    // number), a reset starts the count again.
    const auto second = ScanLines(*p.wire, s, bpl, 30);
    EXPECT_FALSE(second == mine);
    p.sim->Reset();
    EXPECT_TRUE(ScanLines(*p.wire, s, bpl, 30) == mine);
}

} // namespace
