// The readers of calibration files from outside: the pixel reference
// bitmap, the colour calibration file and the colour point table. The first
// input byte picks the reader, the rest is the file. Every read must end
// cleanly; what a successful read accepted must then drive its filter
// without a fault, and a reference written back must read back the same.
#include "FuzzScratch.h"
#include "platform/File.h"
#include "scankit/ColorCalibrate.h"
#include "scankit/Dib.h"
#include "scankit/PixelCalibrate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using platform::File;

namespace {

const std::string& Dir() {
    return fuzzsupport::ScratchDir();
}

void PixelReference(const std::string& path) {
    imgtk::CPixelCalibrate cal;
    {
        File f;
        if (!f.Open(path, File::Mode::Read))
            std::abort();
        if (!cal.Read(f)) {
            if (cal.HasReference())
                std::abort(); // a refused file must not leave a reference
            return;
        }
    }
    const imgtk::CDib& ref = cal.GetReference();
    if (ref.GetNBit() != 24 || ref.GetHeight() != 2 || ref.GetWidth() < 1)
        std::abort();
    for (int32_t i = 0; i < ref.GetWByte(); ++i)
        if (ref.GetImgBuf()[i] > imgtk::CPixelCalibrate::kMaxRefBlack)
            std::abort();
    // Correct a few lines at the reference's resolution and at half of it,
    // in both modes and both depths.
    uint16_t dpi = 0;
    ref.GetDPI(&dpi, nullptr);
    const int32_t width = std::min<int32_t>(ref.GetWidth(), 4096);
    for (uint16_t imageDpi : {dpi, uint16_t(dpi / 2)}) {
        for (uint16_t bits : {8, 24}) {
            imgtk::CDib image;
            if (!image.NewPixelBmp(bits, 3, width, imageDpi, imageDpi))
                continue;
            std::vector<uint8_t> lines(size_t(image.GetLineByte()) * 3);
            for (size_t i = 0; i < lines.size(); ++i)
                lines[i] = uint8_t(i * 37);
            for (int blackOnly = 0; blackOnly < 2; ++blackOnly) {
                if (cal.Reset(&image, 0, int16_t(blackOnly + bits), blackOnly))
                    cal.Convert(lines.data(), 3);
            }
        }
    }
    // Write and read back: the same reference.
    const std::string again = path + ".out";
    {
        File f;
        if (!f.Open(again, File::Mode::Create) || !cal.Write(f))
            std::abort();
    }
    imgtk::CPixelCalibrate back;
    File f;
    if (!f.Open(again, File::Mode::Read) || !back.Read(f))
        std::abort();
    const imgtk::CDib& b = back.GetReference();
    if (b.GetWidth() != ref.GetWidth() ||
        std::memcmp(b.GetImgBuf(), ref.GetImgBuf(), size_t(ref.GetLineByte()) * 2) != 0)
        std::abort();
}

void ColorFile(const std::string& path, bool pointTable) {
    imgtk::CColorCalibrate cal;
    File f;
    if (!f.Open(path, File::Mode::Read))
        std::abort();
    const int ok = pointTable ? cal.ReadData(f) : cal.Read(f);
    if (!ok)
        return;
    imgtk::CDib dib;
    if (!dib.NewPixelBmp(24, 2, 33, 300, 300))
        std::abort();
    std::vector<uint8_t> lines(size_t(dib.GetLineByte()) * 2);
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i] = uint8_t(i * 101);
    if (!cal.Reset(&dib) || !cal.Convert(lines.data(), 2))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string path = Dir() + "/input";
    if (!fuzzsupport::StoreInput(path, data + 1, size - 1))
        return 0;
    switch (data[0] % 3) {
    case 0:
        PixelReference(path);
        break;
    case 1:
        ColorFile(path, false);
        break;
    default:
        ColorFile(path, true);
        break;
    }
    return 0;
}
