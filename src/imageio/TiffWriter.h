// TIFF through libtiff: bilevel, gray or RGB at 1, 8 or 16 bits, the
// resolution in XResolution/YResolution per inch, the ICC profile of gray
// and colour pages in InterColorProfile. Gray and colour strips are
// Deflate compressed with the horizontal predictor, each strip whole and
// on its own (TIFF strips are independent by design), on worker threads
// (StripPool); libtiff only writes the compressed strips and the
// directory. Bilevel pages are CCITT Group 4, the format's own line-art
// compression. The directory goes at the end, so the output must be
// seekable.
#pragma once

#include "imageio/ImageWriter.h"

#include <cstddef>
#include <memory>
#include <vector>

struct tiff;

namespace imageio {

class StripPool;

constexpr size_t kTiffStripBytes = 256 * 1024;

class TiffWriter final : public ImageWriter {
public:
    TiffWriter(FILE* out, const ImageLayout& spec, Compression compression, int threads);
    ~TiffWriter() override;

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    Compression m_compression;
    int m_threads;
    tiff* m_tif = nullptr;
    uint32_t m_rowsPerStrip = 1;
    uint32_t m_stripRows = 0;  // rows in the strip being filled
    std::vector<uint8_t> m_g4; // the bilevel strip being filled
    uint32_t m_g4Strip = 0;
    std::unique_ptr<StripPool> m_pool; // gray and colour
};

} // namespace imageio
