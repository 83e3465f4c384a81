/*
 * Runs the steps that image files of all formats share: check the page, start the file, take rows,
 * complete it. Create hands out a writer only after CanWrite and the format's Start have
 * succeeded; WriteRows then passes lines to Row, and Finish calls End and flushes. Failures
 * collect in Fail, which keeps one sentence and blocks further rows. errno is cleared before the
 * steps whose cause may be reported, so a stale value is not blamed.
 */
#include "imageio/ImageWriter.h"

#include "imageio/BmpWriter.h"
#include "imageio/JpegWriter.h"
#include "imageio/PdfWriter.h"
#include "imageio/PngWriter.h"
#include "imageio/PnmWriter.h"
#include "imageio/TiffWriter.h"

#include <cerrno>
#include <system_error>

namespace imageio {

std::string WriteFailure(int err) {
    const std::string lead = "the image file could not be written";
    switch (err) {
    // The call failed without setting errno, so the sentence names no cause.
    case 0:
        return lead;
    case ENOSPC:
        return lead + ": the file system is full";
    case EDQUOT:
        return lead + ": the disk quota is used up";
    case EFBIG:
        return lead + ": it is larger than the file system or the file size limit allows";
    default:
        return lead + ": " + std::generic_category().message(err);
    }
}

namespace {

// A library writer that fails without a sentence of its own (libtiff at
// its header or directory) leaves the write's cause in errno; any other
// value there is no cause to name.
bool IsWriteError(int err) {
    return err == ENOSPC || err == EFBIG || err == EDQUOT || err == EIO;
}

} // namespace

bool ImageWriter::Fail(const std::string& sentence) {
    // The first sentence is the closest to the cause. A caller further up may add a general one,
    // as WriteRows does after a failed Row, and it must not replace the first.
    if (!m_failed) {
        m_failed = true;
        m_error = sentence;
    }
    return false;
}

bool ImageWriter::Put(const void* data, size_t size) {
    errno = 0;
    // A size of 0 skips fwrite and succeeds. m_bytes moves on only after a full write, so after a
    // short one it no longer matches the file position.
    if (size && std::fwrite(data, 1, size, m_out) != size)
        return Fail(WriteFailure(errno));
    m_bytes += size;
    return true;
}

bool ImageWriter::WriteRows(const uint8_t* rows, uint32_t count, size_t stride) {
    if (m_failed || m_finished)
        return false;
    // m_rows never exceeds the height, so this subtraction cannot wrap, whereas m_rows + count
    // could. With 98 of 100 lines written, a batch of 3 is refused whole, before its first line
    // reaches Row.
    if (count > m_spec.height - m_rows)
        return Fail("more lines came than the page has");
    for (uint32_t i = 0; i < count; ++i) {
        // This sentence counts only when Row failed without recording its own. Lines before the
        // failing one stay counted in m_rows.
        if (!Row(rows + size_t(i) * stride))
            return Fail("the image file could not be written");
        ++m_rows;
    }
    return true;
}

bool ImageWriter::Finish() {
    if (m_failed || m_finished)
        return false;
    // Set before the checks, so a Finish that fails cannot be tried again and no rows are taken
    // after it.
    m_finished = true;
    if (m_rows != m_spec.height)
        return Fail("the image ended after " + std::to_string(m_rows) + " of " +
                    std::to_string(m_spec.height) + " lines");
    errno = 0;
    if (!End()) {
        // Copied at once, because building the sentence may call library functions that change
        // errno.
        const int err = errno;
        return Fail(IsWriteError(err) ? WriteFailure(err)
                                      : "the image file could not be completed");
    }
    errno = 0;
    // fwrite may have left bytes in the stdio buffer, so a full disk can show up only at this
    // flush.
    if (std::fflush(m_out) != 0)
        return Fail(WriteFailure(errno));
    return true;
}

bool ImageWriter::CanWrite(ImageFormat format, const ImageLayout& spec,
                           const WriterOptions& options, std::string& why) {
    // The basic shape is checked first, and the later tests build on it. The text in why is
    // written only on refusal.
    if (spec.width == 0 || spec.height == 0) {
        why = "the image is empty";
        return false;
    }
    if (spec.channels != 1 && spec.channels != 3) {
        why = "only gray and colour images can be written";
        return false;
    }
    if (spec.bitsPerSample != 1 && spec.bitsPerSample != 8 && spec.bitsPerSample != 16) {
        why = "only 1, 8 and 16 bits per sample can be written";
        return false;
    }
    if (spec.bitsPerSample == 1 && spec.channels != 1) {
        why = "a 1-bit image has one channel";
        return false;
    }
    if (spec.bitsPerSample == 16 &&
        (format == ImageFormat::Bmp || format == ImageFormat::Pdf || format == ImageFormat::Jpeg)) {
        why = std::string("16-bit samples go to PNG, TIFF or PNM, not to ") + FormatName(format);
        return false;
    }
    if (spec.bitsPerSample == 1 && format == ImageFormat::Jpeg) {
        // JPEG would blur line art into grays, at a larger file.
        why = "a 1-bit image goes to PNG, TIFF, PDF, PNM or BMP, not to jpeg";
        return false;
    }
    // 0 passes, because it means that no quality was chosen.
    if (options.jpegQuality < 0 || options.jpegQuality > 100) {
        why = "the JPEG quality is a number from 1 to 100";
        return false;
    }
    if (options.jpegQuality > 0 && format != ImageFormat::Pdf && format != ImageFormat::Jpeg) {
        why = "a JPEG quality applies to JPEG files and PDF pages only";
        return false;
    }
    if (options.jpegQuality > 0 && spec.bitsPerSample == 1) {
        why = "a 1-bit page stays 1-bit and lossless; JPEG compression does not apply";
        return false;
    }
    if (options.compression != Compression::Default && format != ImageFormat::Png &&
        format != ImageFormat::Tiff && format != ImageFormat::Pdf) {
        why = std::string("the compression choice applies to png, tiff and pdf, not to ") +
              FormatName(format);
        return false;
    }
    // The size fields of BMP (32-bit) and the dimensions of JPEG (16-bit)
    // and PNG (31-bit) limit the page.
    const uint64_t rowBytes = spec.RowBytes();
    // BMP rows are padded to four bytes: 10 colour pixels take 30 bytes and count as (30 + 3) & ~3
    // = 32. The product is taken in 64 bits and cannot wrap, since the tests before it bound both
    // sides. The JPEG limit also holds for PDF pages with a quality set.
    if (spec.width > 0x7FFFFFFF || spec.height > 0x7FFFFFFF ||
        (format == ImageFormat::Bmp &&
         ((rowBytes + 3) & ~uint64_t(3)) * spec.height > 0xFFFFFF00u) ||
        ((options.jpegQuality > 0 || format == ImageFormat::Jpeg) &&
         (spec.width > 65500 || spec.height > 65500))) {
        why = std::string("the image is too large for ") + FormatName(format);
        return false;
    }
    return true;
}

std::unique_ptr<ImageWriter> ImageWriter::Create(ImageFormat format, FILE* out,
                                                 const ImageLayout& spec,
                                                 const WriterOptions& options, std::string& error) {
    if (!out) {
        error = "there is no output file";
        return nullptr;
    }
    if (!CanWrite(format, spec, options, error))
        return nullptr;
    std::unique_ptr<ImageWriter> writer;
    switch (format) {
    case ImageFormat::Pnm:
        writer.reset(new PnmWriter(out, spec));
        break;
    case ImageFormat::Png:
        writer.reset(new PngWriter(out, spec, options.compression, options.threads));
        break;
    case ImageFormat::Tiff:
        writer.reset(new TiffWriter(out, spec, options.compression, options.threads));
        break;
    case ImageFormat::Bmp:
        writer.reset(new BmpWriter(out, spec));
        break;
    case ImageFormat::Pdf:
        writer.reset(new PdfWriter(out, spec, options));
        break;
    case ImageFormat::Jpeg:
        writer.reset(new JpegWriter(out, spec, options.jpegQuality));
        break;
    }
    errno = 0;
    // Start is virtual and could not reach the format's version from the base constructor, so it
    // is a step of its own. On failure the writer is destroyed on return, while out stays open for
    // the caller.
    if (!writer->Start()) {
        const int err = errno;
        // The writer's own sentence comes first, then errno if it names a write error, then the
        // general text.
        error = !writer->Error().empty() ? writer->Error()
                : IsWriteError(err)      ? WriteFailure(err)
                                         : "the image file could not be started";
        return nullptr;
    }
    return writer;
}

} // namespace imageio
