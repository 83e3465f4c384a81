// CImgFunc: stateless line utilities of the chip driver and the scan
// pipeline. Lines lie one stride apart; every operation returns 1 on
// success and 0 when its arguments describe lines that do not fit their
// stride (or a scratch line cannot be allocated); nothing changes then.
#pragma once

#include "scankit/export.h"

#include <cstdint>

namespace imgtk {

class SCANKIT_API CImgFunc {
public:
    // Each line (lineBytes bytes, lines lineBytes apart) holds three colour
    // planes of nPixels bytes one after another; rewritten as interleaved
    // 3-byte pixels (plane 2, plane 1, plane 0) of pixel j.
    static int RGBLine2BRGByte(uint8_t* lines, int32_t nLines, int32_t lineBytes, int32_t nPixels);
    // Exchanges bytes 0 and 2 of each of the nPixels 3-byte pixels of a line.
    static int RGBByte2BRGByte(uint8_t* lines, int32_t nLines, int32_t stride, int32_t nPixels);
    // Spreads nLines packed lines of lineBytes bytes in place to lines stride
    // bytes apart; the bytes between lineBytes and stride become 0xFF.
    // Nothing changes when lineBytes >= stride.
    static int WordAlign(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes);
    // Bitwise complement of nBytes bytes.
    static int Invert(uint8_t* bytes, int32_t nBytes);
};

} // namespace imgtk
