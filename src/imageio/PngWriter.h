// PNG through libpng, one row at a time: bilevel, gray or RGB at 1, 8 or
// 16 bits, the resolution in pHYs, the significant bits of 16-bit samples
// in sBIT, sRGB-encoded samples marked by an sRGB chunk (linear ones by
// their ICC profile in iCCP).
#pragma once

#include "imageio/ImageWriter.h"

struct png_struct_def;
struct png_info_def;

namespace imageio {

class PngWriter final : public ImageWriter {
public:
    PngWriter(FILE* out, const ImageLayout& spec, Compression compression)
        : ImageWriter(out, spec), m_compression(compression) {}
    ~PngWriter() override;

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    Compression m_compression;
    png_struct_def* m_png = nullptr;
    png_info_def* m_info = nullptr;
};

} // namespace imageio
