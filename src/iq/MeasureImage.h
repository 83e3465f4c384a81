// A whole 24-bit bitmap file in memory, as every measurement reads it.
//
// The measurements describe their areas in the toolkit's terms: buffer
// rows (bottom image line first), image lines (0 = top), byte offsets
// inside a row, and blocks of lines as a block read returns them. This
// class answers those in one place and refuses files whose data a
// measurement could not index safely.
#pragma once

#include "scankit/Dib.h"

#include <cstdint>

namespace iq {

// Image lines [first, end) held by a block read.
struct LineRange {
    int32_t first = 0;
    int32_t end = 0;
    int32_t Count() const { return end > first ? end - first : 0; }
};

class MeasureImage {
public:
    // Reads the whole bitmap. False when the path cannot be opened, holds
    // no bitmap, or the image is not 24-bit with at least one pixel.
    bool Load(const char* path);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Stride() const { return m_stride; }
    // Pixel data bytes of a row (3 x width, without the padding).
    int32_t RowBytes() const { return 3 * m_width; }

    uint8_t* Row(int32_t bufferRow) { return m_dib.GetImgBuf() + int64_t(bufferRow) * m_stride; }
    const uint8_t* Row(int32_t bufferRow) const {
        return m_dib.GetImgBuf() + int64_t(bufferRow) * m_stride;
    }
    const uint8_t* Line(int32_t imageLine) const { return Row(m_height - 1 - imageLine); }
    uint8_t* Buffer() { return m_dib.GetImgBuf(); }

    // The lines a block read of nLines from firstLine holds when the
    // buffer has room for the whole image: nLines <= 0 or beyond the
    // image means the whole capacity, and the block is cut at the image's
    // bottom.
    LineRange Block(int32_t firstLine, int32_t nLines) const;

    // One inch of pixels from the header's horizontal pixels per metre,
    // rounded, as a 16-bit count.
    uint16_t PixelsPerInchX() const;

    imgtk::CDib& Dib() { return m_dib; }

private:
    imgtk::CDib m_dib;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 0;
};

} // namespace iq
