// A one-page PDF holding the image at its true size: the page measures
// width / x-dpi by height / y-dpi inches (72 dpi when the resolution is
// unknown). The image is embedded losslessly (Flate with the PNG "Up"
// predictor; 1-bit pages as 1-bit) or, with a JPEG quality, as a JPEG
// (DCT) stream. Both are compressed as the lines arrive and written
// straight to the file: the objects follow each other in file order and
// the image's length is an object written after its stream, so nothing
// of the page is held back.
#pragma once

#include "imageio/ImageWriter.h"

#include <memory>
#include <vector>

namespace imageio {

class PdfWriter final : public ImageWriter {
public:
    PdfWriter(FILE* out, const ImageLayout& spec, int jpegQuality);
    ~PdfWriter() override;

private:
    class Flate;
    class Jpeg;

    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    bool BeginObject(int number);
    // For the compressors: their output goes into the image stream.
    bool PutCompressed(const uint8_t* data, size_t size);

    int m_jpegQuality;
    std::vector<uint64_t> m_offsets; // per object number (index 0 unused)
    uint64_t m_streamStart = 0;
    std::unique_ptr<Flate> m_flate;
    std::unique_ptr<Jpeg> m_jpeg;
};

} // namespace imageio
