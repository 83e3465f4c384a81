// CDib: the one image type of the toolkit.
//
// A CDib is at once a format descriptor (a bitmap file header, a 40-byte
// info header and its colour table, in the byte layout of a bitmap file)
// and a block of image lines that can be read from or written to a bitmap
// file line by line or block by block, so images larger than memory stream
// through a small buffer.
//
// Depth codes (biBitCount): 1, 4, 8, 14, 16, 24, 32, 42. Codes 14 (2 bytes
// per pixel, 256-entry table) and 42 (6 bytes per pixel) are written into
// the header as they are; such files are bitmap files only for this toolkit.
// 24-bit pixels are blue, green, red in memory. Every line occupies one
// stride: its data bytes rounded up to a multiple of 4.
//
// Lines in the pixel buffer are in file order: buffer line 0 is the lowest
// image line of the block.
//
// Line positions: the streaming operations address an open file by a line
// position L, the index (0 = top line of the image) of the next line a
// downward read returns. L corresponds to the file offset
// dataOffset + (height - L) * stride, so moving down the image moves the file
// position backwards.
//
// The object owns its three blocks (header block, pixel buffer, logical
// palette cache). Copies are deep: every copy owns its own blocks.
#pragma once

#include "scankit/BmpFormat.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace platform {
class File;
class Palette;
} // namespace platform

namespace imgtk {

// Largest piece of one write call when a buffer goes to a file.
constexpr int32_t kMaxWritePiece = 0x60000;

class SCANKIT_API CDib {
public:
    CDib();
    ~CDib();
    CDib(const CDib& other);
    CDib& operator=(const CDib& other);
    CDib(CDib&& other) noexcept;
    CDib& operator=(CDib&& other) noexcept;

    // --- creation and format ----------------------------------------------
    // Format from an existing info header: depth, width, height and both
    // resolutions; the colour table becomes a gray ramp. 0 for a depth code
    // outside the table or sizes that do not fit (negative, or an image of
    // 2 GiB or more); the object is then unchanged.
    int NewBmp(const BITMAPINFOHEADER* header);
    // Format from a width in pixels; palette (2, 16 or 256 entries for codes
    // 1, 4, 8) or null for a gray ramp.
    int NewPixelBmp(uint16_t nBit, int32_t height, int32_t width, uint16_t xDpi, uint16_t yDpi,
                    const RGBQUAD* palette = nullptr);
    // Format from a width in data bytes; the stride recorded in the image
    // and file sizes is computed from lineBytes, not from the width.
    int NewByteBmp(uint16_t nBit, int32_t height, int32_t lineBytes, uint16_t xDpi, uint16_t yDpi,
                   const RGBQUAD* palette = nullptr);

    // Change the dimensions and recompute image and file size; the pixel
    // buffer is not touched.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    void SetSize(int32_t width, int32_t height);
    void SetDPI(uint16_t dpi);
    void SetDPI(uint16_t xDpi, uint16_t yDpi);
    // Either pointer may be null.
    void GetDPI(uint16_t* xDpi, uint16_t* yDpi) const;

    // --- queries (0 or null without a header) -------------------------------
    BITMAPINFOHEADER* GetInfoHeader();
    const BITMAPINFOHEADER* GetInfoHeader() const;
    void GetInfoHeader(BITMAPINFOHEADER* out) const;
    const BITMAPFILEHEADER& GetFileHeader() const { return m_FileHeader; }
    // Bytes written after the file header: 40 + 4 x colour entries.
    uint16_t GetHeadSize() const { return m_wHeadSize; }
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    uint16_t GetNBit() const;
    uint32_t GetClrUsed() const;
    int32_t GetWByte() const;    // data bytes per line
    int32_t GetLineByte() const; // stride
    int32_t GetImgsize() const;  // height x stride

    int32_t GetBufNLine() const { return m_nBufNLine; }           // capacity
    int32_t GetBufSize() const;                                   // capacity x stride
    int32_t GetImgBlockNline() const { return m_nImgBlockNLine; } // lines held
    int32_t GetImgBlockSize() const;                              // lines held x stride
    uint8_t* GetImgBuf() { return m_pImgBuf.get(); }
    const uint8_t* GetImgBuf() const { return m_pImgBuf.get(); }

    // --- pixel buffer -------------------------------------------------------
    // Frees the old buffer; capacity = lines held = nLines; the new buffer is
    // filled with 0xFF. 0 lines: returns 1 and leaves no buffer. Returns 0
    // when the allocation fails, nLines is negative, there is no header or
    // the buffer would reach 2 GiB.
    int AllocBuffer(int32_t nLines);

    // --- palette ------------------------------------------------------------
    int16_t GetPalNColor() const; // 2, 16, 256 for codes 1, 4, 8; else 0
    RGBQUAD* GetRgbQuad();        // colour table for codes 1, 4, 8; else null
    const RGBQUAD* GetRgbQuad() const;
    void SetPalette(const RGBQUAD* palette);
    int IsGray8() const;
    // Logical palette built from the colour table (codes 1, 4, 8), cached and
    // owned by the CDib; null for other codes.
    LOGPALETTE* GetLogPalette(int rebuild);
    // A platform palette object made from GetLogPalette(0); null when there
    // is none. The caller owns it.
    std::unique_ptr<platform::Palette> CreatePalette();

    // --- whole files --------------------------------------------------------
    // Each returns 1 on success and 0 when the file refuses a write or a
    // read, or holds no valid bitmap.
    int WriteBmpHead(platform::File& file);
    int WriteBmp(platform::File& file);
    int ReadBmpHead(platform::File& file);
    int ReadBmp(platform::File& file);

    // --- streaming by blocks and lines (counts in lines) --------------------
    // Block of image lines firstLine ... firstLine + nLines - 1, bottom line
    // first. nLines <= 0 or >= capacity means capacity; a block that reaches
    // below the image is cut at its bottom. Returns the lines now held.
    int32_t ReadImageBlock(platform::File& file, int32_t firstLine, int32_t nLines);
    // nLines <= 0 or >= lines held means lines held. Returns the lines
    // written (fewer when the file refuses bytes).
    int32_t WriteImageBlock(platform::File& file, int32_t firstLine, int32_t nLines);
    int LineMoveHome(platform::File& file); // line position 0
    int LineMoveEnd(platform::File& file);  // line position H
    int LineMoveTo(platform::File& file, int32_t line);
    int LineMove(platform::File& file, int32_t n); // n lines down the image
    int32_t GetLinePosition(platform::File& file) const;
    // Reads up to nLines lines downward from the current line position,
    // one of every `step` lines (the last of each group). Returns lines held.
    int32_t ReadLine(platform::File& file, int32_t nLines, int16_t step = 1);
    // Writes nLines held lines (bottom line first) ending at the current line
    // position's line and moves the position nLines lines down the image.
    int32_t WriteLine(platform::File& file, int32_t nLines);

    // --- depth table --------------------------------------------------------
    static bool IsKnownDepth(uint16_t nBit);
    // Data bytes per line of `width` pixels; 0 for an unknown code.
    static int32_t DataBytes(uint16_t nBit, int32_t width);
    static int32_t StrideOf(int32_t dataBytes) { return (dataBytes + 3) / 4 * 4; }
    // Colour-table entries a new image of this code gets.
    static int16_t ColorEntriesOf(uint16_t nBit);
    // The one conversion between dpi and a bitmap header's pixels per
    // metre (rounded to nearest); a header without a resolution (0 or
    // negative) gives 0 dpi.
    static int32_t DpiToPpm(uint16_t dpi);
    static uint16_t PpmToDpi(int32_t ppm);

protected:
    // The common core of the three creators.
    int NewBmp(uint16_t nBit, int32_t height, int32_t width, uint16_t xDpi, uint16_t yDpi,
               int32_t stride, int16_t nColors, const RGBQUAD* palette);
    void FreeBuffer();
    void EraseLogPalette();

private:
    void UpdateSizes(int32_t stride);
    void FreeImgBuf();
    // Lines of the current stride the pixel buffer can really hold.
    int32_t FittingLines(int32_t lines) const;
    int32_t ReadRange(platform::File& file, int64_t lo, int64_t hi);
    int32_t WriteRange(platform::File& file, int64_t lo, int64_t hi, int64_t blockLo);

    BITMAPFILEHEADER m_FileHeader{};
    // Info header followed by the colour table; the allocation always has
    // room for a 256-entry table so the colour table accessors stay in
    // bounds whatever header a file brought.
    std::unique_ptr<uint8_t[]> m_pHead;
    uint16_t m_wHeadSize = 0;
    uint32_t m_dwHeadAlloc = 0;
    int32_t m_nBufNLine = 0;
    std::unique_ptr<uint8_t[]> m_pImgBuf;
    // Bytes really allocated: the stride may change after AllocBuffer.
    size_t m_nImgBufBytes = 0;
    int32_t m_nImgBlockNLine = 0;
    std::unique_ptr<uint8_t[]> m_pLogPal;
};

} // namespace imgtk
