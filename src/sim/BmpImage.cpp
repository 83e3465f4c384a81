#include "sim/BmpImage.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr double kInchesPerMeter = 39.3700787;
constexpr double kDefaultDpi = 300.0;
constexpr uint64_t kMaxFileBytes = 2ull << 30;

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}

} // namespace

std::optional<BmpImage> BmpImage::Parse(const uint8_t* data, size_t size) {
    if (!data || size < kFileHeaderBytes + kInfoHeaderBytes)
        return std::nullopt;
    if (data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    const uint32_t offBits = U32(data + 10);
    const uint8_t* info = data + kFileHeaderBytes;
    const uint32_t infoSize = U32(info);
    const int32_t width = I32(info + 4);
    const int32_t rawHeight = I32(info + 8);
    const uint16_t planes = U16(info + 12);
    const uint16_t bits = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    const int32_t xppm = I32(info + 24);
    const int32_t yppm = I32(info + 28);
    if (infoSize < kInfoHeaderBytes || planes != 1 || bits != 24 || compression != 0)
        return std::nullopt;
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return std::nullopt;
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -int64_t(rawHeight) : rawHeight;
    if (uint64_t(width) * uint64_t(height) > kMaxPixels)
        return std::nullopt;
    const uint64_t stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    if (offBits < kFileHeaderBytes + kInfoHeaderBytes || offBits > size ||
        stride * uint64_t(height) > uint64_t(size - offBits))
        return std::nullopt;

    BmpImage img;
    img.width_ = width;
    img.height_ = static_cast<int>(height);
    // Pixels per metre are whole numbers: 300 dpi is stored as 11811.
    // Rounding back to 1/100 dpi recovers the resolution that was meant.
    auto dpi = [](int32_t ppm) {
        return ppm > 0 ? std::round(ppm / kInchesPerMeter * 100.0) / 100.0 : kDefaultDpi;
    };
    img.xdpi_ = dpi(xppm);
    img.ydpi_ = dpi(yppm);
    img.pixels_.resize(size_t(width) * size_t(height) * 3);
    for (int64_t y = 0; y < height; ++y) {
        const int64_t srcRow = topDown ? y : height - 1 - y;
        std::memcpy(img.pixels_.data() + size_t(y) * size_t(width) * 3,
                    data + offBits + size_t(srcRow) * stride, size_t(width) * 3);
    }
    return img;
}

std::optional<BmpImage> BmpImage::Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff size = file.tellg();
    if (size <= 0 || uint64_t(size) > kMaxFileBytes)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::nullopt;
    return Parse(bytes.data(), bytes.size());
}

} // namespace sim
