/*
 * Writes the PDF objects in number order, streaming the image through one of two compressors.
 * Start writes everything up to the open image stream and creates either Flate or Jpeg; Row feeds
 * it, and its output returns through PutCompressed to Put. End closes the stream, then writes its
 * length, the info object and the cross-reference table. All of this relies on m_bytes: object
 * offsets and the stream length are taken from it, so output that bypassed Put would make them
 * wrong.
 */
#include "imageio/PdfWriter.h"

#include <charconv>
#include <csetjmp>
#include <cstring>
#include <jpeglib.h>
#include <zlib.h>

namespace imageio {

namespace {

// Object numbers, in file order.
enum : int {
    // The object texts in Start and End spell these numbers out as references such as "5 0 R", so
    // a change of order here must be made there too.
    kCatalog = 1,
    kPages,
    kPage,
    kContents,
    kImage,
    kImageLength,
    kInfo,
    kObjectCount // one past the last
};

// PDF numbers must use a decimal point whatever the process locale.
std::string Number(double v) {
    char buf[64];
    // Fixed notation avoids exponents, which PDF does not allow.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    std::string s(buf, r.ptr);
    // Four decimals guarantee a point, and the stripping stops there: "100.0000" becomes "100",
    // not "1", and "595.2000" becomes "595.2".
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

constexpr int kFlateLevel = 3; // see PngWriter: fast and nearly as small
constexpr size_t kChunk = 64 * 1024;

} // namespace

// zlib's deflate, fed one predicted row at a time.
class PdfWriter::Flate {
public:
    // The previous row starts as zeros, so the first line is predicted from an empty line above
    // it. m_row has one extra byte for the tag in front of each predicted row.
    Flate(PdfWriter& owner, size_t rowBytes, bool predict)
        : m_owner(owner), m_predict(predict), m_prev(rowBytes, 0), m_row(rowBytes + 1),
          m_out(kChunk) {}
    ~Flate() {
        if (m_ready)
            deflateEnd(&m_z);
    }
    bool Init() {
        m_ready = deflateInit(&m_z, kFlateLevel) == Z_OK;
        return m_ready;
    }
    bool Row(const uint8_t* row) {
        const size_t n = m_prev.size();
        if (m_predict) {
            m_row[0] = 2; // "Up": each byte minus the byte above it
            // The difference wraps modulo 256: 10 below 12 is stored as 254, and the reader gets
            // 10 back from 12 + 254.
            for (size_t i = 0; i < n; ++i)
                m_row[i + 1] = static_cast<uint8_t>(row[i] - m_prev[i]);
            std::memcpy(m_prev.data(), row, n);
            return Feed(m_row.data(), n + 1, Z_NO_FLUSH);
        }
        // Rows without prediction carry no tag byte, which matches the image dictionary leaving
        // out /DecodeParms for them.
        return Feed(row, n, Z_NO_FLUSH);
    }
    bool End() { return Feed(nullptr, 0, Z_FINISH); }

private:
    // Calls deflate until it has taken all the input, passing on each filled piece of the output
    // buffer. Most rows may produce no output at once, since zlib holds data back to compress it
    // better.
    bool Feed(const uint8_t* data, size_t size, int flush) {
        m_z.next_in = const_cast<Bytef*>(data);
        m_z.avail_in = static_cast<uInt>(size);
        for (;;) {
            m_z.next_out = m_out.data();
            m_z.avail_out = static_cast<uInt>(m_out.size());
            const int r = deflate(&m_z, flush);
            // Z_BUF_ERROR is not a failure here. If the input ran out just as the buffer filled,
            // the next round has nothing to do, returns that code and leaves the loop through the
            // test below.
            if (r == Z_STREAM_ERROR)
                return false;
            const size_t have = m_out.size() - m_z.avail_out;
            if (have && !m_owner.PutCompressed(m_out.data(), have))
                return false;
            // Space left in the buffer shows that deflate had no more to deliver for this input.
            // When finishing, only Z_STREAM_END proves that the trailer is out as well.
            if (flush == Z_FINISH ? r == Z_STREAM_END : m_z.avail_out != 0)
                return true;
        }
    }

    PdfWriter& m_owner;
    bool m_predict;
    z_stream m_z{};
    bool m_ready = false;
    std::vector<uint8_t> m_prev;
    std::vector<uint8_t> m_row;
    std::vector<uint8_t> m_out;
};

// libjpeg's compressor with a destination that writes into the stream.
// libjpeg reports errors by calling error_exit, which must not return:
// it longjmps back into the function that made the call, and those
// functions hold no object with a destructor across the calls.
class PdfWriter::Jpeg {
public:
    Jpeg(PdfWriter& owner, const ImageLayout& spec, int quality)
        : m_owner(owner), m_spec(spec), m_quality(quality), m_out(kChunk) {}
    ~Jpeg() {
        if (m_created)
            jpeg_destroy_compress(&m_c);
    }
    bool Init() {
        // The error manager comes first because jpeg_create_compress can already report an error
        // through it.
        m_c.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = ErrorExit;
        m_err.pub.output_message = [](j_common_ptr) {};
        // Each function that calls libjpeg sets the jump point anew, because a jump into a
        // function that has returned is undefined.
        if (setjmp(m_err.jump))
            return false;
        // This call clears the structure except for err and client_data, so the destination and
        // image fields must be set after it.
        jpeg_create_compress(&m_c);
        m_created = true;
        m_c.client_data = this;
        m_dest.init_destination = InitDest;
        m_dest.empty_output_buffer = EmptyBuffer;
        m_dest.term_destination = TermDest;
        m_c.dest = &m_dest;
        m_c.image_width = m_spec.width;
        m_c.image_height = m_spec.height;
        m_c.input_components = m_spec.channels;
        m_c.in_color_space = m_spec.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
        // The defaults depend on in_color_space, so it is set beforehand.
        jpeg_set_defaults(&m_c);
        jpeg_set_quality(&m_c, m_quality, TRUE);
        // Calls InitDest and starts the output, so the destination must be in place by now.
        jpeg_start_compress(&m_c, TRUE);
        return true;
    }
    bool Row(const uint8_t* row) {
        if (setjmp(m_err.jump))
            return false;
        JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};
        jpeg_write_scanlines(&m_c, rows, 1);
        // A failed write inside a callback does not jump; it clears m_ok, which is reported once
        // libjpeg has returned.
        return m_ok;
    }
    bool End() {
        if (setjmp(m_err.jump))
            return false;
        jpeg_finish_compress(&m_c);
        return m_ok;
    }

private:
    struct ErrorMgr {
        // Must stay the first member: ErrorExit casts libjpeg's pointer to this field back to the
        // whole ErrorMgr.
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };
    static void ErrorExit(j_common_ptr c) {
        std::longjmp(reinterpret_cast<ErrorMgr*>(c->err)->jump, 1);
    }
    static Jpeg& Self(j_compress_ptr c) { return *static_cast<Jpeg*>(c->client_data); }
    static void InitDest(j_compress_ptr c) {
        Jpeg& self = Self(c);
        self.m_dest.next_output_byte = self.m_out.data();
        self.m_dest.free_in_buffer = self.m_out.size();
    }
    static boolean EmptyBuffer(j_compress_ptr c) {
        Jpeg& self = Self(c);
        // libjpeg hands over the whole buffer here, whatever free_in_buffer says.
        if (!self.m_owner.PutCompressed(self.m_out.data(), self.m_out.size()))
            self.m_ok = false;
        InitDest(c);
        // FALSE would ask libjpeg to suspend, so TRUE is returned even after a failed write.
        return TRUE;
    }
    static void TermDest(j_compress_ptr c) {
        Jpeg& self = Self(c);
        // Only the used part is left to write: with 65000 of 65536 bytes free, that is 536.
        const size_t have = self.m_out.size() - self.m_dest.free_in_buffer;
        if (have && !self.m_owner.PutCompressed(self.m_out.data(), have))
            self.m_ok = false;
    }

    PdfWriter& m_owner;
    ImageLayout m_spec;
    int m_quality;
    jpeg_compress_struct m_c{};
    // m_c keeps pointers to this member, to m_dest and to the object itself, so a Jpeg must not be
    // copied or moved once Init has run.
    ErrorMgr m_err{};
    jpeg_destination_mgr m_dest{};
    std::vector<uint8_t> m_out;
    bool m_created = false;
    bool m_ok = true;
};

PdfWriter::PdfWriter(FILE* out, const ImageLayout& spec, int jpegQuality)
    : ImageWriter(out, spec), m_jpegQuality(jpegQuality), m_offsets(kObjectCount, 0) {}

PdfWriter::~PdfWriter() = default;

bool PdfWriter::BeginObject(int number) {
    // Taken before the object's header is written, because the cross-reference entry must point at
    // its first digit.
    m_offsets[number] = m_bytes;
    return Put(std::to_string(number) + " 0 obj\n");
}

bool PdfWriter::PutCompressed(const uint8_t* data, size_t size) {
    return Put(data, size);
}

bool PdfWriter::Start() {
    const double xDpi = m_spec.xDpi > 0 ? m_spec.xDpi : 72.0;
    const double yDpi = m_spec.yDpi > 0 ? m_spec.yDpi : 72.0;
    // A page size is in points, 72 to the inch: 2550 pixels at 300 dpi give 612, which is 8.5
    // inches.
    const std::string w = Number(m_spec.width * 72.0 / xDpi);
    const std::string h = Number(m_spec.height * 72.0 / yDpi);
    const bool jpeg = m_jpegQuality > 0;
    const int bits = m_spec.bitsPerSample;
    const std::string space = m_spec.channels == 3 ? "/DeviceRGB" : "/DeviceGray";

    // The comment's high bytes mark the file as binary for transfer tools.
    if (!Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"))
        return false;
    if (!BeginObject(kCatalog) || !Put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"))
        return false;
    if (!BeginObject(kPages) || !Put("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"))
        return false;
    if (!BeginObject(kPage) ||
        !Put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
             "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>\nendobj\n"))
        return false;
    // An image is drawn into a 1 by 1 square, and the cm matrix stretches that square to the page
    // size.
    const std::string draw = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    if (!BeginObject(kContents) || !Put("<< /Length " + std::to_string(draw.size()) +
                                        " >>\nstream\n" + draw + "endstream\nendobj\n"))
        return false;

    std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(m_spec.width) +
                        " /Height " + std::to_string(m_spec.height) + " /ColorSpace " + space +
                        " /BitsPerComponent " + std::to_string(bits);
    if (jpeg) {
        image += " /Filter /DCTDecode";
    } else {
        image += " /Filter /FlateDecode";
        // Must agree with the predict flag given to Flate below. Predictor 15 tells the reader
        // that each row starts with a PNG filter tag; Colors and Columns give it the row length.
        if (bits == 8)
            image += " /DecodeParms << /Predictor 15 /Colors " + std::to_string(m_spec.channels) +
                     " /BitsPerComponent 8 /Columns " + std::to_string(m_spec.width) + " >>";
    }
    // The length is not known yet, so it refers to object 6, which End writes after the stream.
    image += " /Length 6 0 R >>\nstream\n";
    if (!BeginObject(kImage) || !Put(image))
        return false;
    // Taken after the dictionary and the stream keyword, so that End measures compressed data
    // only.
    m_streamStart = m_bytes;
    if (jpeg) {
        m_jpeg = std::make_unique<Jpeg>(*this, m_spec, m_jpegQuality);
        return m_jpeg->Init();
    }
    m_flate = std::make_unique<Flate>(*this, m_spec.RowBytes(), bits == 8);
    return m_flate->Init();
}

// After a successful Start exactly one of the two compressors exists.
bool PdfWriter::Row(const uint8_t* row) {
    return m_jpeg ? m_jpeg->Row(row) : m_flate->Row(row);
}

bool PdfWriter::End() {
    // The compressor must be finished before the length is taken, because it still holds data that
    // belongs to the stream.
    if (!(m_jpeg ? m_jpeg->End() : m_flate->End()))
        return false;
    const uint64_t length = m_bytes - m_streamStart;
    // The line break before endstream is not part of the stream's length, which was computed
    // above.
    if (!Put("\nendstream\nendobj\n"))
        return false;
    if (!BeginObject(kImageLength) || !Put(std::to_string(length) + "\nendobj\n"))
        return false;
    if (!BeginObject(kInfo) || !Put("<< /Producer (scankit) /Creator (scankit) >>\nendobj\n"))
        return false;
    // startxref must give the offset of the xref keyword, so it is taken before the table is
    // written.
    const uint64_t xref = m_bytes;
    std::string table = "xref\n0 " + std::to_string(int(kObjectCount)) + "\n0000000000 65535 f \n";
    for (int i = 1; i < kObjectCount; ++i) {
        char entry[24];
        // The format requires entries of exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter, and a two-byte line end made here of a space and a newline.
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(m_offsets[i]));
        table += entry;
    }
    table += "trailer\n<< /Size " + std::to_string(int(kObjectCount)) +
             " /Root 1 0 R /Info 7 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Put(table);
}

} // namespace imageio
