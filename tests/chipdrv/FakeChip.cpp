/*
 * Plays the scanner chip behind the still-image device interface. A write transfer is parsed as
 * 4-byte headers (operation, register, count with the high byte first), each followed by its data;
 * a header with bit 0 set carries no data and leaves a pending read for the next RawReadData.
 * Written bytes pass through WriteOne, which updates the registers, chip memory, carriage and busy
 * count, and register reads are answered from that state by ReadOne. ClearRecords empties the
 * records that tests inspect but keeps registers, scripts and carriage.
 */
#include "chipdrv/FakeChip.h"

#include "chipdrv/Registers.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

using namespace platform;
namespace reg = chipdrv::reg;

namespace chiptest {

FakeChip::FakeChip() {
    regs[reg::kChipType] = reg::kChipTypeLM9831;
}

HRESULT FakeChip::QueryInterface(const GUID&, void** out) {
    if (out)
        *out = this;
    return S_OK;
}

HRESULT FakeChip::LockDevice(uint32_t) {
    return failAll ? E_FAIL : S_OK;
}

void FakeChip::ClearRecords() {
    writes.clear();
    frames.clear();
    dataReads.clear();
    reads.clear();
    memory.clear();
}

std::vector<uint8_t> FakeChip::WritesTo(uint8_t r) const {
    std::vector<uint8_t> out;
    for (const auto& w : writes)
        if (w.reg == r)
            out.push_back(w.value);
    return out;
}

int FakeChip::CountReads(uint8_t r) const {
    return static_cast<int>(std::count(reads.begin(), reads.end(), r));
}

uint8_t FakeChip::ReadOne(uint8_t r) {
    reads.push_back(r);
    // A script wins over the register model, so a scripted read of the command register does not
    // use up the busy count.
    auto it = script.find(r);
    if (it != script.end() && !it->second.empty()) {
        const uint8_t v = it->second.front();
        if (it->second.size() > 1)
            it->second.pop_front();
        return v;
    }
    switch (r) {
    case reg::kCommand:
        if (m_busyLeft > 0) {
            --m_busyLeft;
            return regs[reg::kCommand];
        }
        return reg::kStatusIdle;
    case reg::kInputs: {
        // The paper-sensor register hides a home sensor while its bit is set.
        uint8_t home = inputs & (reg::kHomeSensor1 | reg::kHomeSensor2);
        if (regs[reg::kPaperSensor] & reg::kPaperSensorHide1)
            home &= static_cast<uint8_t>(~reg::kHomeSensor1);
        if (regs[reg::kPaperSensor] & reg::kPaperSensorHide2)
            home &= static_cast<uint8_t>(~reg::kHomeSensor2);
        return static_cast<uint8_t>((inputs & 0xE0) | home);
    }
    default:
        return regs[r];
    }
}

void FakeChip::WriteOne(uint8_t r, uint8_t v) {
    writes.push_back({r, v});
    if (r == reg::kMemData) {
        // Memory bytes are appended and the address registers are not consulted, so a second load
        // lands behind the first unless ClearRecords runs in between. The channel 2 bit wins if
        // both channel bits are set.
        const int bank = regs[reg::kMemBank] & 0x03;
        const int channel = (regs[reg::kMemBank] & reg::kMemChannel2)   ? 2
                            : (regs[reg::kMemBank] & reg::kMemChannel1) ? 1
                                                                        : 0;
        memory[bank * 4 + channel].push_back(v);
        return;
    }
    // The chip-type register is read-only; the reset image runs over it.
    if (r != reg::kChipType)
        regs[r] = v;
    if (r == reg::kCommand && v != reg::kCmdStop && v != reg::kCmdFifoReset) {
        m_busyLeft = busyReads;
        if (v == reg::kCmdScan) {
            m_imageOffset = 0;
            ++m_scans;
        }
        const uint8_t base = v & 0x03;
        const bool counted = (v & reg::kCmdCountedMove) != 0;
        // Only counted moves have steps, so an uncounted forward command leaves the carriage where
        // it is. A counted home stops at 0: from 500, 200 steps give 300 and 600 steps give 0.
        const int32_t steps = counted ? reg::Get16(regs, reg::kStartOfScan) : 0;
        if (base == reg::kCmdHome)
            carriage = counted ? std::max(0, carriage - steps) : 0;
        else if (base == reg::kCmdForward)
            carriage += steps;
    }
}

HRESULT FakeChip::RawWriteData(const void* buf, uint32_t len, OVERLAPPED*) {
    if (failAll)
        return E_FAIL;
    const auto* p = static_cast<const uint8_t*>(buf);
    // Recorded ahead of the scripted register failure, so a transfer refused for its register
    // still shows up in `frames`.
    frames.emplace_back(p, p + len);
    uint32_t pos = 0;
    while (pos + 4 <= len) {
        const uint8_t op = p[pos];
        const uint8_t r = p[pos + 1];
        const uint32_t count = (static_cast<uint32_t>(p[pos + 2]) << 8) | p[pos + 3];
        pos += 4;
        if (op & 1) { // read header: data follows with RawReadData
            m_readPending = true;
            m_pendingOp = op;
            m_pendingReg = r;
            m_pendingCount = count;
            return S_OK;
        }
        if (failWriteToReg >= 0 && r == failWriteToReg)
            return E_FAIL;
        // Bit 1 of the operation steps the register: three bytes from 0x08 go to 0x08, 0x09 and
        // 0x0A, without it all three go to 0x08. A frame that ends early just writes fewer bytes.
        for (uint32_t i = 0; i < count && pos < len; ++i, ++pos)
            WriteOne(static_cast<uint8_t>((op & 2) ? r + i : r), p[pos]);
    }
    return S_OK;
}

HRESULT FakeChip::RawReadData(void* buf, uint32_t* len, OVERLAPPED*) {
    if (failAll || !m_readPending || !len)
        return E_FAIL;
    // The header is used up before the scripted failure is checked, so a retry has to send it
    // again.
    m_readPending = false;
    if (failReadOfReg >= 0 && m_pendingReg == failReadOfReg)
        return E_FAIL;
    const uint32_t n = std::min(*len, m_pendingCount);
    auto* out = static_cast<uint8_t*>(buf);
    if (m_pendingReg == reg::kImageData && !(m_pendingOp & 2)) {
        dataReads.push_back(n);
        if (image) {
            image(out, n, m_imageOffset, m_scans);
            m_imageOffset += n;
        } else {
            for (uint32_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(i);
        }
        if (msPerDataRead)
            Clock::Advance(msPerDataRead);
    } else {
        for (uint32_t i = 0; i < n; ++i)
            out[i] =
                ReadOne(static_cast<uint8_t>((m_pendingOp & 2) ? m_pendingReg + i : m_pendingReg));
    }
    *len = n;
    return S_OK;
}

} // namespace chiptest
