// The line buffer of a running scan: raw chip lines are read into it and
// converted in place into the caller's lines. Owns its bytes; empty until
// the scan's first block read sizes it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace chipdrv {

class LineBuffer {
public:
    // Replaces the buffer by one of `size` bytes (uninitialised); false,
    // and empty, when the memory is not there or the size exceeds the
    // 32-bit byte count of the chip's transfers.
    bool Allocate(uint64_t size) {
        Free();
        if (size == 0 || size > UINT32_MAX)
            return false;
        m_data.reset(new (std::nothrow) uint8_t[size]);
        if (!m_data)
            return false;
        m_size = static_cast<uint32_t>(size);
        return true;
    }
    void Free() {
        m_data.reset();
        m_size = 0;
    }
    uint8_t* Data() const { return m_data.get(); }
    uint32_t Size() const { return m_size; }
    bool Empty() const { return !m_data; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size = 0;
};

} // namespace chipdrv
