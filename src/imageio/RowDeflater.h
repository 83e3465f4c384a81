// Rows filtered the PNG way (a filter-type byte, then the row's residues)
// and deflated into one zlib stream: the image data of a PNG file and of
// a PDF image with /Predictor 15, which are the same bytes.
//
// The rows are cut into strips of about kStripBytes that are deflated
// independently on worker threads (StripPool) and joined into the one
// stream: every strip but the last ends with a sync flush (so it ends on
// a byte), the next starts a new raw deflate stream (for "small" with the
// previous strip's end as its dictionary), and the stream's Adler-32 is
// combined from the strips' own. The rows are filtered on the workers
// too, each strip given the raw rows before it. Memory stays at a few
// strips per thread.
#pragma once

#include "imageio/DeflateChoice.h"
#include "imageio/ImageFormat.h"
#include "imageio/ImageLayout.h"
#include "imageio/StripPool.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace imageio {

class RowDeflater {
public:
    // Takes the stream in order; false stops the deflater.
    using Sink = std::function<bool(const uint8_t*, size_t)>;
    // PNG: the stream goes out as IDAT chunks, whole chunks at a time
    // (their checksums made on the worker threads).
    enum class Framing { Raw, PngChunks };

    static constexpr size_t kStripBytes = 256 * 1024;

    RowDeflater(const ImageLayout& spec, Compression compression, Framing framing, Sink sink,
                int threads = 0);
    ~RowDeflater();
    RowDeflater(const RowDeflater&) = delete;
    RowDeflater& operator=(const RowDeflater&) = delete;

    // A row in the file's byte order (16-bit samples big-endian), of
    // spec.RowBytes() bytes. False when the sink failed.
    bool Row(const uint8_t* row);
    // Ends the stream after the last row.
    bool Finish();

private:
    bool Deliver(StripPool::Strip& strip);

    size_t m_rowBytes;
    size_t m_bpp;
    DeflateChoice m_choice;
    Framing m_framing;
    Sink m_sink;
    uint32_t m_rowsLeft;
    uint32_t m_adler;
    bool m_headerDone = false;
    size_t m_contextRows = 1;      // raw rows handed to a strip from before it
    uint64_t m_rowsBefore = 0;     // rows in the strips submitted
    std::vector<uint8_t> m_recent; // the last context made
    std::unique_ptr<StripPool> m_pool;
};

// PNG's row filter: writes the filter-type byte and the residues of row
// (n bytes; the previous row above, bpp bytes per pixel, at least 1) to
// out (n + 1 bytes). Adaptive picks the filter with the least sum of
// absolute residues (residues near zero deflate best, and the sum is
// cheap to take); otherwise "Up".
// scratch: n bytes the function may use.
void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, bool adaptive,
               uint8_t* out, uint8_t* scratch);

// Deflates in into out as a whole raw (windowBits -15) or zlib stream,
// ending with Z_FINISH, or with a sync flush when more follows. False on a
// zlib failure.
bool DeflateBuffer(const uint8_t* in, size_t size, const DeflateChoice& choice, bool zlibWrapper,
                   bool finish, const std::vector<uint8_t>& dictionary, std::vector<uint8_t>& out);

} // namespace imageio
