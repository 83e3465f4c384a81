/*
 * Writes a text header, then each row as raw samples, converted through m_line where the format's
 * bit sense or byte order differs.
 */
#include "imageio/PnmWriter.h"

#include <cstring>

namespace imageio {

bool PnmWriter::Start() {
    const char* magic = m_spec.bitsPerSample == 1 ? "P4" : m_spec.channels == 3 ? "P6" : "P5";
    std::string head = std::string(magic) + "\n" + std::to_string(m_spec.width) + " " +
                       std::to_string(m_spec.height) + "\n";
    if (m_spec.bitsPerSample != 1)
        head += m_spec.bitsPerSample == 16 ? "65535\n" : "255\n";
    // Sized for 8-bit images too, because Row takes its byte count from here.
    m_line.resize(m_spec.RowBytes());
    return Put(head);
}

bool PnmWriter::Row(const uint8_t* row) {
    const size_t n = m_line.size();
    // Whole bytes are inverted, so 0xF0 goes out as 0x0F.
    if (m_spec.bitsPerSample == 1) {
        // PBM counts 1 as black.
        for (size_t i = 0; i < n; ++i)
            m_line[i] = static_cast<uint8_t>(~row[i]);
        return Put(m_line.data(), n);
    }
    if (m_spec.bitsPerSample == 16) {
        WordsToBigEndian(row, n, m_line.data());
        return Put(m_line.data(), n);
    }
    return Put(row, n);
}

} // namespace imageio
