// JPEG (JFIF) for 8-bit gray and colour pages: the resolution in the JFIF
// density fields, the ICC profile in APP2. Written front to back, so it
// streams to a pipe. 1-bit and 16-bit pages go to the lossless formats.
#pragma once

#include "imageio/ImageWriter.h"

#include <memory>

namespace imageio {

class JpegEncoder;

// libjpeg's own default (75) shows on scanned text; this is the quality
// scans are usually kept at.
constexpr int kDefaultJpegQuality = 90;

class JpegWriter final : public ImageWriter {
public:
    JpegWriter(FILE* out, const ImageLayout& spec, int quality);
    ~JpegWriter() override;

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    std::unique_ptr<JpegEncoder> m_jpeg;
};

} // namespace imageio
