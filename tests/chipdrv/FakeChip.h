// A recording stand-in for the scanner's still-image device: it decodes the
// command-header frames of the transport, keeps a small register file and
// the chip memories, and lets a test script register reads and failures.
// Handed to the transport with SC_SetSTIHandle.
#pragma once

#include "platform/Sti.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace chiptest {

struct RegWrite {
    uint8_t reg;
    uint8_t value;
};

class FakeChip : public platform::IStiDevice {
public:
    FakeChip();

    // --- IUnknown / IStiDevice ---
    platform::HRESULT QueryInterface(const platform::GUID&, void** out) override;
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    platform::HRESULT LockDevice(uint32_t) override;
    platform::HRESULT UnLockDevice() override { return platform::S_OK; }
    platform::HRESULT RawReadData(void* buf, uint32_t* len, platform::OVERLAPPED*) override;
    platform::HRESULT RawWriteData(const void* buf, uint32_t len, platform::OVERLAPPED*) override;
    platform::HRESULT DeviceReset() override { return platform::S_OK; }

    // --- model ---
    uint8_t regs[256] = {};
    // Scripted values of register reads: popped one per read; the last
    // value stays.
    std::map<uint8_t, std::deque<uint8_t>> script;
    // Home sensor inputs (register 0x02 bits 0 and 1) and model id (bits
    // 7..5) as the chip reports them.
    uint8_t inputs = 0x01;
    // Commands written to register 0x07 move the carriage at once unless
    // `busyReads` > 0: then that many reads of register 0x07 report the
    // command still running.
    int busyReads = 0;
    int32_t carriage = 0;
    // Image data: when set, fills each read of the data port; `offset`
    // counts the image bytes delivered since the last scan command, `scan`
    // the scan commands so far. Unset: a byte ramp.
    std::function<void(uint8_t* data, uint32_t n, uint64_t offset, int scan)> image;
    // Virtual milliseconds each image-data read takes.
    uint32_t msPerDataRead = 0;
    // Every transfer fails once `failAll` is set; `failWriteToReg` fails
    // the write transfers that address that register.
    bool failAll = false;
    int failWriteToReg = -1;
    int failReadOfReg = -1;

    // --- records ---
    std::vector<RegWrite> writes;               // every register byte written, in order
    std::vector<std::vector<uint8_t>> frames;   // every write transfer, byte-exact
    std::vector<uint32_t> dataReads;            // byte counts of image-data reads
    std::vector<uint8_t> reads;                 // registers read, in order
    std::map<int, std::vector<uint8_t>> memory; // (bank * 4 + channel) -> bytes written

    void ClearRecords();
    // The values written to one register, in order.
    std::vector<uint8_t> WritesTo(uint8_t reg) const;
    int CountReads(uint8_t reg) const;

private:
    uint8_t ReadOne(uint8_t reg);
    void WriteOne(uint8_t reg, uint8_t value);

    uint8_t m_pendingOp = 0;
    uint8_t m_pendingReg = 0;
    uint32_t m_pendingCount = 0;
    bool m_readPending = false;
    int m_busyLeft = 0;
    uint64_t m_imageOffset = 0;
    int m_scans = 0;
};

} // namespace chiptest
