// Byte layouts of the bitmap file records and of a logical palette.
//
// These records are written to and read from disk as they are, so their
// layout is fixed: packed, little-endian fields, sizes and offsets checked
// below. Every multi-byte field may be unaligned; read and write them by
// value, never through a pointer to the field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgtk {

// "BM" read as a little-endian 16-bit value.
constexpr uint16_t kBmpType = 0x4D42;
// Version of a logical palette record.
constexpr uint16_t kLogPaletteVersion = 0x300;

#pragma pack(push, 1)

struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

// A logical palette: the header is followed at once by palNumEntries
// entries. Reach them through PaletteEntries(), not by indexing the
// one-element array past its end.
struct LOGPALETTE {
    uint16_t palVersion;
    uint16_t palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

#pragma pack(pop)

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kLogPaletteHeaderSize = 4;

static_assert(sizeof(BITMAPFILEHEADER) == kFileHeaderSize);
static_assert(offsetof(BITMAPFILEHEADER, bfType) == 0);
static_assert(offsetof(BITMAPFILEHEADER, bfSize) == 2);
static_assert(offsetof(BITMAPFILEHEADER, bfReserved1) == 6);
static_assert(offsetof(BITMAPFILEHEADER, bfReserved2) == 8);
static_assert(offsetof(BITMAPFILEHEADER, bfOffBits) == 10);

static_assert(sizeof(BITMAPINFOHEADER) == kInfoHeaderSize);
static_assert(offsetof(BITMAPINFOHEADER, biSize) == 0);
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(BITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24);
static_assert(offsetof(BITMAPINFOHEADER, biYPelsPerMeter) == 28);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);

static_assert(sizeof(RGBQUAD) == 4);
static_assert(offsetof(RGBQUAD, rgbBlue) == 0);
static_assert(offsetof(RGBQUAD, rgbGreen) == 1);
static_assert(offsetof(RGBQUAD, rgbRed) == 2);
static_assert(offsetof(RGBQUAD, rgbReserved) == 3);

static_assert(sizeof(PALETTEENTRY) == 4);
static_assert(offsetof(PALETTEENTRY, peRed) == 0);
static_assert(offsetof(PALETTEENTRY, peGreen) == 1);
static_assert(offsetof(PALETTEENTRY, peBlue) == 2);
static_assert(offsetof(PALETTEENTRY, peFlags) == 3);

static_assert(offsetof(LOGPALETTE, palVersion) == 0);
static_assert(offsetof(LOGPALETTE, palNumEntries) == 2);
static_assert(offsetof(LOGPALETTE, palPalEntry) == kLogPaletteHeaderSize);

// Bytes of a logical palette record with n entries.
constexpr size_t LogPaletteBytes(size_t n) {
    return kLogPaletteHeaderSize + sizeof(PALETTEENTRY) * (n > 0 ? n : 1);
}

inline PALETTEENTRY* PaletteEntries(LOGPALETTE* pal) {
    return reinterpret_cast<PALETTEENTRY*>(reinterpret_cast<uint8_t*>(pal) + kLogPaletteHeaderSize);
}
inline const PALETTEENTRY* PaletteEntries(const LOGPALETTE* pal) {
    return reinterpret_cast<const PALETTEENTRY*>(reinterpret_cast<const uint8_t*>(pal) +
                                                 kLogPaletteHeaderSize);
}

} // namespace imgtk
