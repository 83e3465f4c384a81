// PNG: bilevel, gray or RGB at 1, 8 or 16 bits, the resolution in pHYs,
// the significant bits of 16-bit samples in sBIT, sRGB-encoded samples
// marked by sRGB (with gAMA and cHRM for readers that know only those),
// linear ones by their ICC profile in iCCP. The chunks are written here;
// the image data comes from RowDeflater (filtered rows deflated in strips
// on worker threads into one zlib stream), and nothing of the page is held
// beyond a few strips. Written front to back, so it streams to a pipe.
#pragma once

#include "imageio/ImageWriter.h"

#include <memory>
#include <vector>

namespace imageio {

class RowDeflater;

class PngWriter final : public ImageWriter {
public:
    PngWriter(FILE* out, const ImageLayout& spec, Compression compression, int threads);
    ~PngWriter() override;

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    bool Chunk(const char* type, const std::vector<uint8_t>& data);

    Compression m_compression;
    int m_threads;
    std::vector<uint8_t> m_line; // a 16-bit row in PNG's big-endian order
    std::unique_ptr<RowDeflater> m_deflater;
};

} // namespace imageio
