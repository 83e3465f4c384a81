// Test helper: frames register reads and writes the way the transport does
// and sends them through the simulator's device file.
#pragma once

#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "sim/Simulator.h"

#include <cstdint>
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

} // namespace simtest
