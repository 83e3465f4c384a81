/*
 * Describes the pipeline's image to the writers and rewrites its lines into the form they take.
 * Describe turns the bitmap header into a layout and remembers the depth code and the two order
 * flags. Convert depends on that state, so a successful Describe has to come first; it then works
 * on one block at a time, in place.
 */
#include "request/PipelineImage.h"

#include "scankit/BmpFormat.h"
#include "scankit/Dib.h"

#include <algorithm>
#include <cstring>

namespace request {

bool PipelineImage::Describe(const uint8_t* header, bool blueFirst, bool blocksBottomUp) {
    imgtk::BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    m_spec = {};
    m_depthCode = h.biBitCount;
    m_blueFirst = blueFirst;
    m_blocksBottomUp = blocksBottomUp;
    switch (h.biBitCount) {
    case 1:
        m_spec.channels = 1;
        m_spec.bitsPerSample = 1;
        break;
    case 8:
        m_spec.channels = 1;
        m_spec.bitsPerSample = 8;
        break;
    case 24:
        m_spec.channels = 3;
        m_spec.bitsPerSample = 8;
        break;
    case 14:
    case 42:
        m_spec.channels = h.biBitCount == 42 ? 3 : 1;
        m_spec.bitsPerSample = 16;
        m_spec.significantBits = 14;
        break;
    default:
        return false;
    }
    if (h.biWidth <= 0 || h.biHeight == 0)
        return false;
    m_spec.width = static_cast<uint32_t>(h.biWidth);
    // The sign of the height is dropped, so -3300 gives 3300 lines. Widening before the negation
    // keeps the most negative 32-bit height from overflowing.
    m_spec.height = static_cast<uint32_t>(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
    m_spec.xDpi = imgtk::CDib::PpmToDpi(h.biXPelsPerMeter);
    m_spec.yDpi = imgtk::CDib::PpmToDpi(h.biYPelsPerMeter);
    return true;
}

void PipelineImage::Convert(uint8_t* lines, uint32_t n, size_t stride) {
    if (m_blocksBottomUp && n > 1) {
        m_swap.resize(stride);
        for (uint32_t a = 0, b = n - 1; a < b; ++a, --b) {
            std::memcpy(m_swap.data(), lines + a * stride, stride);
            std::memcpy(lines + a * stride, lines + b * stride, stride);
            std::memcpy(lines + b * stride, m_swap.data(), stride);
        }
    }
    const uint32_t w = m_spec.width;
    for (uint32_t y = 0; y < n; ++y) {
        uint8_t* row = lines + y * stride;
        if (m_depthCode == 24 && m_blueFirst) {
            for (uint32_t x = 0; x < w; ++x)
                std::swap(row[3 * x], row[3 * x + 2]);
        } else if (m_depthCode == 14 || m_depthCode == 42) {
            const uint32_t samples = w * m_spec.channels;
            for (uint32_t i = 0; i < samples; ++i) {
                // Bytes 12 34 (hex) become the value 0x1234, stored back in host order. Both bytes
                // are read before either is overwritten, and the copy needs no aligned row.
                const uint16_t v = static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
                std::memcpy(row + 2 * i, &v, 2);
            }
            if (m_depthCode == 42 && m_blueFirst)
                for (uint32_t x = 0; x < w; ++x) {
                    uint16_t t[3];
                    std::memcpy(t, row + 6 * x, 6);
                    std::swap(t[0], t[2]);
                    std::memcpy(row + 6 * x, t, 6);
                }
        }
    }
}

} // namespace request
