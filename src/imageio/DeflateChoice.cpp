#include "imageio/DeflateChoice.h"

#include <zlib.h>

namespace imageio {

DeflateChoice ChooseDeflate(Compression compression, const ImageLayout& spec) {
    // Line art has no gradients for a filter to follow: "Up" turns every
    // line like the one above into zeros, which is all there is to gain.
    const bool tones = spec.bitsPerSample > 1;
    switch (compression) {
    case Compression::Fast:
        return {1, Z_RLE, false};
    case Compression::Default:
        return {1, Z_RLE, tones};
    case Compression::Small:
        return {9, Z_RLE, tones, 9, tones ? Z_FILTERED : Z_DEFAULT_STRATEGY};
    }
    return {1, Z_RLE, tones};
}

} // namespace imageio
