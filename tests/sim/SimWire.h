// Test helper: frames register reads and writes the way the transport does
// and sends them through the simulator's device file.
#pragma once

#include "support/TempDir.h"

#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "sim/Simulator.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace simtest {

namespace win32 = platform::win32;

class Wire {
public:
    explicit Wire(const std::string& port) {
        file_ = platform::DeviceFiles::Open(port, openError_);
    }
    bool Ok() const { return file_ != nullptr; }
    uint32_t OpenError() const { return openError_; }
    platform::IDeviceFile& File() { return *file_; }

    // One transfer of packets of at most 60 data bytes.
    static std::vector<uint8_t> Frame(uint8_t reg, const std::vector<uint8_t>& data, bool inc) {
        std::vector<uint8_t> t;
        size_t sent = 0;
        while (sent < data.size()) {
            const size_t n = std::min<size_t>(60, data.size() - sent);
            t.push_back(inc ? 2 : 0);
            t.push_back(uint8_t(inc ? reg + sent : reg));
            t.push_back(uint8_t(n >> 8));
            t.push_back(uint8_t(n));
            t.insert(t.end(), data.begin() + long(sent), data.begin() + long(sent + n));
            sent += n;
        }
        return t;
    }
    uint32_t Send(const std::vector<uint8_t>& transfer) {
        uint32_t written = 0;
        return file_->Write(transfer.data(), uint32_t(transfer.size()), written);
    }
    bool Write(uint8_t reg, const std::vector<uint8_t>& data, bool inc = true) {
        return Send(Frame(reg, data, inc)) == win32::kSuccess;
    }
    bool Set(uint8_t reg, uint8_t v) { return Write(reg, {v}, false); }
    bool Set16(uint8_t hi, uint16_t v) { return Write(hi, {uint8_t(v >> 8), uint8_t(v)}); }
    // Reads like the transport: a header per chunk, a new header after a
    // short read; fails on an error or a read of 0 bytes.
    uint32_t Read(uint8_t reg, uint32_t count, std::vector<uint8_t>& out, bool inc = false) {
        out.assign(count, 0);
        uint32_t done = 0;
        while (done < count) {
            const uint32_t chunk = std::min<uint32_t>(count - done, 0xFFFF);
            const uint8_t hdr[4] = {uint8_t(inc ? 3 : 1), uint8_t(inc ? reg + done : reg),
                                    uint8_t(chunk >> 8), uint8_t(chunk)};
            uint32_t w = 0;
            uint32_t rc = file_->Write(hdr, 4, w);
            if (rc != win32::kSuccess)
                return rc;
            uint32_t got = 0;
            rc = file_->Read(out.data() + done, chunk, got);
            if (rc != win32::kSuccess)
                return rc;
            if (got == 0)
                return win32::kGenFailure;
            done += got;
        }
        return win32::kSuccess;
    }
    uint8_t Get(uint8_t reg) {
        std::vector<uint8_t> v;
        return Read(reg, 1, v) == win32::kSuccess ? v[0] : 0xEE;
    }
    // Writes one chip memory run through the memory port.
    bool WriteMemory(int bank, int channel, const std::vector<uint8_t>& data) {
        const uint8_t sel = uint8_t(bank | (channel == 1 ? 4 : channel == 2 ? 8 : 0));
        return Set(0x03, sel) && Set(0x04, 0) && Set(0x05, 0) && Write(0x06, data, false);
    }

private:
    uint32_t openError_ = 0;
    std::unique_ptr<platform::IDeviceFile> file_;
};

// Fresh simulator of a scenario on the virtual clock.
inline sim::Simulator* Fresh(const std::string& scenario) {
    platform::Clock::UseVirtual(1000, 1);
    sim::Simulator* s = sim::Simulator::Instance(scenario);
    if (s)
        s->Reset();
    return s;
}

// A 24-bit bitmap file of w x h pixels at `dpi`; `bgr(x, y, px)` fills the
// blue, green and red bytes of pixel (x, y), y = 0 the top row.
template <class F> std::string Bitmap24(int w, int h, int dpi, F bgr, bool topDown = false) {
    const int stride = (w * 3 + 3) & ~3;
    std::string b(54 + size_t(stride) * size_t(h), '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(topDown ? -h : h));
    b[26] = 1;
    b[28] = 24;
    put32(38, uint32_t(dpi * 39.3701 + 0.5));
    put32(42, uint32_t(dpi * 39.3701 + 0.5));
    for (int y = 0; y < h; ++y) {
        const int row = topDown ? y : h - 1 - y;
        for (int x = 0; x < w; ++x) {
            uint8_t px[3];
            bgr(x, y, px);
            const size_t at = 54 + size_t(row) * size_t(stride) + size_t(x) * 3;
            for (int k = 0; k < 3; ++k)
                b[at + size_t(k)] = char(px[k]);
        }
    }
    return b;
}

} // namespace simtest

namespace simtest {

// A hand-set register image for a scan (registers 0x08-0x5E).
struct ScanSetup {
    uint8_t mclk = 0;      // 0x08
    uint8_t format = 0x18; // 0x09: 8-bit, divider 1
    uint8_t mode = 0;      // 0x26
    uint16_t dps = 100, dpe = 200;
    uint8_t illum = 1;          // 0x29
    uint16_t greenPwm = 0x0FFF; // 0x2A/0x2B
    bool lampOn = true;
    uint16_t lampOffPos = 0x3FFF; // lit share of the line
    uint8_t offset[3] = {0x20, 0x20, 0x20};
    uint8_t gain[3] = {0, 0, 0};
    uint8_t memCfg = 0x20; // 0x42: no dark, no white
    bool motor = false;
    uint16_t step = 1355, fastFeed = 1355, sts = 0;
    uint8_t pause = 0x80;
    uint8_t reverse = 0;
};
// With these timing registers the line length is 5420 pixel periods, so a
// step size of 1355 moves one motor step (1/600 in) per line.
constexpr uint32_t kLineLength = 5420;

inline std::vector<uint8_t> Image(const ScanSetup& s) {
    std::vector<uint8_t> r(0x5F, 0);
    auto put16 = [&](int hi, uint16_t v) {
        r[size_t(hi)] = uint8_t(v >> 8);
        r[size_t(hi + 1)] = uint8_t(v);
    };
    r[0x08] = s.mclk;
    r[0x09] = s.format;
    r[0x0E] = 0x13;
    put16(0x20, 5410);
    put16(0x22, s.dps);
    put16(0x24, s.dpe);
    r[0x26] = s.mode;
    r[0x29] = s.illum;
    put16(0x2C, s.lampOn ? 0x0001 : 0x3FFF);
    put16(0x2E, s.lampOn ? s.lampOffPos : 0x0001);
    put16(0x2A, s.greenPwm);
    put16(0x34, 0x3FFF);
    put16(0x36, 0x0001);
    for (int c = 0; c < 3; ++c) {
        r[size_t(0x38 + c)] = s.offset[c];
        r[size_t(0x3B + c)] = s.gain[c];
    }
    r[0x42] = s.memCfg;
    r[0x45] = s.motor ? 0x13 : 0x03;
    put16(0x46, s.step);
    put16(0x48, s.fastFeed);
    put16(0x4A, s.sts);
    r[0x4E] = s.pause;
    r[0x50] = s.reverse;
    return std::vector<uint8_t>(r.begin() + 8, r.end());
}

inline bool StartScan(Wire& w, const ScanSetup& s) {
    return w.Set(0x07, 0) && w.Set(0x07, 0x20) && w.Write(0x08, Image(s)) && w.Set(0x07, 3);
}

// Returns the carriage home (status 2 until the sensor triggers).
inline bool Home(Wire& w) {
    if (!w.Set(0x07, 2))
        return false;
    for (int i = 0; i < 1000; ++i) {
        if (w.Get(0x07) == 0)
            return true;
        platform::Clock::Advance(100);
    }
    return false;
}

// Scans `lines` chip lines of `bpl` bytes, stops the engine and parks.
inline std::vector<uint8_t> ScanLines(Wire& w, const ScanSetup& s, uint32_t bpl, uint32_t lines) {
    std::vector<uint8_t> out;
    if (!StartScan(w, s) || w.Read(0x00, bpl * lines, out) != win32::kSuccess)
        out.clear();
    w.Set(0x07, 0);
    Home(w);
    return out;
}

// Scenario file in a temporary directory of this test process (CTest runs
// tests side by side, and they use the same file names).
inline std::string WriteScenario(const std::string& name, const std::string& text) {
    static testsupport::TempDir dir;
    const std::string path = dir.File(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

} // namespace simtest
