// What each compression choice means for deflate, one table for PNG, TIFF
// and PDF (all three compress rows with a predictor first: PNG filters for
// PNG and PDF, TIFF's horizontal differencing for TIFF).
//
// Measured on scans (a 600 dpi page with a sensor's grain): after a
// predictor, what is left is mostly grain, which LZ77 matching hardly
// shortens. Z_RLE (runs only) gives files as small as zlib's default
// strategy at level 6 in a fifth of its time, and PNG's adaptive filter
// choice takes another 5 % off the size. Level 9 of Z_FILTERED, libpng's
// own best, is no smaller on grain but is on clean pages (line art,
// synthetic images), so "small" tries both on every strip and keeps the
// smaller.
#pragma once

#include "imageio/ImageFormat.h"
#include "imageio/ImageLayout.h"

namespace imageio {

struct DeflateChoice {
    int level;    // zlib level
    int strategy; // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY
    // PNG and PDF: pick each row's filter by the sum of its residues (all
    // five PNG filters) instead of always "Up".
    bool adaptiveFilter;
    // When not 0: also deflate every strip with this level and strategy
    // and keep the smaller result.
    int altLevel = 0;
    int altStrategy = 0;
};

DeflateChoice ChooseDeflate(Compression compression, const ImageLayout& spec);

} // namespace imageio
