// The bitmap reader on arbitrary file contents: whole-file reads and the
// streaming reads (blocks, lines with steps, line positions), from a
// temporary file as the toolkit reads real files.
#include "FuzzScratch.h"
#include "platform/File.h"
#include "scankit/Dib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string& TempPath() {
    static const std::string path = fuzzsupport::ScratchFile("input.bmp");
    return path;
}

// Streaming parameters from the last bytes of the input, so the fuzzer
// explores them together with the header.
int32_t Param(const uint8_t* data, size_t size, size_t k) {
    if (size < 4 * (k + 1))
        return int32_t(k * 3 + 1);
    const uint8_t* p = data + size - 4 * (k + 1);
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzsupport::StoreInput(TempPath(), data, size))
        return 0;

    platform::File f;
    if (!f.Open(TempPath(), platform::File::Mode::Read))
        return 0;

    imgtk::CDib whole;
    if (whole.ReadBmp(f)) {
        // Everything the reader accepted must be self-consistent.
        volatile uint8_t sink = 0;
        const uint8_t* buf = whole.GetImgBuf();
        const int32_t bytes = whole.GetImgBlockSize();
        if (buf != nullptr && bytes > 0)
            sink = sink + buf[0] + buf[bytes - 1];
        if (const imgtk::RGBQUAD* t = whole.GetRgbQuad())
            sink = sink + t[whole.GetPalNColor() - 1].rgbRed;
        whole.IsGray8();
        whole.GetLogPalette(0);
        (void)sink;
    }

    imgtk::CDib s;
    if (s.ReadBmpHead(f)) {
        // Keep the streaming buffer small whatever the header says.
        const int32_t cap = 1 + (Param(data, size, 0) & 7);
        if (int64_t(cap) * s.GetLineByte() > (1 << 24) || !s.AllocBuffer(cap))
            return 0;
        s.ReadImageBlock(f, Param(data, size, 1), Param(data, size, 2));
        s.LineMoveHome(f);
        s.ReadLine(f, Param(data, size, 3), int16_t(Param(data, size, 4)));
        s.LineMoveTo(f, Param(data, size, 5));
        s.GetLinePosition(f);
        s.ReadLine(f, 0, 1);
        s.LineMove(f, Param(data, size, 6));
        s.ReadLine(f, cap, 3);
    }
    return 0;
}
