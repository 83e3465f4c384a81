// Windows bitmap: 1-bit with a black/white table, 8-bit gray with a gray
// ramp, 24-bit colour; resolution in pixels per metre. Bitmap rows are
// stored bottom line first, so each line is written at its own place in
// the file (the output must be seekable) instead of holding the page.
#pragma once

#include "imageio/ImageWriter.h"

#include <vector>

namespace imageio {

class BmpWriter final : public ImageWriter {
public:
    BmpWriter(FILE* out, const ImageLayout& spec) : ImageWriter(out, spec) {}

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    std::vector<uint8_t> m_line; // one padded file row
    uint64_t m_dataOffset = 0;
    uint32_t m_next = 0; // index of the next line, top = 0
};

} // namespace imageio
