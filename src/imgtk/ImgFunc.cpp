/*
 * Rearranges or inverts image bytes in place, line by line. Each function returns 1 when the sizes
 * leave nothing to do, even for a null buffer, and 0 when there is work but the buffer is null or
 * its lines are too short for the pixels.
 */
#include "scankit/ImgFunc.h"

#include "scankit/LineFilter.h"

#include "FlipKernels.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace imgtk {

int CImgFunc::RGBLine2BRGByte(uint8_t* lines, int32_t nLines, int32_t lineBytes, int32_t nPixels) {
    if (nLines <= 0 || nPixels <= 0)
        return 1;
    // Widened to 64 bits because nPixels * 3 can overflow 32.
    if (lines == nullptr || int64_t(nPixels) * 3 > lineBytes)
        return 0;
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size_t(lineBytes)]);
    if (!scratch)
        return 0;
    for (int32_t l = 0; l < nLines; ++l) {
        uint8_t* line = CLineFilter::LineAt(lines, l, lineBytes);
        // The interleaved output overwrites planes still to be read, hence the copy. For two
        // pixels, R0 R1 G0 G1 B0 B1 becomes B0 G0 R0 B1 G1 R1.
        std::memcpy(scratch.get(), line, size_t(nPixels) * 3);
        const uint8_t* p0 = scratch.get();
        const uint8_t* p1 = p0 + nPixels;
        const uint8_t* p2 = p1 + nPixels;
        for (int32_t j = 0; j < nPixels; ++j) {
            line[3 * j] = p2[j];
            line[3 * j + 1] = p1[j];
            line[3 * j + 2] = p0[j];
        }
    }
    return 1;
}

int CImgFunc::RGBByte2BRGByte(uint8_t* lines, int32_t nLines, int32_t stride, int32_t nPixels) {
    if (nLines <= 0 || nPixels <= 0)
        return 1;
    if (lines == nullptr || int64_t(nPixels) * 3 > stride)
        return 0;
    for (int32_t l = 0; l < nLines; ++l)
        kernels::SwapRedBlue(CLineFilter::LineAt(lines, l, stride), size_t(nPixels));
    return 1;
}

int CImgFunc::WordAlign(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes) {
    if (nLines <= 0 || lineBytes < 0 || lineBytes >= stride)
        return 1;
    if (lines == nullptr)
        return 0;
    // From the last line to the first: a line's new place never overlaps
    // the packed lines above it that are still to move.
    for (int32_t l = nLines - 1; l >= 0; --l) {
        uint8_t* dst = CLineFilter::LineAt(lines, l, stride);
        // A line's old and new places can overlap each other, which memcpy does not allow.
        std::memmove(dst, CLineFilter::LineAt(lines, l, lineBytes), size_t(lineBytes));
        std::memset(dst + lineBytes, 0xFF, size_t(stride - lineBytes));
    }
    return 1;
}

int CImgFunc::Invert(uint8_t* bytes, int32_t nBytes) {
    if (nBytes <= 0)
        return 1;
    if (bytes == nullptr)
        return 0;
    for (int32_t i = 0; i < nBytes; ++i)
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
    return 1;
}

} // namespace imgtk
