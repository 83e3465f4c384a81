// The ICC profiles the writers embed so that every program shows a scan
// in the colours it was delivered in: sRGB for colour, a gray profile with
// the sRGB tone curve and D65 white for gray, and the same two with a
// linear curve for samples proportional to light. 1-bit line art carries
// none (it has no tones to interpret).
#pragma once

#include "imageio/ImageLayout.h"

#include <cstdint>
#include <vector>

namespace imageio {

// The profile that describes the samples of such an image, built once per
// process by liblcms2; empty for 1-bit images (or if lcms could not build
// it, which the writers then report).
const std::vector<uint8_t>& IccProfileFor(const ImageLayout& spec);
// Whether a page of this kind carries a profile at all.
inline bool HasIccProfile(const ImageLayout& spec) {
    return spec.bitsPerSample != 1;
}

} // namespace imageio
