// Rows filtered the PNG way (a filter-type byte, then the row's residues)
// and deflated into one zlib stream: the image data of a PNG file and of
// a PDF image with /Predictor 15, which are the same bytes.
#pragma once

#include "imageio/ImageFormat.h"
#include "imageio/ImageLayout.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace imageio {

class RowDeflater {
public:
    // Takes the stream in order; false stops the deflater.
    using Sink = std::function<bool(const uint8_t*, size_t)>;

    RowDeflater(const ImageLayout& spec, Compression compression, Sink sink);
    ~RowDeflater();
    RowDeflater(const RowDeflater&) = delete;
    RowDeflater& operator=(const RowDeflater&) = delete;

    // A row in the file's byte order (16-bit samples big-endian), of
    // spec.RowBytes() bytes. False when the sink failed.
    bool Row(const uint8_t* row);
    // Ends the stream after the last row.
    bool Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// PNG's row filter: writes the filter-type byte and the residues of row
// (n bytes; the previous row above, bpp bytes per pixel, at least 1) to
// out (n + 1 bytes). Adaptive picks the filter with the least sum of
// absolute residues, the heuristic the PNG specification suggests;
// otherwise "Up".
void FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, bool adaptive,
               uint8_t* out);

} // namespace imageio
