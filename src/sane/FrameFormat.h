// The SANE frame of an image the scanner delivers, and the conversion of
// each delivered line into the bytes sane_read hands out.
//
// The pipeline delivers lines padded to 4 bytes, colour red first, 1-bit
// images with a set bit for white; the hardware's 16-bit path delivers
// 14-bit samples as big-endian words, colour blue first. SANE wants
// unpadded lines, RGB interleaved, 1-bit with a set bit for black, and
// 16-bit samples over the full range in the machine's byte order.
#pragma once

#include "sane/SaneAbi.h"

#include <cstddef>
#include <cstdint>

namespace sane {

class FrameFormat {
public:
    // From the 40-byte bitmap info header of the delivered image and its
    // delivered bytes per line. False for an image SANE cannot carry.
    bool Describe(const uint8_t* info, int32_t deliveredStride);

    const SANE_Parameters& Parameters() const { return m_params; }
    int32_t DeliveredStride() const { return m_stride; }
    // Bytes of the whole image as sane_read hands it out.
    uint64_t ImageBytes() const {
        return uint64_t(m_params.bytes_per_line) * uint64_t(m_params.lines);
    }
    // One delivered line into one SANE line (Parameters().bytes_per_line).
    void ConvertLine(const uint8_t* delivered, uint8_t* out) const;

    // A 14-bit sample spread over 16 bits: the top bits repeat in the low
    // ones, so black stays 0 and full scale becomes 65535.
    static uint16_t Widen14(uint16_t v) { return static_cast<uint16_t>((v << 2) | (v >> 12)); }

private:
    SANE_Parameters m_params{};
    int32_t m_stride = 0;
    int m_bits = 0; // 1, 8, 24, 14 or 42: the bitmap depth
};

} // namespace sane
