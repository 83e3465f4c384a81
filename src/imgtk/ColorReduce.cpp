/*
 * Converts blocks of image lines to 1, 4 or 8 bits per pixel by gray threshold, gray value or
 * nearest palette colour. A Reset4 method checks the source, creates the destination bitmap and
 * sets the mode, by which Convert then picks the row loop. Source and result share one buffer:
 * line l is read at the source stride and written at the destination stride. The loops therefore
 * go from the first line down and from left to right, so that the output does not overtake input
 * still to be read. ConvertIndexed does the 8-bit palette case through a table that
 * BuildIndexTable must have made first.
 */
#include "scankit/ColorReduce.h"

#include "imgtk/NearestColor.h"
#include "imgtk/PixelKernels.h"
#include "platform/Palette.h"

#include <cstring>
#include <new>
#include <vector>

namespace imgtk {

namespace {

constexpr int kTableBytes = 256;

using kernels::Rgb16;

using kernels::PixelColor;

// 0 marks a depth that the colour loops cannot read. That includes 4 bits, which have a path of
// their own to 1 bit.
int BytesPerPixel(uint16_t nBit) {
    switch (nBit) {
    case 8:
        return 1;
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

// Output bits, most significant first, for nBytes * 8 pixels whose gray
// values grayAt(i) gives; each byte is stored once its 8 pixels are read.
template <typename GrayAt>
void PackBits(uint8_t* out, size_t nBytes, int threshold, GrayAt grayAt) {
    // A pixel becomes 1 only when its gray is above the threshold, not at it. With threshold 128,
    // the grays 200, 100, 200, 200, 0, 0, 0, 255 give 10110001, or 0xB1.
    for (size_t k = 0; k < nBytes; ++k) {
        unsigned acc = 0;
        for (size_t j = 0; j < 8; ++j)
            acc = acc << 1 | (threshold < int(grayAt(k * 8 + j)) ? 1u : 0u);
        out[k] = static_cast<uint8_t>(acc);
    }
}

// A negative width counts as 0, so it cannot turn into a huge size_t.
size_t WidthOf(const CDib* dib) {
    const int32_t w = dib->GetWidth();
    return w > 0 ? size_t(w) : 0;
}

} // namespace

CColorReduce::CColorReduce() : m_pNearest(std::make_unique<CNearestColor>()) {}

CColorReduce::~CColorReduce() {
    FreeBuffer();
}

CColorReduce::CColorReduce(const CColorReduce& other)
    : CLineFilter(other), m_pNearest(std::make_unique<CNearestColor>()) {
    CopyFrom(other);
}

CColorReduce& CColorReduce::operator=(const CColorReduce& other) {
    if (this != &other) {
        CLineFilter::operator=(other);
        CopyFrom(other);
    }
    return *this;
}

// Copies the tables rather than sharing them, so either object can be reset or destroyed alone. If
// an allocation fails, that table stays null and the rest is still copied; a missing index table
// makes ConvertIndexed return 0.
void CColorReduce::CopyFrom(const CColorReduce& other) {
    FreeBuffer();
    if (other.m_pTables) {
        // A set gray pointer means the block is one table of 256 bytes; otherwise it is three in a
        // row, and the copy size must match.
        const bool gray = other.m_pGrayTable != nullptr;
        if (AllocBuffer(gray ? 1 : 0))
            std::memcpy(m_pTables.get(), other.m_pTables.get(),
                        gray ? kTableBytes : 3 * kTableBytes);
    }
    m_nMode = other.m_nMode;
    m_nThreshold = other.m_nThreshold;
    m_nChannel = other.m_nChannel;
    m_bSrcGray = other.m_bSrcGray;
    m_pIndexTable.reset();
    if (other.m_pIndexTable) {
        m_pIndexTable.reset(new (std::nothrow) uint8_t[kIndexTableSize]);
        if (m_pIndexTable)
            std::memcpy(m_pIndexTable.get(), other.m_pIndexTable.get(), kIndexTableSize);
    }
    *m_pNearest = *other.m_pNearest;
}

// Makes one zeroed block, for either a gray table or the red, green and blue tables one after
// another. The named pointers point into it and own nothing. Returns 0 with all of them null if
// memory runs out.
int CColorReduce::AllocBuffer(int gray) {
    FreeBuffer();
    const size_t bytes = gray ? kTableBytes : 3 * kTableBytes;
    m_pTables.reset(new (std::nothrow) uint8_t[bytes]());
    if (!m_pTables)
        return 0;
    if (gray) {
        m_pGrayTable = m_pTables.get();
    } else {
        m_pRTable = m_pTables.get();
        m_pGTable = m_pRTable + kTableBytes;
        m_pBTable = m_pGTable + kTableBytes;
    }
    return 1;
}

void CColorReduce::FreeBuffer() {
    m_pTables.reset();
    m_pRTable = m_pGTable = m_pBTable = m_pGrayTable = nullptr;
}

// With nibbles set, only a 4-bit source will do; otherwise one of 8, 16, 24 or 32 bits.
bool CColorReduce::AcceptsSource(const CDib* src, bool nibbles) const {
    if (src == nullptr || src->GetInfoHeader() == nullptr)
        return false;
    return nibbles ? src->GetNBit() == 4 : BytesPerPixel(src->GetNBit()) != 0;
}

int CColorReduce::Reset4Gray1(CDib* src, CDib* dst, int16_t channel, int16_t threshold) {
    if (src == nullptr || dst == nullptr || src == dst)
        return 0;
    // Depth 4 is the one case with a mode of its own. A source without a header leaves this false
    // and is then turned down by AcceptsSource.
    const bool nibbles = src->GetInfoHeader() != nullptr && src->GetNBit() == 4;
    if (!AcceptsSource(src, nibbles))
        return 0;
    uint16_t xDpi = 0, yDpi = 0;
    src->GetDPI(&xDpi, &yDpi);
    // The width is rounded down to whole bytes of 8 pixels, so 1003 pixels become 1000 and the
    // last 3 are dropped. The mode and the other settings change only once the bitmap exists.
    if (!dst->NewPixelBmp(1, src->GetHeight(), src->GetWidth() / 8 * 8, xDpi, yDpi, nullptr))
        return 0;
    m_nMode = nibbles ? kGray4To1 : kColorTo1;
    m_nChannel = channel;
    m_nThreshold = threshold;
    m_bSrcGray = src->IsGray8();
    return BindDibs(src, dst, true);
}

int CColorReduce::Reset4Gray8(CDib* src, CDib* dst, int16_t channel) {
    if (dst == nullptr || src == dst || !AcceptsSource(src, false))
        return 0;
    uint16_t xDpi = 0, yDpi = 0;
    src->GetDPI(&xDpi, &yDpi);
    if (!dst->NewPixelBmp(8, src->GetHeight(), src->GetWidth(), xDpi, yDpi, nullptr))
        return 0;
    m_nMode = kColorToGray8;
    m_nChannel = channel;
    m_bSrcGray = src->IsGray8();
    return BindDibs(src, dst, true);
}

int CColorReduce::Reset4RGB4(CDib* src, CDib* dst, const RGBQUAD* palette) {
    if (dst == nullptr || src == dst || !AcceptsSource(src, false))
        return 0;
    uint16_t xDpi = 0, yDpi = 0;
    src->GetDPI(&xDpi, &yDpi);
    // Two pixels share a byte, so an odd width loses its last pixel: 1001 becomes 1000.
    if (!dst->NewPixelBmp(4, src->GetHeight(), src->GetWidth() / 2 * 2, xDpi, yDpi, palette))
        return 0;
    m_nMode = kColorToPal4;
    m_bSrcGray = src->IsGray8();
    return BindDibs(src, dst, true);
}

int CColorReduce::Reset4RGB8(CDib* src, CDib* dst, const RGBQUAD* palette) {
    if (dst == nullptr || src == dst || !AcceptsSource(src, false))
        return 0;
    uint16_t xDpi = 0, yDpi = 0;
    src->GetDPI(&xDpi, &yDpi);
    if (!dst->NewPixelBmp(8, src->GetHeight(), src->GetWidth(), xDpi, yDpi, palette))
        return 0;
    // Without a palette the lines become gray by the standard luminance
    // (selector 0), and a gray source stays as it is.
    m_nMode = palette != nullptr ? kColorToPal8 : kColorToGray8;
    if (palette == nullptr)
        m_nChannel = 0;
    m_bSrcGray = src->IsGray8();
    return BindDibs(src, dst, true);
}

// The lines are overwritten with the result. A null buffer is accepted when there are no lines to
// convert.
int CColorReduce::Convert(uint8_t* lines, int32_t nLines) {
    if (m_pSrcDib == nullptr || m_pDstDib == nullptr)
        return 0;
    if (lines == nullptr && nLines > 0)
        return 0;
    switch (m_nMode) {
    case kGray4To1:
        return RGB4toGray1(lines, nLines);
    case kColorTo1:
        return RGBtoGray1(lines, nLines);
    case kColorToGray8:
        return RGBtoGray8(lines, nLines);
    case kColorToPal4:
        return RGBtoRGB4(lines, nLines);
    case kColorToPal8:
        return RGBtoRGB8(lines, nLines);
    default:
        return 0;
    }
}

// Works out the gray of each palette entry once, so that the row loops need just a lookup per
// pixel. Without a colour table all grays are 0.
void CColorReduce::PaletteGrays(uint8_t* grays, int n) const {
    const RGBQUAD* pal = m_pSrcDib->GetRgbQuad();
    for (int i = 0; i < n; ++i)
        grays[i] = pal != nullptr
                       ? kernels::GrayOf(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue, m_nChannel)
                       : 0;
}

int CColorReduce::RGB4toGray1(uint8_t* lines, int32_t nLines) {
    if (m_pSrcDib->GetNBit() != 4)
        return 0;
    uint8_t grays[16];
    PaletteGrays(grays, 16);
    const int32_t sStride = m_pSrcDib->GetLineByte(), dStride = m_pDstDib->GetLineByte();
    // The destination width is a multiple of 8, so this counts whole bytes with no remainder.
    const size_t nBytes = WidthOf(m_pDstDib) / 8;
    for (int32_t l = 0; l < nLines; ++l) {
        const uint8_t* in = LineAt(lines, l, sStride);
        PackBits(LineAt(lines, l, dStride), nBytes, m_nThreshold, [&](size_t i) {
            // The left pixel of a pair sits in the high four bits, so even i takes b >> 4 and odd
            // i the low bits.
            const uint8_t b = in[i / 2];
            return grays[(i & 1) ? (b & 0x0F) : (b >> 4)];
        });
    }
    return 1;
}

int CColorReduce::RGBtoGray1(uint8_t* lines, int32_t nLines) {
    const int bpp = BytesPerPixel(m_pSrcDib->GetNBit());
    if (bpp == 0)
        return 0;
    const int32_t sStride = m_pSrcDib->GetLineByte(), dStride = m_pDstDib->GetLineByte();
    const size_t nBytes = WidthOf(m_pDstDib) / 8;
    uint8_t grays[256];
    if (bpp == 1) {
        if (m_bSrcGray) {
            // A gray source's pixel byte is its gray value.
            for (int i = 0; i < 256; ++i)
                grays[i] = static_cast<uint8_t>(i);
        } else {
            PaletteGrays(grays, 256);
        }
    }
    for (int32_t l = 0; l < nLines; ++l) {
        const uint8_t* in = LineAt(lines, l, sStride);
        uint8_t* out = LineAt(lines, l, dStride);
        // Three ways to the same kind of bits: a lookup for 8-bit pixels, a row kernel for 24 and
        // 32 bits with channel 0, and the gray of each pixel in turn for 16 bits or another
        // channel.
        if (bpp == 1) {
            PackBits(out, nBytes, m_nThreshold, [&](size_t i) { return grays[in[i]]; });
        } else if (bpp >= 3 && m_nChannel == 0) {
            kernels::LumaThresholdRow(in, size_t(bpp), nBytes, m_nThreshold, out);
        } else {
            PackBits(out, nBytes, m_nThreshold, [&](size_t i) {
                uint32_t r, g, b;
                PixelColor(in + i * size_t(bpp), bpp, r, g, b);
                return kernels::GrayOf(r, g, b, m_nChannel);
            });
        }
    }
    return 1;
}

int CColorReduce::RGBtoGray8(uint8_t* lines, int32_t nLines) {
    const int bpp = BytesPerPixel(m_pSrcDib->GetNBit());
    if (bpp == 0)
        return 0;
    // The bytes are already gray and the result has the same width and depth, so the lines stay as
    // they are, whatever channel was chosen.
    if (m_bSrcGray)
        return 1;
    const int32_t sStride = m_pSrcDib->GetLineByte(), dStride = m_pDstDib->GetLineByte();
    const size_t width = WidthOf(m_pSrcDib);
    uint8_t grays[256];
    if (bpp == 1)
        PaletteGrays(grays, 256);
    for (int32_t l = 0; l < nLines; ++l) {
        const uint8_t* in = LineAt(lines, l, sStride);
        uint8_t* out = LineAt(lines, l, dStride);
        if (bpp == 1) {
            for (size_t i = 0; i < width; ++i)
                out[i] = grays[in[i]];
        } else if (bpp == 2) {
            for (size_t i = 0; i < width; ++i) {
                uint32_t r, g, b;
                Rgb16(in + 2 * i, r, g, b);
                out[i] = kernels::GrayOf(r, g, b, m_nChannel);
            }
        } else {
            kernels::GrayRow(in, size_t(bpp), width, m_nChannel, out);
        }
    }
    return 1;
}

int CColorReduce::RGBtoRGB4(uint8_t* lines, int32_t nLines) {
    return ToPalette(lines, nLines, true);
}

int CColorReduce::RGBtoRGB8(uint8_t* lines, int32_t nLines) {
    return ToPalette(lines, nLines, false);
}

int CColorReduce::ToPalette(uint8_t* lines, int32_t nLines, bool nibbles) {
    const int bpp = BytesPerPixel(m_pSrcDib->GetNBit());
    if (bpp == 0)
        return 0;
    // The platform palette object lives for this call only; the search
    // structure built from its entries is kept while they stay the same.
    const std::unique_ptr<platform::Palette> pal = m_pDstDib->CreatePalette();
    if (!pal)
        return 0;
    // The search structure outlives the call, so further blocks of the same page skip the build.
    // Matches compares the entries themselves, which means a changed destination palette leads to
    // a new build.
    if (!m_pNearest->Matches(pal->GetEntries(), pal->GetEntryCount()) &&
        !m_pNearest->Build(pal->GetEntries(), pal->GetEntryCount()))
        return 0;
    const int32_t sStride = m_pSrcDib->GetLineByte(), dStride = m_pDstDib->GetLineByte();
    // For 4-bit output the destination's even width counts, which leaves out the odd last pixel of
    // the source.
    const size_t width = nibbles ? WidthOf(m_pDstDib) : WidthOf(m_pSrcDib);
    uint8_t entryIndex[256];
    if (bpp == 1) {
        const RGBQUAD* sp = m_pSrcDib->GetRgbQuad();
        // An 8-bit source has at most 256 colours, so the search runs once per table entry instead
        // of once per pixel.
        for (int i = 0; i < 256; ++i)
            entryIndex[i] =
                sp != nullptr ? m_pNearest->Find(sp[i].rgbRed, sp[i].rgbGreen, sp[i].rgbBlue) : 0;
    }
    CNearestColor::Memo nearest{*m_pNearest};
    // Rows of 24- and 32-bit pixels are searched a row at a time (eight
    // pixels at once where the processor can); 4-bit indices go through a
    // row of 8-bit ones.
    std::vector<uint8_t> row(bpp >= 3 && nibbles ? width : 0);
    for (int32_t l = 0; l < nLines; ++l) {
        const uint8_t* in = LineAt(lines, l, sStride);
        uint8_t* out = LineAt(lines, l, dStride);
        if (bpp >= 3) {
            // 8-bit indices can go straight to their final place. For 4 bits they are packed in
            // pairs afterwards, the left pixel high: indices 3 and 10 make 0x3A.
            uint8_t* indices = nibbles ? row.data() : out;
            m_pNearest->FindRow(in, size_t(bpp), width, indices);
            if (nibbles)
                for (size_t i = 0; i + 1 < width; i += 2)
                    out[i / 2] = static_cast<uint8_t>(indices[i] << 4 | (indices[i + 1] & 0x0F));
            continue;
        }
        // Reached by 8-bit and 16-bit sources; deeper rows have already been handled above.
        auto indexAt = [&](size_t i) -> uint8_t {
            if (bpp == 1)
                return entryIndex[in[i]];
            uint32_t r, g, b;
            Rgb16(in + 2 * i, r, g, b);
            return nearest(r, g, b);
        };
        if (nibbles) {
            // The destination width is even: pixels come in pairs.
            for (size_t i = 0; i + 1 < width; i += 2)
                out[i / 2] = static_cast<uint8_t>(indexAt(i) << 4 | (indexAt(i + 1) & 0x0F));
        } else {
            for (size_t i = 0; i < width; ++i)
                out[i] = indexAt(i);
        }
    }
    return 1;
}

// Precomputes the nearest palette index for a grid of 32 reds, 64 greens and 32 blues, 65536 cells
// in all. ConvertIndexed then needs no search, at the price that all colours in a cell share one
// index. The indices refer to the palette passed here, so it should be the one given to
// Reset4RGB8.
int CColorReduce::BuildIndexTable(const RGBQUAD* palette) {
    if (palette == nullptr)
        return 0;
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[LogPaletteBytes(256)]);
    if (!scratch)
        return 0;
    auto* logPal = reinterpret_cast<LOGPALETTE*>(scratch.get());
    logPal->palVersion = kLogPaletteVersion;
    logPal->palNumEntries = 256;
    PALETTEENTRY* e = PaletteEntries(logPal);
    for (int i = 0; i < 256; ++i)
        e[i] = PALETTEENTRY{palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue, 0};
    const std::unique_ptr<platform::Palette> pal = platform::Palette::Create(logPal);
    if (!pal)
        return 0;
    CNearestColor nearest;
    if (!nearest.Build(pal->GetEntries(), pal->GetEntryCount()))
        return 0;
    std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[kIndexTableSize]);
    if (!table)
        return 0;
    // Each cell is judged by a colour at its middle: i = 16 stands for reds 128 to 135 and is
    // searched as 132. Red takes the top 5 bits of the index, green the next 6 and blue the low 5;
    // IndexTableCell must number the cells in the same way.
    for (uint32_t i = 0; i < 32; ++i)
        for (uint32_t j = 0; j < 64; ++j)
            for (uint32_t k = 0; k < 32; ++k)
                table[i << 11 | j << 5 | k] = nearest.Find(4 + 8 * i, 2 + 4 * j, 4 + 8 * k);
    // The old table is replaced only now, so a failure further up leaves it in use.
    m_pIndexTable = std::move(table);
    return 1;
}

// Returns 0 unless Reset4RGB8 was given a palette and an index table exists. In contrast to
// ToPalette it does not compare the table with the destination's palette.
int CColorReduce::ConvertIndexed(uint8_t* lines, int32_t nLines) {
    if (m_nMode != kColorToPal8 || !m_pIndexTable || m_pSrcDib == nullptr || m_pDstDib == nullptr)
        return 0;
    const int bpp = BytesPerPixel(m_pSrcDib->GetNBit());
    if (bpp == 0 || (lines == nullptr && nLines > 0))
        return 0;
    const uint8_t* table = m_pIndexTable.get();
    const int32_t sStride = m_pSrcDib->GetLineByte(), dStride = m_pDstDib->GetLineByte();
    const size_t width = WidthOf(m_pSrcDib);
    uint8_t entryIndex[256];
    if (bpp == 1) {
        const RGBQUAD* sp = m_pSrcDib->GetRgbQuad();
        for (int i = 0; i < 256; ++i)
            entryIndex[i] = sp != nullptr
                                ? table[IndexTableCell(sp[i].rgbRed, sp[i].rgbGreen, sp[i].rgbBlue)]
                                : 0;
    }
    for (int32_t l = 0; l < nLines; ++l) {
        const uint8_t* in = LineAt(lines, l, sStride);
        uint8_t* out = LineAt(lines, l, dStride);
        if (bpp == 1) {
            for (size_t i = 0; i < width; ++i)
                out[i] = entryIndex[in[i]];
        } else if (bpp == 2) {
            for (size_t i = 0; i < width; ++i) {
                uint32_t r, g, b;
                Rgb16(in + 2 * i, r, g, b);
                out[i] = table[IndexTableCell(r, g, b)];
            }
        } else {
            const size_t step = size_t(bpp);
            size_t i = 0;
            // Four pixels a turn: all four are looked up before the first store, so the stores
            // cannot disturb pixels of the same group. Pixels are stored blue first, hence p[2]
            // for red. The loop below takes the up to three pixels left over.
            for (; i + 4 <= width; i += 4) {
                const uint8_t* p = in + i * step;
                const uint8_t a = table[IndexTableCell(p[2], p[1], p[0])];
                const uint8_t b = table[IndexTableCell(p[step + 2], p[step + 1], p[step])];
                const uint8_t c =
                    table[IndexTableCell(p[2 * step + 2], p[2 * step + 1], p[2 * step])];
                const uint8_t d =
                    table[IndexTableCell(p[3 * step + 2], p[3 * step + 1], p[3 * step])];
                out[i] = a;
                out[i + 1] = b;
                out[i + 2] = c;
                out[i + 3] = d;
            }
            for (; i < width; ++i) {
                const uint8_t* p = in + i * step;
                out[i] = table[IndexTableCell(p[2], p[1], p[0])];
            }
        }
    }
    return 1;
}

// For depths 4 and 8 the pointer must address a colour of three bytes, blue first, such as a
// colour table entry, and not the pixel's index. With a null pointer or another depth the outputs
// are not written.
void CColorReduce::GetRGB(const uint8_t* pixel, int16_t nBit, uint8_t* red, uint8_t* green,
                          uint8_t* blue) {
    if (pixel == nullptr || red == nullptr || green == nullptr || blue == nullptr)
        return;
    switch (nBit) {
    case 4:
    case 8:
    case 24:
    case 32:
        *blue = pixel[0];
        *green = pixel[1];
        *red = pixel[2];
        break;
    case 16: {
        uint32_t r, g, b;
        Rgb16(pixel, r, g, b);
        *red = static_cast<uint8_t>(r);
        *green = static_cast<uint8_t>(g);
        *blue = static_cast<uint8_t>(b);
        break;
    }
    default:
        break;
    }
}

uint8_t CColorReduce::GetGray(const uint8_t* pixel, int16_t nBit, int16_t channel) {
    // Zeros matter here: where GetRGB writes nothing, the result is the gray of black instead of a
    // value from uninitialised bytes.
    uint8_t r = 0, g = 0, b = 0;
    GetRGB(pixel, nBit, &r, &g, &b);
    return kernels::GrayOf(r, g, b, channel);
}

} // namespace imgtk
