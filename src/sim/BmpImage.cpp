/*
 * Decodes bitmap files in two stages: CheckHeader tests the header fields against each other and
 * the file size, then Fill copies the pixels relying on those tests. Load runs the check on the
 * first 54 bytes alone, reads the rest and hands the whole buffer to Parse. Parse repeats the
 * check, so a buffer passed in directly meets the same rules. A refusal comes back as an empty
 * optional, with Layout carrying the checked values between the stages on success.
 */
#include "sim/BmpImage.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr double kInchesPerMeter = 39.3700787;
constexpr double kDefaultDpi = 300.0;
constexpr uint64_t kMaxFileBytes = 2ull << 30;

// Assembles the value byte by byte, lowest first, so it depends neither on the host's byte order
// nor on the alignment of p.
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}

// What the headers say, checked against the file size.
struct Layout {
    int32_t width = 0;
    int64_t height = 0;
    bool topDown = false;
    uint16_t bits = 0;
    uint32_t offBits = 0;
    uint32_t paletteAt = 0, colours = 0;
    uint64_t stride = 0;
    int32_t xppm = 0, yppm = 0;
};

bool Fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return false;
}

// `head` holds at least the two headers; `fileSize` is the whole file's.
bool CheckHeader(const uint8_t* head, uint64_t fileSize, Layout& l, std::string* error) {
    if (fileSize < kFileHeaderBytes + kInfoHeaderBytes)
        return Fail(error, "bitmap shorter than its headers");
    if (head[0] != 'B' || head[1] != 'M')
        return Fail(error, "not a bitmap file");
    l.offBits = U32(head + 10);
    const uint8_t* info = head + kFileHeaderBytes;
    const uint32_t infoSize = U32(info);
    l.width = I32(info + 4);
    const int32_t rawHeight = I32(info + 8);
    const uint16_t planes = U16(info + 12);
    l.bits = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    uint32_t used = U32(info + 32);
    l.xppm = I32(info + 24);
    l.yppm = I32(info + 28);
    // The subtraction cannot wrap below zero, because the file was already found to hold at least
    // 54 bytes.
    if (infoSize < kInfoHeaderBytes || infoSize > fileSize - kFileHeaderBytes)
        return Fail(error, "bad bitmap info header size");
    if (planes != 1 || compression != 0)
        return Fail(error, "compressed or multi-plane bitmap");
    if (l.bits != 24 && l.bits != 8 && l.bits != 1)
        return Fail(error, "bitmap depth is not 24, 8 or 1 bits");
    // INT32_MIN is refused because its magnitude does not fit a positive 32-bit height, which Fill
    // later stores in an int.
    if (l.width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
        return Fail(error, "bad bitmap dimensions");
    l.topDown = rawHeight < 0;
    l.height = l.topDown ? -int64_t(rawHeight) : rawHeight;
    // The product is taken in 64 bits. This bound also keeps stride times height, used further
    // down, far from overflow.
    if (uint64_t(l.width) * uint64_t(l.height) > BmpImage::kMaxPixels)
        return Fail(error, "bitmap too large");
    // Rows are padded to whole 4-byte units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 units, so 32 bytes for 30 bytes of pixels.
    l.stride = ((uint64_t(l.width) * l.bits + 31) / 32) * 4;
    if (l.bits <= 8) {
        // A table longer than the depth can index is a damaged header.
        const uint32_t maxColours = 1u << l.bits;
        if (used > maxColours)
            return Fail(error, "bitmap colour table is longer than its depth allows");
        // Zero stands for a full table: 256 entries at 8 bits, 2 at 1 bit.
        if (used == 0)
            used = maxColours;
        l.colours = used;
        l.paletteAt = uint32_t(kFileHeaderBytes + infoSize);
        // Entries take four bytes each. With a 40-byte info header and 256 colours the table ends
        // at 14 + 40 + 1024 = 1078, the smallest pixel offset accepted.
        if (uint64_t(l.paletteAt) + 4ull * used > l.offBits)
            return Fail(error, "bitmap colour table overlaps the pixels");
    }
    if (l.offBits < kFileHeaderBytes + kInfoHeaderBytes || l.offBits > fileSize ||
        l.stride * uint64_t(l.height) > fileSize - l.offBits)
        return Fail(error, "bitmap pixels do not fit the file");
    return true;
}

// Needs a layout that CheckHeader accepted, since no offset is tested again here.
void Fill(const uint8_t* data, const Layout& l, int& w, int& h, double& xdpi, double& ydpi,
          std::vector<uint8_t>& px) {
    w = l.width;
    h = static_cast<int>(l.height);
    // Pixels per metre are whole numbers: 300 dpi is stored as 11811.
    // Rounding back to 1/100 dpi recovers the resolution that was meant.
    auto dpi = [](int32_t ppm) {
        // A zero or negative resolution falls back to 300 dpi; 2835 pixels per metre becomes
        // 72.01.
        return ppm > 0 ? std::round(ppm / kInchesPerMeter * 100.0) / 100.0 : kDefaultDpi;
    };
    xdpi = dpi(l.xppm);
    ydpi = dpi(l.yppm);
    px.resize(size_t(w) * size_t(h) * 3);
    uint8_t palette[256][3] = {};
    // An entry is blue, green, red and an unused byte, so its first three bytes are already in
    // output order.
    for (uint32_t i = 0; i < l.colours; ++i)
        std::memcpy(palette[i], data + l.paletteAt + 4 * i, 3);
    for (int64_t y = 0; y < l.height; ++y) {
        // Bottom-up files are flipped: with 100 rows, output row 0 comes from file row 99.
        const int64_t srcRow = l.topDown ? y : l.height - 1 - y;
        const uint8_t* src = data + l.offBits + size_t(srcRow) * l.stride;
        uint8_t* dst = px.data() + size_t(y) * size_t(w) * 3;
        if (l.bits == 24) {
            std::memcpy(dst, src, size_t(w) * 3);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            // In 1-bit rows the leftmost pixel is the highest bit: x = 10 reads byte 1 shifted
            // right by 5.
            uint32_t idx = l.bits == 8 ? src[x] : (src[x >> 3] >> (7 - (x & 7))) & 1u;
            if (idx >= l.colours)
                idx = 0; // an index past the table reads as its first entry
            std::memcpy(dst + 3 * x, palette[idx], 3);
        }
    }
}

} // namespace

std::optional<BmpImage> BmpImage::Parse(const uint8_t* data, size_t size, std::string* error) {
    Layout l;
    if (!data || size < kFileHeaderBytes + kInfoHeaderBytes) {
        Fail(error, "bitmap shorter than its headers");
        return std::nullopt;
    }
    if (!CheckHeader(data, size, l, error))
        return std::nullopt;
    BmpImage img;
    Fill(data, l, img.width_, img.height_, img.xdpi_, img.ydpi_, img.pixels_);
    return img;
}

std::optional<BmpImage> BmpImage::Load(const std::string& path, std::string* error) {
    // Non-blocking and only a regular file: a FIFO named as the document
    // must never hang the simulator.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Fail(error, "cannot open the document");
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        uint64_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        Fail(error, "the document is not a regular file of at most 2 GB");
        return std::nullopt;
    }
    // Loops because a read may deliver less than asked. An end of file before n bytes counts as
    // failure, which covers a file that shrinks after fstat.
    auto readAll = [fd](uint8_t* dst, size_t n) {
        size_t got = 0;
        while (got < n) {
            const ssize_t k = ::read(fd, dst + got, n - got);
            if (k <= 0)
                return false;
            got += size_t(k);
        }
        return true;
    };
    // The headers first: nothing is allocated for a file they refuse.
    uint8_t head[kFileHeaderBytes + kInfoHeaderBytes] = {};
    Layout l;
    const uint64_t size = uint64_t(st.st_size);
    if (size < sizeof head || !readAll(head, sizeof head) || !CheckHeader(head, size, l, error)) {
        if (size < sizeof head)
            Fail(error, "bitmap shorter than its headers");
        ::close(fd);
        return std::nullopt;
    }
    // The descriptor already stands behind the headers, so they are copied from head and reading
    // goes on at byte 54.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::memcpy(bytes.data(), head, sizeof head);
    const bool ok = readAll(bytes.data() + sizeof head, bytes.size() - sizeof head);
    ::close(fd);
    if (!ok) {
        Fail(error, "the document could not be read");
        return std::nullopt;
    }
    return Parse(bytes.data(), bytes.size(), error);
}

} // namespace sim
