/*
 * Writes the headers and gray table in file order, then the pixel rows from the end of the file
 * backwards. Start fixes the padded row size and the pixel offset that Row uses to place each
 * line, so it has to run first. Lines come top first, and no more of them than the spec's height.
 */
#include "imageio/BmpWriter.h"

#include "scankit/BmpFormat.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace imageio {

namespace {

// Rounded to the nearest whole number: 300 dpi gives 11811. A zero or negative resolution is
// stored as 0.
int32_t PelsPerMeter(double dpi) {
    return dpi > 0 ? static_cast<int32_t>(std::lround(dpi / 0.0254)) : 0;
}

} // namespace

bool BmpWriter::Start() {
    const int bits = m_spec.bitsPerSample * m_spec.channels;
    const uint32_t colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    // Rows are padded to a multiple of four bytes: 10 colour pixels take 30 bytes and become 32.
    // Row overwrites just those 30, so the zeros set here stay as padding.
    const size_t stride = (m_spec.RowBytes() + 3) & ~size_t(3);
    m_line.assign(stride, 0);
    m_dataOffset = imgtk::kFileHeaderSize + imgtk::kInfoHeaderSize + colours * 4;
    const uint64_t imageBytes = uint64_t(stride) * m_spec.height;

    imgtk::BITMAPFILEHEADER file{};
    file.bfType = imgtk::kBmpType;
    file.bfSize = static_cast<uint32_t>(m_dataOffset + imageBytes);
    file.bfOffBits = static_cast<uint32_t>(m_dataOffset);
    imgtk::BITMAPINFOHEADER info{};
    info.biSize = imgtk::kInfoHeaderSize;
    info.biWidth = static_cast<int32_t>(m_spec.width);
    info.biHeight = static_cast<int32_t>(m_spec.height);
    info.biPlanes = 1;
    info.biBitCount = static_cast<uint16_t>(bits);
    info.biSizeImage = static_cast<uint32_t>(imageBytes);
    info.biXPelsPerMeter = PelsPerMeter(m_spec.xDpi);
    info.biYPelsPerMeter = PelsPerMeter(m_spec.yDpi);
    info.biClrUsed = colours;
    if (!Put(&file, sizeof file) || !Put(&info, sizeof info))
        return false;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t v = static_cast<uint8_t>(colours == 2 ? i * 255 : i);
        const imgtk::RGBQUAD q{v, v, v, 0};
        if (!Put(&q, sizeof q))
            return false;
    }
    return true;
}

bool BmpWriter::Row(const uint8_t* row) {
    const size_t n = m_spec.RowBytes();
    if (m_spec.channels == 3) {
        for (size_t i = 0; i + 2 < n; i += 3) {
            m_line[i] = row[i + 2];
            m_line[i + 1] = row[i + 1];
            m_line[i + 2] = row[i];
        }
    } else {
        std::memcpy(m_line.data(), row, n);
    }
    // With a height of 100, the first line goes 99 rows past the pixel offset and the last one
    // right at it.
    const uint64_t at = m_dataOffset + uint64_t(m_spec.height - 1 - m_next) * m_line.size();
    // The seek first writes out what the stream holds, so on a full disk it
    // fails with the write's cause, not for want of positions.
    errno = 0;
    if (fseeko(m_out, static_cast<off_t>(at), SEEK_SET) != 0)
        return Fail(errno == ESPIPE
                        ? "a bitmap file needs an output that can seek (a file, not a pipe)"
                        : WriteFailure(errno));
    ++m_next;
    return Put(m_line.data(), m_line.size());
}

bool BmpWriter::End() {
    // Leave the position at the end of the file for the caller.
    return fseeko(m_out, 0, SEEK_END) == 0;
}

} // namespace imageio
