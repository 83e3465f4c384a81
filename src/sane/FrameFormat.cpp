/*
 * Turns the bitmap header of a delivered image into SANE parameters, then converts the image line
 * by line. Describe must succeed first, because ConvertLine takes its width, line size and sample
 * layout from what Describe stored and checks nothing itself.
 */
#include "sane/FrameFormat.h"

#include "scankit/BmpFormat.h"

#include <cstring>

namespace sane {

bool FrameFormat::Describe(const uint8_t* info, int32_t deliveredStride) {
    imgtk::BITMAPINFOHEADER h;
    std::memcpy(&h, info, sizeof h);
    m_params = {};
    m_bits = h.biBitCount;
    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    // The width limit keeps the largest line, 6 * 8388607 = 50331642 bytes, within 32 bits. The
    // height was negated in 64 bits, so the lowest 32-bit value is refused here instead of
    // overflowing.
    if (width <= 0 || height <= 0 || width > 0x7FFFFF || height > 0x7FFFFFFF)
        return false;
    int64_t bytes = 0;
    switch (m_bits) {
    case 1:
        m_params.format = SANE_FRAME_GRAY;
        m_params.depth = 1;
        bytes = (width + 7) / 8;
        break;
    case 8:
        m_params.format = SANE_FRAME_GRAY;
        m_params.depth = 8;
        bytes = width;
        break;
    case 24:
        m_params.format = SANE_FRAME_RGB;
        m_params.depth = 8;
        bytes = 3 * width;
        break;
    case 14:
        m_params.format = SANE_FRAME_GRAY;
        m_params.depth = 16;
        bytes = 2 * width;
        break;
    case 42:
        m_params.format = SANE_FRAME_RGB;
        m_params.depth = 16;
        bytes = 6 * width;
        break;
    default:
        return false;
    }
    // A shorter stride would make ConvertLine read past the end of a delivered line.
    if (deliveredStride < bytes)
        return false;
    m_stride = deliveredStride;
    m_params.last_frame = SANE_TRUE;
    m_params.pixels_per_line = static_cast<SANE_Int>(width);
    m_params.bytes_per_line = static_cast<SANE_Int>(bytes);
    m_params.lines = static_cast<SANE_Int>(height);
    return true;
}

void FrameFormat::ConvertLine(const uint8_t* in, uint8_t* out) const {
    const int32_t w = m_params.pixels_per_line;
    const int32_t bytes = m_params.bytes_per_line;
    switch (m_bits) {
    case 1: {
        // With w = 10 there are 2 bytes and rest is 2; 0xFF00 >> 2 ends in 0xC0, which keeps the
        // two real pixels of the last byte.
        for (int32_t i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(~in[i]);
        // Bits past the last pixel carry nothing; keep them clear.
        if (const int rest = w % 8)
            out[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> rest);
        break;
    }
    case 8:
    case 24:
        std::memcpy(out, in, size_t(bytes));
        break;
    case 14:
    case 42: {
        const int channels = m_bits == 42 ? 3 : 1;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Blue first in the delivery, red first for SANE.
                const int from = channels == 3 ? 2 - c : 0;
                const uint8_t* p = in + 2 * (size_t(x) * channels + from);
                // Full scale 0x3FFF becomes 0xFFFC | 0x3 = 0xFFFF. The copy below then stores the
                // value in the machine's own byte order.
                const uint16_t v = Widen14(static_cast<uint16_t>(p[0] << 8 | p[1]));
                std::memcpy(out + 2 * (size_t(x) * channels + c), &v, 2);
            }
        break;
    }
    default:
        break;
    }
}

} // namespace sane
