// Scanned lines as the image writers take them (every front end that
// stores or sends the pipeline's images converts them here).
//
// The scan pipeline and the hardware interface describe their image by a
// bitmap info header: depth 1 (bilevel, 1 = white), 8 (gray), 24 (colour),
// 14 (gray) or 42 (colour) with 14-bit samples in 16-bit words sent high
// byte first; the samples fill the word from its top bit (white near
// 65535), the low two bits carrying what interpolation adds. Pixels come red first or blue first
// (the bitmap order the hardware delivers and a preview keeps); a preview's blocks also run bottom
// line first. The writers want top first, red first, 16-bit host-order words: Convert() does that
// in place, block by block, so no line is copied twice.
#pragma once

#include "imageio/ImageLayout.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace request {

class PipelineImage {
public:
    // False for a depth the writers cannot take (4, 16, 32).
    bool Describe(const uint8_t* bitmapInfoHeader, bool blueFirst, bool blocksBottomUp);
    const imageio::ImageLayout& Spec() const { return m_spec; }

    // n lines, stride bytes apart, as SS_Scan delivered them.
    void Convert(uint8_t* lines, uint32_t n, size_t stride);

private:
    imageio::ImageLayout m_spec;
    int m_depthCode = 0;
    bool m_blueFirst = false;
    bool m_blocksBottomUp = false;
    std::vector<uint8_t> m_swap;
};

} // namespace request
