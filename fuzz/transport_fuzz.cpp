// The transport's reads of register values and image data from a device
// that answers with arbitrary bytes: short, empty, failed and over-long
// answers (a device claiming more bytes than asked for). Whatever the
// device does, a read must stay inside the caller's buffer, frame every
// request as a well-formed header, and either deliver exactly what the
// device sent or fail with a reset.
//
// Input: calls, each an operation byte (bits 0-1: SC_BulkIn, SC_RegIn,
// SC_CmdRead1, SC_CmdRead; bit 2: increment), a register and a 3-byte
// count (bulk reads only, capped so that a read spans a few chunks). The
// rest of the input is the device's answers: per read a control byte
// (bit 0-1 == 0: the read fails; bit 2: fill the whole buffer and claim
// more than asked for) and a 2-byte length, then that many data bytes.
#include "platform/Sti.h"
#include "scankit/sc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Bytes of a bulk read: over two of the transport's 64 KiB chunks.
constexpr uint32_t kMaxCount = 140000;

class FuzzDevice final : public platform::IStiDevice {
public:
    FuzzDevice(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    platform::HRESULT QueryInterface(const platform::GUID&, void** out) override {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    platform::HRESULT LockDevice(uint32_t) override {
        if (m_locked)
            std::abort(); // the transport never nests its lock
        m_locked = true;
        return platform::S_OK;
    }
    platform::HRESULT UnLockDevice() override {
        if (!m_locked)
            std::abort();
        m_locked = false;
        return platform::S_OK;
    }
    platform::HRESULT RawWriteData(const void* buf, uint32_t len, platform::OVERLAPPED*) override {
        // Reads send only command headers: {read op, register, count}.
        const auto* h = static_cast<const uint8_t*>(buf);
        if (!m_locked || len != 4 || (h[0] & 1) != 1)
            std::abort();
        const uint32_t count = (uint32_t{h[2]} << 8) | h[3];
        if (count == 0)
            std::abort();
        headers.push_back({h[0], h[1], count});
        return platform::S_OK;
    }
    platform::HRESULT RawReadData(void* buf, uint32_t* len, platform::OVERLAPPED*) override {
        if (!m_locked || headers.empty() || *len != headers.back().count)
            std::abort(); // a read without a header asking for it
        const uint8_t control = Next();
        uint32_t give = (uint32_t{Next()} << 8) | Next();
        // A lying device fills the buffer it was given and claims more.
        give = (control & 4) ? *len : std::min(give, *len);
        headers.back().given = give;
        auto* out = static_cast<uint8_t*>(buf);
        for (uint32_t i = 0; i < give; ++i) {
            out[i] = Next();
            delivered.push_back(out[i]);
        }
        *len = (control & 4) ? *len + 1 + control : give;
        if ((control & 3) == 0) {
            failed = true;
            return platform::E_FAIL;
        }
        return platform::S_OK;
    }
    platform::HRESULT DeviceReset() override {
        resets++;
        return platform::S_OK;
    }

    bool locked() const { return m_locked; }

    struct Header {
        uint8_t op, reg;
        uint32_t count;
        uint32_t given = 0; // bytes the read after it delivered
    };
    std::vector<Header> headers;
    std::vector<uint8_t> delivered;
    bool failed = false;
    int resets = 0;

private:
    uint8_t Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_locked = false;
};

// Checks one call's traffic: in increment mode each header names the
// register after the bytes delivered so far (wrapping at 256, like the
// chip's address counter), and a success delivered exactly the device's
// bytes into the buffer.
void CheckRead(const FuzzDevice& dev, int32_t ok, uint8_t reg, bool increment,
               const std::vector<uint8_t>& buffer) {
    if (dev.locked())
        std::abort();
    uint32_t done = 0;
    for (const auto& h : dev.headers) {
        const uint8_t op = increment ? 3 : 1;
        if (h.op != op || h.reg != static_cast<uint8_t>(increment ? reg + done : reg) ||
            h.count != std::min<size_t>(buffer.size() - done, 0xFFFF))
            std::abort();
        done += h.given;
    }
    const bool success = ok != 0;
    if (success) {
        if (dev.failed || dev.resets != 0 || dev.delivered.size() != buffer.size() ||
            !std::equal(buffer.begin(), buffer.end(), dev.delivered.begin()))
            std::abort();
    } else if (dev.resets != 1) {
        std::abort(); // every failed read ends with one reset
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Calls first: up to 8 of them, 5 bytes each, and the rest answers.
    const size_t calls = size == 0 ? 0 : std::min<size_t>(data[0] % 9, (size - 1) / 5);
    const uint8_t* call = data + 1;
    const uint8_t* answers = data + 1 + calls * 5;
    const size_t answerBytes = size - std::min(size, 1 + calls * 5);
    FuzzDevice dev(answers, answerBytes);
    SC_SetSTIHandle(&dev);
    for (size_t c = 0; c < calls; ++c, call += 5) {
        const uint8_t op = call[0] & 3;
        const bool increment = (call[0] & 4) != 0;
        const uint8_t reg = call[1];
        uint32_t count =
            ((uint32_t{call[2]} << 16) | (uint32_t{call[3]} << 8) | call[4]) % kMaxCount;
        if (op == 1 || op == 2)
            count = 1;
        // Exactly `count` bytes: any write past them is caught by ASan.
        std::vector<uint8_t> buffer(count);
        dev.headers.clear();
        dev.delivered.clear();
        dev.failed = false;
        dev.resets = 0;
        int32_t ok = 0;
        switch (op) {
        case 0:
            ok = SC_BulkIn(reg, buffer.data(), count, increment ? 1 : 0);
            break;
        case 1:
            ok = SC_RegIn(reg, buffer.data());
            break;
        case 2: {
            const uint8_t v = SC_CmdRead1(reg);
            ok = dev.resets == 0;
            if (!ok && v != 0)
                std::abort(); // a failed read reads as 0
            buffer[0] = v;
            break;
        }
        default:
            ok = SC_CmdRead(reg, buffer.data(), count) == count && (count > 0 || dev.resets == 0);
            break;
        }
        CheckRead(dev, ok, reg, increment && op == 0, buffer);
    }
    SC_ClearSTIHandle();
    return 0;
}
