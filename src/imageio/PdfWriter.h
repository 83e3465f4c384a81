// A one-page PDF: a PdfDocument holding the one page it is written.
#pragma once

#include "imageio/ImageWriter.h"

#include <memory>

namespace imageio {

class PdfDocument;

class PdfWriter final : public ImageWriter {
public:
    PdfWriter(FILE* out, const ImageLayout& spec, const WriterOptions& options);
    ~PdfWriter() override;

private:
    bool Start() override;
    bool Row(const uint8_t* row) override;
    bool End() override;

    WriterOptions m_options;
    std::unique_ptr<PdfDocument> m_doc;
    std::unique_ptr<ImageWriter> m_page; // goes before m_doc
};

} // namespace imageio
