// What each compression choice means for deflate, one table for PNG, TIFF
// and PDF (all three compress rows with a PNG-style predictor first).
#pragma once

#include "imageio/ImageFormat.h"
#include "imageio/ImageLayout.h"

namespace imageio {

struct DeflateChoice {
    int level;    // zlib level
    int strategy; // Z_DEFAULT_STRATEGY, Z_RLE, Z_HUFFMAN_ONLY
    // PNG and PDF: pick each row's filter by the sum of its residues (all
    // five PNG filters) instead of always "Up".
    bool adaptiveFilter;
};

DeflateChoice ChooseDeflate(Compression compression, const ImageLayout& spec);

} // namespace imageio
