// A streaming image file writer: told the page first, then handed lines
// in order, top line first, in the layout of ImageLayout.h. Every format is
// written as the lines come; no writer holds the page (PNG, TIFF and PDF
// compress strips on worker threads and keep a few strips per thread,
// JPEG and Group 4 code a line at a time, BMP seeks to each line's place
// in the file).
//
// The output file belongs to the caller: a writer never closes it, and it
// must be destroyed before the file is closed (an unfinished TIFF writer
// still flushes into it). A
// failure is kept as one sentence (Error()); after it every call fails.
#pragma once

#include "imageio/ImageFormat.h"
#include "imageio/ImageLayout.h"

#include <cstdio>
#include <memory>
#include <string>

namespace imageio {

struct WriterOptions {
    // JPEG files: their quality, 1..100 (0: kDefaultJpegQuality). PDF:
    // 1..100 embeds colour and gray pages as JPEG of that quality, 0
    // losslessly. Bilevel pages are always lossless.
    int jpegQuality = 0;
    // PNG, TIFF and lossless PDF pages; the other formats have no choice.
    Compression compression = Compression::Default;
    // Threads that compress strips of a PNG, TIFF or PDF page (0: one per
    // core, at most StripPool::kMaxThreads; 1: the caller's thread only).
    // The file's bytes do not depend on it.
    int threads = 0;
};

// The sentence for a write to an image file that failed with errno err:
// the cause itself (a full file system, the file size limit, a quota, an
// I/O error), never a guess.
std::string WriteFailure(int err);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    // count lines, stride bytes apart. False on a write failure or when
    // more lines come than the page has.
    bool WriteRows(const uint8_t* rows, uint32_t count, size_t stride);
    // Completes the file. False when a line is missing or a write failed.
    bool Finish();

    const std::string& Error() const { return m_error; }
    const ImageLayout& Spec() const { return m_spec; }
    uint32_t RowsWritten() const { return m_rows; }

    // Whether this format can hold such a page with these options; why
    // not in one sentence.
    static bool CanWrite(ImageFormat format, const ImageLayout& spec, const WriterOptions& options,
                         std::string& why);
    // A writer that has written the file's header to out, or null (why in
    // error).
    static std::unique_ptr<ImageWriter> Create(ImageFormat format, FILE* out,
                                               const ImageLayout& spec,
                                               const WriterOptions& options, std::string& error);

protected:
    ImageWriter(FILE* out, const ImageLayout& spec) : m_out(out), m_spec(spec) {}

    virtual bool Start() = 0;
    virtual bool Row(const uint8_t* row) = 0;
    virtual bool End() = 0;

    // Records the first failure; returns false for use in return statements.
    bool Fail(const std::string& sentence);
    // Writes to the output and counts the bytes (PDF needs the offsets).
    bool Put(const void* data, size_t size);
    bool Put(const std::string& text) { return Put(text.data(), text.size()); }

    FILE* m_out;
    uint64_t m_bytes = 0; // written through Put
    ImageLayout m_spec;

private:
    std::string m_error;
    uint32_t m_rows = 0;
    bool m_failed = false;
    bool m_finished = false;
};

} // namespace imageio
