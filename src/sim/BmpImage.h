// A bitmap file read into memory for the simulator's glass: the document a
// scenario names. Uncompressed 24-bit files, and 8-bit and 1-bit files
// with a colour table, are accepted (stored as BGR); anything else, or a
// header that does not fit the file, is refused from the header alone,
// before the pixel data are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class BmpImage {
public:
    // Largest image accepted (pixels), so a hostile header cannot make the
    // simulator allocate without bound.
    static constexpr uint64_t kMaxPixels = 16000ull * 24000ull;

    // `error` (when given) says why a file is refused.
    static std::optional<BmpImage> Load(const std::string& path, std::string* error = nullptr);
    static std::optional<BmpImage> Parse(const uint8_t* data, size_t size,
                                         std::string* error = nullptr);

    int Width() const { return width_; }
    int Height() const { return height_; }
    double XDpi() const { return xdpi_; }
    double YDpi() const { return ydpi_; }
    // Row y (0 = top) as blue, green, red bytes.
    const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * width_ * 3; }

private:
    int width_ = 0, height_ = 0;
    double xdpi_ = 300, ydpi_ = 300;
    std::vector<uint8_t> pixels_; // top-down, packed BGR
};

} // namespace sim
