/*
 * Presents a one-page document as an ordinary image writer: Start opens document and page, Row
 * forwards to the page, and End finishes the page before the document.
 */
#include "imageio/PdfWriter.h"

#include "imageio/PdfDocument.h"

namespace imageio {

PdfWriter::PdfWriter(FILE* out, const ImageLayout& spec, const WriterOptions& options)
    : ImageWriter(out, spec), m_options(options) {}

PdfWriter::~PdfWriter() {
    m_page.reset();
}

bool PdfWriter::Start() {
    std::string error;
    m_doc = PdfDocument::Create(m_out, m_options, error);
    if (m_doc)
        m_page = m_doc->AddPage(m_spec, error);
    // Either step failing leaves m_page null, with its reason in error.
    return m_page || Fail(error);
}

bool PdfWriter::Row(const uint8_t* row) {
    return m_page->WriteRows(row, 1, m_page->Spec().RowBytes()) || Fail(m_page->Error());
}

bool PdfWriter::End() {
    if (!m_page->Finish())
        return Fail(m_page->Error());
    m_page.reset();
    return m_doc->Finish() || Fail(m_doc->Error());
}

} // namespace imageio
