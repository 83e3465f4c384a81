/*
 * Writes a PDF front to back, noting the byte offset of its objects as they begin so that Finish
 * can write the cross-reference table. Create writes the header and catalog, AddPage hands out one
 * Page at a time, and Finish adds the page tree, table and trailer. A Page is an ImageWriter whose
 * rows go through one of three encoders, and their output returns through the document's Put. That
 * Put is the one counter behind offsets and stream lengths, so all bytes must pass through it.
 */
#include "imageio/PdfDocument.h"

#include "imageio/G4Encoder.h"
#include "imageio/IccProfile.h"
#include "imageio/ImageWriter.h"
#include "imageio/JpegEncoder.h"
#include "imageio/RowDeflater.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace imageio {

namespace {

// Fixed numbers; every other object is numbered as it is made.
constexpr int kCatalog = 1;
constexpr int kPages = 2; // written last, when the pages are counted

// PDF numbers must use a decimal point whatever the process locale.
std::string Number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    std::string s(buf, r.ptr);
    // Trims the four fixed decimals: "612.0000" becomes "612." and then "612", while "595.2000"
    // becomes "595.2". The loop stops at the point, so "0.0000" still gives "0".
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string Ref(int number) {
    return std::to_string(number) + " 0 R";
}

} // namespace

// One page: its objects up to the image's stream are written when it
// starts, the image as its lines come, the stream's end and its length at
// the end.
class PdfDocument::Page final : public ImageWriter {
public:
    Page(PdfDocument& doc, const ImageLayout& spec) : ImageWriter(doc.m_out, spec), m_doc(doc) {}
    ~Page() override {
        // Unfinished: the stream is closed and its length written so the
        // cross-reference table stays true, but the page joins no tree.
        if (m_inStream)
            CloseStream();
        // Cleared here and not in End: AddPage and the document's Finish refuse until the page
        // object is destroyed, even if the page is complete. The page must also go before the
        // document, which this destructor uses.
        m_doc.m_pageOpen = false;
    }

    bool Start() override;

private:
    bool Row(const uint8_t* row) override;
    bool End() override;

    // Hides the base class's Put, which would count in the page's own m_bytes and leave the
    // document's offsets wrong. A document failure is copied so that the page's Error() names it.
    bool Put(const void* data, size_t size) { return m_doc.Put(data, size) || Fail(m_doc.Error()); }
    bool CloseStream();

    PdfDocument& m_doc;
    int m_pageObject = 0;
    int m_lengthObject = 0;
    uint64_t m_streamStart = 0;
    bool m_inStream = false;
    std::unique_ptr<RowDeflater> m_flate;
    std::unique_ptr<JpegEncoder> m_jpeg;
    std::unique_ptr<G4Encoder> m_g4;
};

bool PdfDocument::Page::Start() {
    PdfDocument& d = m_doc;
    // Unknown resolution counts as 72 dpi, one pixel to a point. At 300 dpi a width of 2480 gives
    // 2480 * 72 / 300 = 595.2 points.
    const double xDpi = m_spec.xDpi > 0 ? m_spec.xDpi : 72.0;
    const double yDpi = m_spec.yDpi > 0 ? m_spec.yDpi : 72.0;
    const std::string w = Number(m_spec.width * 72.0 / xDpi);
    const std::string h = Number(m_spec.height * 72.0 / yDpi);
    const bool jpeg = d.m_options.jpegQuality > 0;
    // Line art goes in CCITT Group 4, the compression PDF has for it.
    const bool g4 = m_spec.bitsPerSample == 1;

    std::string space;
    // May write a profile object of its own, so it must come before BeginObject opens the page:
    // PDF objects cannot nest.
    if (!d.ColourSpace(m_spec, space))
        return Fail(d.Error());
    // The numbers are drawn together because the page dictionary refers to objects that follow it
    // in the file.
    m_pageObject = d.NewObject();
    const int contents = d.NewObject();
    const int image = d.NewObject();
    m_lengthObject = d.NewObject();
    // PDF draws an image into a unit square; the matrix stretches that square to the page size.
    const std::string draw = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    if (!d.BeginObject(m_pageObject) ||
        !d.Put("<< /Type /Page /Parent " + Ref(kPages) + " /MediaBox [0 0 " + w + " " + h +
               "] /Resources << /XObject << /Im0 " + Ref(image) + " >> >> /Contents " +
               Ref(contents) + " >>\nendobj\n") ||
        !d.BeginObject(contents) ||
        !d.Put("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
               "endstream\nendobj\n"))
        return Fail(d.Error());

    std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(m_spec.width) +
                       " /Height " + std::to_string(m_spec.height) + " /ColorSpace " + space +
                       " /BitsPerComponent " + std::to_string(m_spec.bitsPerSample);
    // CanWrite refuses a JPEG quality for 1-bit pages, so jpeg and g4 are never both set.
    if (jpeg)
        dict += " /Filter /DCTDecode";
    else if (g4)
        dict += " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " +
                std::to_string(m_spec.width) + " /Rows " + std::to_string(m_spec.height) +
                " /BlackIs1 false >>";
    else
        dict += " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                std::to_string(m_spec.channels) + " /BitsPerComponent " +
                std::to_string(m_spec.bitsPerSample) + " /Columns " + std::to_string(m_spec.width) +
                " >>";
    // The length is known only after the last row, and the output is not rewound, so it is given
    // as a reference to an object written after the stream.
    dict += " /Length " + Ref(m_lengthObject) + " >>\nstream\n";
    if (!d.BeginObject(image) || !d.Put(dict))
        return Fail(d.Error());
    // Taken after the dictionary and the "stream" line, so that the length covers image data
    // alone.
    m_streamStart = d.m_bytes;
    // From here on the destructor has a stream to close, even if the encoder fails to start.
    m_inStream = true;
    auto sink = [this](const uint8_t* data, size_t size) { return Put(data, size); };
    if (jpeg) {
        m_jpeg = std::make_unique<JpegEncoder>(m_spec, d.m_options.jpegQuality, sink);
        // The colour space is the page's; the stream needs no profile.
        return m_jpeg->Start({});
    }
    if (g4) {
        m_g4 = std::make_unique<G4Encoder>(m_spec.width, sink);
        return true;
    }
    m_flate = std::make_unique<RowDeflater>(m_spec, d.m_options.compression,
                                            RowDeflater::Framing::Raw, sink, d.m_options.threads);
    return true;
}

bool PdfDocument::Page::Row(const uint8_t* row) {
    // Start has made exactly one of the three encoders.
    return m_jpeg ? m_jpeg->Row(row) : m_g4 ? m_g4->Row(row) : m_flate->Row(row);
}

bool PdfDocument::Page::CloseStream() {
    // Cleared first, so the destructor does not close the stream a second time when a write below
    // fails.
    m_inStream = false;
    // Measured before the newline that precedes endstream, which is not part of the data.
    const uint64_t length = m_doc.m_bytes - m_streamStart;
    return m_doc.Put("\nendstream\nendobj\n") && m_doc.BeginObject(m_lengthObject) &&
           m_doc.Put(std::to_string(length) + "\nendobj\n");
}

bool PdfDocument::Page::End() {
    // The encoder must finish first: bytes it still holds belong inside the stream and its length.
    if (!(m_jpeg ? m_jpeg->Finish() : m_g4 ? m_g4->Finish() : m_flate->Finish()))
        return false;
    if (!CloseStream())
        return Fail(m_doc.Error());
    // Only a completed page gets into the page tree, in the order of completion.
    m_doc.m_kids.push_back(m_pageObject);
    return true;
}

PdfDocument::PdfDocument(FILE* out, const WriterOptions& options)
    : m_out(out), m_options(options) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::Create(FILE* out, const WriterOptions& options,
                                                 std::string& error) {
    if (!out) {
        error = "there is no output file";
        return nullptr;
    }
    // The first two numbers drawn must be kCatalog and kPages, since references use these
    // constants directly.
    std::unique_ptr<PdfDocument> doc(new PdfDocument(out, options));
    // The comment's high bytes mark the file as binary for transfer tools.
    if (doc->NewObject() != kCatalog || doc->NewObject() != kPages ||
        !doc->Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") || !doc->BeginObject(kCatalog) ||
        !doc->Put("<< /Type /Catalog /Pages " + Ref(kPages) + " >>\nendobj\n")) {
        error = doc->Error();
        return nullptr;
    }
    return doc;
}

bool PdfDocument::Fail(const std::string& sentence) {
    if (!m_failed) {
        m_failed = true;
        m_error = sentence;
    }
    return false;
}

bool PdfDocument::Put(const void* data, size_t size) {
    // After a failure nothing more is written, not even by a page destructor that closes its
    // stream.
    if (m_failed)
        return false;
    errno = 0;
    if (size && std::fwrite(data, 1, size, m_out) != size)
        return Fail(WriteFailure(errno));
    m_bytes += size;
    return true;
}

int PdfDocument::NewObject() {
    // An object's number is its index in m_offsets. The offset stays 0 until BeginObject fills it
    // in, so a number that is drawn needs its object written before the table.
    m_offsets.push_back(0);
    return static_cast<int>(m_offsets.size() - 1);
}

bool PdfDocument::BeginObject(int number) {
    // Recorded before the "obj" line goes out, because the table must point at the start of that
    // line.
    m_offsets[size_t(number)] = m_bytes;
    return Put(std::to_string(number) + " 0 obj\n");
}

bool PdfDocument::ColourSpace(const ImageLayout& spec, std::string& space) {
    if (!HasIccProfile(spec)) {
        space = "/DeviceGray";
        return true;
    }
    // Slots: 0 gray, 1 linear gray, 2 colour, 3 linear colour. The reference lets the number drawn
    // below stay in the slot, so later pages of the same kind share one profile object.
    int& object = m_profiles[(spec.channels == 3 ? 2 : 0) + (spec.linear ? 1 : 0)];
    if (!object) {
        const std::vector<uint8_t>& icc = IccProfileFor(spec);
        if (icc.empty())
            return Fail("the colour profile could not be made");
        object = NewObject();
        const std::string head = "<< /N " + std::to_string(spec.channels) + " /Alternate " +
                                 (spec.channels == 3 ? "/DeviceRGB" : "/DeviceGray") + " /Length " +
                                 std::to_string(icc.size()) + " >>\nstream\n";
        if (!BeginObject(object) || !Put(head) || !Put(icc.data(), icc.size()) ||
            !Put("\nendstream\nendobj\n"))
            return false;
    }
    space = "[/ICCBased " + Ref(object) + "]";
    return true;
}

bool PdfDocument::CanAdd(const ImageLayout& spec, std::string& why) const {
    return ImageWriter::CanWrite(ImageFormat::Pdf, spec, m_options, why);
}

std::unique_ptr<ImageWriter> PdfDocument::AddPage(const ImageLayout& spec, std::string& error) {
    if (m_failed || m_finished) {
        error = m_failed ? m_error : "the document is complete";
        return nullptr;
    }
    if (m_pageOpen) {
        error = "the previous page is not finished";
        return nullptr;
    }
    if (!CanAdd(spec, error))
        return nullptr;
    // Set before the page exists, because the page's destructor clears it, also when Start fails.
    m_pageOpen = true;
    std::unique_ptr<Page> page(new Page(*this, spec));
    if (!page->Start()) {
        error = page->Error().empty() ? "the page could not be started" : page->Error();
        // Returning destroys the page, which closes a stream it had begun and lets another page be
        // added if the document itself has not failed.
        return nullptr;
    }
    return page;
}

bool PdfDocument::Finish() {
    if (m_failed || m_finished)
        return false;
    // Calling too early is final: Fail marks the document failed, so the open page can write
    // nothing more.
    if (m_pageOpen)
        return Fail("a page is not finished");
    if (m_kids.empty())
        return Fail("the document has no page");
    m_finished = true;
    std::string kids;
    for (int k : m_kids)
        kids += (kids.empty() ? "" : " ") + Ref(k);
    // The last number must be drawn before the table is sized below.
    const int info = NewObject();
    if (!BeginObject(kPages) ||
        !Put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(m_kids.size()) +
             " >>\nendobj\n") ||
        !BeginObject(info) || !Put("<< /Producer (scankit) /Creator (scankit) >>\nendobj\n"))
        return false;
    const uint64_t xref = m_bytes;
    // Includes entry 0, so /Size is the highest object number plus one, as PDF requires.
    const size_t count = m_offsets.size();
    std::string table = "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < count; ++i) {
        // Table entries must be exactly 20 bytes, as readers find them by position: 10 digits, a
        // space, 5 digits, a space, "n", a space and a newline. Offset 1234 becomes "0000001234
        // 00000 n", and the terminating null still fits in the buffer.
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(m_offsets[i]));
        table += entry;
    }
    table += "trailer\n<< /Size " + std::to_string(count) + " /Root " + Ref(kCatalog) + " /Info " +
             Ref(info) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    if (!Put(table))
        return false;
    // Bytes may still wait in the stdio buffer, so success is reported only after the flush.
    errno = 0;
    return std::fflush(m_out) == 0 || Fail(WriteFailure(errno));
}

} // namespace imageio
