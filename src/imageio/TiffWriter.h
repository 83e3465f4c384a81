// TIFF through libtiff: bilevel, gray or RGB at 1, 8 or 16 bits, Deflate
// compressed (with the horizontal predictor for 8 and 16 bits), the
// resolution in XResolution/YResolution per inch, the ICC profile of gray
// and colour pages in InterColorProfile. libtiff buffers one
// strip (at most kTiffStripBytes) and writes the directory at the end,
// so the output must be seekable.
#pragma once

#include "imageio/ImageWriter.h"

#include <cstddef>
#include <vector>

struct tiff;

namespace imageio {

constexpr size_t kTiffStripBytes = 64 * 1024;

class TiffWriter final : public ImageWriter {
public:
    TiffWriter(FILE* out, const ImageLayout& spec, Compression compression)
        : ImageWriter(out, spec), m_compression(compression) {}
    ~TiffWriter() override;

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    Compression m_compression;
    tiff* m_tif = nullptr;
    std::vector<uint8_t> m_line;
};

} // namespace imageio
