#include "imageio/DeflateChoice.h"

#include <zlib.h>

namespace imageio {

DeflateChoice ChooseDeflate(Compression compression, const ImageLayout& spec) {
    (void)spec;
    switch (compression) {
    case Compression::Fast:
        return {1, Z_HUFFMAN_ONLY, false};
    case Compression::Default:
        return {6, Z_RLE, false};
    case Compression::Small:
        return {9, Z_DEFAULT_STRATEGY, true};
    }
    return {6, Z_RLE, false};
}

} // namespace imageio
