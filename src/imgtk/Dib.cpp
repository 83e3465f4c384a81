/*
 * Holds one bitmap as a header block (info header plus colour table), a separate pixel buffer and
 * a cached logical palette, and moves it to and from BMP files. A header comes first, from one of
 * the New functions or ReadBmpHead, and AllocBuffer then sizes pixel memory from it. Line and
 * image sizes are worked out from the header on demand, so a change of width takes effect at once,
 * while FittingLines keeps transfers inside the bytes really allocated. Large images can be
 * streamed through a small buffer by block or from the current file position. Image lines count
 * from the top but are stored bottom-up, so moving down the image means moving back in the file.
 */
#include "scankit/Dib.h"

#include "platform/File.h"
#include "platform/Palette.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace imgtk {

namespace {

// The table size of an 8-bit image, and the largest nColors that NewBmp accepts.
constexpr int32_t kMaxPalEntries = 256;
// The header block always has room for the largest colour table.
constexpr uint32_t kMinHeadAlloc = kInfoHeaderSize + 4 * kMaxPalEntries;
// Largest whole file (and so image) the 32-bit size queries can describe.
constexpr int64_t kMaxFileBytes = INT32_MAX;

// Returns null when memory runs out instead of throwing, so callers test the pointer. At least one
// byte is allocated and cleared, even for a size of 0.
std::unique_ptr<uint8_t[]> AllocZeroed(size_t bytes) {
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
    if (p)
        std::memset(p.get(), 0, bytes > 0 ? bytes : 1);
    return p;
}

// Only uncompressed bottom-up rows are read: compressed data (run-length,
// bit fields, JPEG, PNG) taken as rows would be garbage pixels. A larger
// info header (a V4 or V5 one from another program) is accepted where no
// colour table follows it, since this toolkit keeps the table right after
// the 40-byte header. An image without pixels is no image: a zero width
// would let any height through the size checks.
bool DecodableHeader(const BITMAPINFOHEADER& bi, uint32_t headBlock) {
    constexpr uint32_t kUncompressed = 0;
    if (bi.biCompression != kUncompressed || bi.biPlanes != 1)
        return false;
    // The info header must fit in the block that was read from the file, or its stated size would
    // reach past the bytes held.
    if (bi.biSize < kInfoHeaderSize || bi.biSize > headBlock)
        return false;
    // Depths such as 0 or 2 count as palette depths here and can pass this function; ReadBmpHead
    // turns them away afterwards, when DataBytes64 gives -1.
    const bool palette = bi.biBitCount <= 8;
    if (palette && bi.biSize != kInfoHeaderSize)
        return false;
    // A colour table longer than the depth can index is a damaged header.
    if (palette && bi.biClrUsed > (1u << bi.biBitCount))
        return false;
    return bi.biWidth > 0 && bi.biHeight > 0;
}

// Data bytes per line in 64 bits; -1 for an unknown code or negative width.
int64_t DataBytes64(uint16_t nBit, int64_t w) {
    if (w < 0)
        return -1;
    switch (nBit) {
    case 1:
        // Rounds up to whole bytes: 9 pixels give 8 / 8 + 1 = 2. For a width of 0, -1 / 8
        // truncates to 0, which leaves 1.
        return (w - 1) / 8 + 1; // a width of 0 still has one byte
    case 4:
        // Two pixels share a byte, rounded up: 5 pixels give 4 / 2 + 1 = 3. A width of 0 gives 1
        // here as well.
        return (w - 1) / 2 + 1;
    case 8:
        return w;
    case 14:
    case 16:
        return 2 * w;
    case 24:
        return 3 * w;
    case 32:
        return 4 * w;
    case 42:
        return 6 * w;
    default:
        return -1;
    }
}

// A size that does not fit 32 bits becomes 0, not a wrapped or negative number, so callers have to
// read 0 as either empty or too large.
int32_t ClampSize(int64_t v) {
    return v < 0 || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

// Writes in pieces of at most kMaxWritePiece bytes; returns bytes written.
size_t WritePieces(platform::File& file, const uint8_t* p, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        const size_t piece = std::min<size_t>(bytes - done, kMaxWritePiece);
        const size_t n = file.Write(p + done, piece);
        done += n;
        // A short write ends the loop, and the count so far lets callers tell how many whole lines
        // got out.
        if (n != piece)
            break;
    }
    return done;
}

} // namespace

// --- depth table ------------------------------------------------------------

bool CDib::IsKnownDepth(uint16_t nBit) {
    // A width of 1 gives a positive byte count for each code in the DataBytes64 switch and -1 for
    // any other, so the switch is the one list of supported depths.
    return DataBytes64(nBit, 1) > 0;
}

int32_t CDib::DataBytes(uint16_t nBit, int32_t width) {
    const int64_t b = DataBytes64(nBit, width);
    // BMP rows are padded to four bytes, which can add up to 3, so line sizes within 3 of
    // INT32_MAX are refused before they reach StrideOf. Unknown codes and negative widths also end
    // as 0.
    return b > INT32_MAX - 3 ? 0 : ClampSize(b);
}

// Gives the number of table entries to reserve in the header block. This differs from GetPalNColor
// for code 14, which reserves 256 entries here but counts as having no palette there.
int16_t CDib::ColorEntriesOf(uint16_t nBit) {
    switch (nBit) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
    case 14:
        return 256;
    default:
        return 0;
    }
}

int32_t CDib::DpiToPpm(uint16_t dpi) {
    // Inches to metres, rounded to nearest: 300 dpi gives 11811.02 and is stored as 11811.
    // PpmToDpi turns that into 299.9994, which rounds back to 300.
    return static_cast<int32_t>(dpi * 39.370078740157474 + 0.5);
}

uint16_t CDib::PpmToDpi(int32_t ppm) {
    // A header without a resolution (0, or a negative number from a damaged
    // file) has none: 0, not a number wrapped into the 16 bits. Positive
    // values: |ppm x 0.0254| stays far inside the 32-bit range.
    if (ppm <= 0)
        return 0;
    return static_cast<uint16_t>(static_cast<int32_t>(ppm * 0.0254 + 0.5));
}

// --- lifetime -----------------------------------------------------------------

CDib::CDib() = default;

CDib::~CDib() {
    FreeBuffer();
}

CDib::CDib(const CDib& other) {
    *this = other;
}

// Makes a deep copy and reports no failure: if the header block cannot be allocated the object
// ends without an image, and if the pixels cannot be, it keeps a header without a buffer. Callers
// that care must check afterwards. The logical palette is not copied, since GetLogPalette rebuilds
// it from the colour table.
CDib& CDib::operator=(const CDib& other) {
    if (this == &other)
        return *this;
    FreeBuffer();
    m_FileHeader = other.m_FileHeader;
    if (other.m_pHead) {
        m_pHead = AllocZeroed(other.m_dwHeadAlloc);
        if (m_pHead) {
            std::memcpy(m_pHead.get(), other.m_pHead.get(), other.m_dwHeadAlloc);
            m_dwHeadAlloc = other.m_dwHeadAlloc;
            m_wHeadSize = other.m_wHeadSize;
        }
    }
    if (m_pHead && other.m_pImgBuf) {
        m_pImgBuf = AllocZeroed(other.m_nImgBufBytes);
        if (m_pImgBuf) {
            std::memcpy(m_pImgBuf.get(), other.m_pImgBuf.get(), other.m_nImgBufBytes);
            m_nImgBufBytes = other.m_nImgBufBytes;
            m_nBufNLine = other.m_nBufNLine;
            m_nImgBlockNLine = other.m_nImgBlockNLine;
        }
    }
    return *this;
}

CDib::CDib(CDib&& other) noexcept {
    *this = std::move(other);
}

// Hands over the blocks without copying, so pointers into them stay good but now belong to this
// object. The counts in the source are zeroed along with its pointers, because size queries on it
// would otherwise describe memory it no longer has.
CDib& CDib::operator=(CDib&& other) noexcept {
    if (this == &other)
        return *this;
    m_FileHeader = other.m_FileHeader;
    m_pHead = std::move(other.m_pHead);
    m_wHeadSize = std::exchange(other.m_wHeadSize, 0);
    m_dwHeadAlloc = std::exchange(other.m_dwHeadAlloc, 0);
    m_nBufNLine = std::exchange(other.m_nBufNLine, 0);
    m_pImgBuf = std::move(other.m_pImgBuf);
    m_nImgBufBytes = std::exchange(other.m_nImgBufBytes, 0);
    m_nImgBlockNLine = std::exchange(other.m_nImgBlockNLine, 0);
    m_pLogPal = std::move(other.m_pLogPal);
    return *this;
}

// The line counts go together with the memory, since GetBufSize and GetImgBlockSize are computed
// from them without looking at the pointer.
void CDib::FreeImgBuf() {
    m_pImgBuf.reset();
    m_nImgBufBytes = 0;
    m_nBufNLine = 0;
    m_nImgBlockNLine = 0;
}

// Drops header, pixels and logical palette but leaves m_FileHeader alone. ReadBmpHead depends on
// this, as it stores the new file header before calling here.
void CDib::FreeBuffer() {
    m_pHead.reset();
    m_wHeadSize = 0;
    m_dwHeadAlloc = 0;
    FreeImgBuf();
    EraseLogPalette();
}

// Pointers handed out earlier by GetLogPalette dangle after this call.
void CDib::EraseLogPalette() {
    m_pLogPal.reset();
}

// --- creation -----------------------------------------------------------------

int CDib::NewBmp(uint16_t nBit, int32_t height, int32_t width, uint16_t xDpi, uint16_t yDpi,
                 int32_t stride, int16_t nColors, const RGBQUAD* palette) {
    if (!IsKnownDepth(nBit) || height < 0 || width < 0 || stride < 0 || nColors < 0 ||
        nColors > kMaxPalEntries)
        return 0;
    const uint32_t headSize = kInfoHeaderSize + 4u * static_cast<uint32_t>(nColors);
    // Computed in 64 bits so that the limit test sees the true size. An 8-bit image of 100 lines
    // with stride 100 needs 10000 + 1064 + 14 = 11078 bytes.
    const int64_t fileSize = int64_t(height) * stride + headSize + kFileHeaderSize;
    if (fileSize > kMaxFileBytes)
        return 0;

    FreeBuffer();
    const uint32_t alloc = std::max(headSize, kMinHeadAlloc);
    m_pHead = AllocZeroed(alloc);
    if (!m_pHead)
        return 0;
    m_dwHeadAlloc = alloc;
    m_wHeadSize = static_cast<uint16_t>(headSize);

    m_FileHeader.bfType = kBmpType;
    m_FileHeader.bfSize = static_cast<uint32_t>(fileSize);
    m_FileHeader.bfReserved1 = 0;
    m_FileHeader.bfReserved2 = 0;
    m_FileHeader.bfOffBits = kFileHeaderSize + headSize;

    BITMAPINFOHEADER bi{};
    bi.biSize = kInfoHeaderSize;
    bi.biWidth = width;
    bi.biHeight = height;
    bi.biPlanes = 1;
    bi.biBitCount = nBit;
    bi.biCompression = 0;
    bi.biSizeImage = static_cast<uint32_t>(int64_t(height) * stride);
    bi.biXPelsPerMeter = DpiToPpm(xDpi);
    bi.biYPelsPerMeter = DpiToPpm(yDpi);
    bi.biClrUsed = static_cast<uint32_t>(nColors);
    bi.biClrImportant = 0;
    // The header has to be in place before the palette is copied below, because GetPalNColor reads
    // the depth back from it.
    std::memcpy(m_pHead.get(), &bi, sizeof bi);

    auto* table = reinterpret_cast<RGBQUAD*>(m_pHead.get() + kInfoHeaderSize);
    // The number of entries copied follows from the depth and not from nColors, so an 8-bit image
    // needs 256 entries behind the pointer. The minimum header allocation has room for them even
    // when nColors is smaller.
    if (palette != nullptr) {
        // Only the palette codes take a given palette; code 14 keeps a zero
        // table then.
        std::memcpy(table, palette, sizeof(RGBQUAD) * GetPalNColor());
    } else if (nColors > 0) {
        // Spreads the entries evenly from black to white. With 256 colours the step is 0x010101,
        // so entry 128 is 0x808080; with 16 it is 0x111111; with 2 the entries are black and
        // white. The special case for one colour avoids dividing by zero.
        const uint32_t step = nColors > 1 ? 0xFFFFFFu / uint32_t(nColors - 1) : 0xFFFFFFu;
        for (int32_t i = 0; i < nColors; ++i) {
            const uint32_t v = uint32_t(i) * step;
            table[i] = RGBQUAD{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        }
    }
    m_nBufNLine = 0;
    m_nImgBlockNLine = 0;
    return 1;
}

// Takes depth, size and resolution from the header, but not its compression, sizes or colour
// count. With no palette passed on, palette depths get the default grey table. The resolution goes
// through whole dpi and may be rounded.
int CDib::NewBmp(const BITMAPINFOHEADER* header) {
    if (header == nullptr)
        return 0;
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, header, sizeof bi); // the caller's header may be our own
    return NewPixelBmp(bi.biBitCount, bi.biHeight, bi.biWidth, PpmToDpi(bi.biXPelsPerMeter),
                       PpmToDpi(bi.biYPelsPerMeter), nullptr);
}

int CDib::NewPixelBmp(uint16_t nBit, int32_t height, int32_t width, uint16_t xDpi, uint16_t yDpi,
                      const RGBQUAD* palette) {
    const int64_t bytes = DataBytes64(nBit, width);
    // The -1 for an unknown code or negative width is caught here, together with lines too long to
    // pad within 32 bits.
    if (bytes < 0 || bytes > INT32_MAX - 3)
        return 0;
    return NewBmp(nBit, height, width, xDpi, yDpi, StrideOf(static_cast<int32_t>(bytes)),
                  ColorEntriesOf(nBit), palette);
}

// Works from a line length in bytes and derives the width from it. Where pixels take several
// bytes, the division drops a remainder: 100 bytes at 24 bits make 33 pixels.
int CDib::NewByteBmp(uint16_t nBit, int32_t height, int32_t lineBytes, uint16_t xDpi, uint16_t yDpi,
                     const RGBQUAD* palette) {
    if (lineBytes < 0 || lineBytes > INT32_MAX - 3)
        return 0;
    int64_t width;
    switch (nBit) {
    case 1:
        width = int64_t(lineBytes) * 8;
        break;
    case 4:
        width = int64_t(lineBytes) * 2;
        break;
    case 8:
        width = lineBytes;
        break;
    case 14:
    case 16:
        width = lineBytes / 2;
        break;
    case 24:
        width = lineBytes / 3;
        break;
    case 32:
        width = lineBytes / 4;
        break;
    case 42:
        width = lineBytes / 6;
        break;
    default:
        return 0;
    }
    // Needed for the 1-bit and 4-bit codes, where the width exceeds the byte count: 268435456
    // bytes at 1 bit would be 2147483648 pixels, one more than an int32_t holds.
    if (width > INT32_MAX)
        return 0;
    return NewBmp(nBit, height, static_cast<int32_t>(width), xDpi, yDpi, StrideOf(lineBytes),
                  ColorEntriesOf(nBit), palette);
}

// Brings the size fields of both headers into line with the current height and the given stride.
// The setters store the new dimensions first, as GetLineByte computes the stride from the stored
// width. The pixel buffer is neither resized nor rearranged.
void CDib::UpdateSizes(int32_t stride) {
    BITMAPINFOHEADER* bi = GetInfoHeader();
    if (bi == nullptr)
        return;
    // Sizes that exceed the 32-bit fields wrap there, as the fields do.
    const int64_t img = int64_t(bi->biHeight) * stride;
    bi->biSizeImage = static_cast<uint32_t>(img);
    m_FileHeader.bfSize = static_cast<uint32_t>(img + m_wHeadSize + kFileHeaderSize);
}

void CDib::SetWidth(int32_t width) {
    if (BITMAPINFOHEADER* bi = GetInfoHeader()) {
        bi->biWidth = width;
        UpdateSizes(GetLineByte());
    }
}

void CDib::SetHeight(int32_t height) {
    if (BITMAPINFOHEADER* bi = GetInfoHeader()) {
        bi->biHeight = height;
        UpdateSizes(GetLineByte());
    }
}

void CDib::SetSize(int32_t width, int32_t height) {
    if (BITMAPINFOHEADER* bi = GetInfoHeader()) {
        bi->biWidth = width;
        bi->biHeight = height;
        UpdateSizes(GetLineByte());
    }
}

void CDib::SetDPI(uint16_t dpi) {
    SetDPI(dpi, dpi);
}

void CDib::SetDPI(uint16_t xDpi, uint16_t yDpi) {
    if (BITMAPINFOHEADER* bi = GetInfoHeader()) {
        bi->biXPelsPerMeter = DpiToPpm(xDpi);
        bi->biYPelsPerMeter = DpiToPpm(yDpi);
    }
}

void CDib::GetDPI(uint16_t* xDpi, uint16_t* yDpi) const {
    const BITMAPINFOHEADER* bi = GetInfoHeader();
    if (xDpi != nullptr)
        *xDpi = bi ? PpmToDpi(bi->biXPelsPerMeter) : 0;
    if (yDpi != nullptr)
        *yDpi = bi ? PpmToDpi(bi->biYPelsPerMeter) : 0;
}

// --- queries --------------------------------------------------------------------

BITMAPINFOHEADER* CDib::GetInfoHeader() {
    // The pointer leads into the object's own block and is valid until that block is freed or
    // replaced. Writing dimensions through it bypasses UpdateSizes, so the size fields then go
    // stale.
    return m_pHead ? reinterpret_cast<BITMAPINFOHEADER*>(m_pHead.get()) : nullptr;
}

const BITMAPINFOHEADER* CDib::GetInfoHeader() const {
    return m_pHead ? reinterpret_cast<const BITMAPINFOHEADER*>(m_pHead.get()) : nullptr;
}

void CDib::GetInfoHeader(BITMAPINFOHEADER* out) const {
    if (out != nullptr && m_pHead)
        std::memcpy(out, m_pHead.get(), sizeof(BITMAPINFOHEADER));
}

int32_t CDib::GetWidth() const {
    const BITMAPINFOHEADER* bi = GetInfoHeader();
    return bi ? bi->biWidth : 0;
}

int32_t CDib::GetHeight() const {
    const BITMAPINFOHEADER* bi = GetInfoHeader();
    return bi ? bi->biHeight : 0;
}

uint16_t CDib::GetNBit() const {
    const BITMAPINFOHEADER* bi = GetInfoHeader();
    return bi ? bi->biBitCount : 0;
}

uint32_t CDib::GetClrUsed() const {
    const BITMAPINFOHEADER* bi = GetInfoHeader();
    return bi ? bi->biClrUsed : 0;
}

int32_t CDib::GetWByte() const {
    return m_pHead ? DataBytes(GetNBit(), GetWidth()) : 0;
}

int32_t CDib::GetLineByte() const {
    return StrideOf(GetWByte());
}

// Size of the full image as the header describes it. GetBufSize measures the buffer's capacity and
// GetImgBlockSize the lines it holds, both with the same current stride.
int32_t CDib::GetImgsize() const {
    return ClampSize(int64_t(GetHeight()) * GetLineByte());
}

int32_t CDib::GetBufSize() const {
    return ClampSize(int64_t(m_nBufNLine) * GetLineByte());
}

int32_t CDib::GetImgBlockSize() const {
    return ClampSize(int64_t(m_nImgBlockNLine) * GetLineByte());
}

// Limits a line count to what the allocated bytes hold at the current stride, which may have
// changed since AllocBuffer. A buffer of 10 lines of 100 bytes has 1000 bytes; once the stride is
// 400, 2 lines fit. With a stride of 0 no bytes are touched, so the count passes unchanged.
int32_t CDib::FittingLines(int32_t lines) const {
    const int32_t s = GetLineByte();
    if (lines <= 0 || !m_pImgBuf)
        return 0;
    if (s == 0)
        return lines;
    return static_cast<int32_t>(std::min<int64_t>(lines, int64_t(m_nImgBufBytes / size_t(s))));
}

// --- pixel buffer --------------------------------------------------------------

int CDib::AllocBuffer(int32_t nLines) {
    // The old pixels go first, whatever happens next, so a failed call leaves no buffer. Asking
    // for 0 lines is the way to release it and counts as success.
    FreeImgBuf();
    if (nLines == 0)
        return 1;
    if (nLines < 0 || !m_pHead)
        return 0;
    const int64_t bytes = int64_t(nLines) * GetLineByte();
    if (bytes > kMaxFileBytes)
        return 0;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bytes > 0 ? size_t(bytes) : 1]);
    if (!buf)
        return 0;
    // Filling with 0xFF makes new lines white at 24 bits, and also in the default grey tables,
    // whose last entry is white.
    std::memset(buf.get(), 0xFF, size_t(bytes));
    m_pImgBuf = std::move(buf);
    m_nImgBufBytes = size_t(bytes);
    m_nBufNLine = nLines;
    // The new lines count as held straight away, so the buffer can be filled by the caller and
    // written without setting a count.
    m_nImgBlockNLine = nLines;
    return 1;
}

// --- palette -------------------------------------------------------------------------

int16_t CDib::GetPalNColor() const {
    switch (GetNBit()) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

RGBQUAD* CDib::GetRgbQuad() {
    // Without a header the depth reads as 0 and so does the colour count, which keeps the null
    // block pointer from being used.
    return GetPalNColor() ? reinterpret_cast<RGBQUAD*>(m_pHead.get() + kInfoHeaderSize) : nullptr;
}

const RGBQUAD* CDib::GetRgbQuad() const {
    return GetPalNColor() ? reinterpret_cast<const RGBQUAD*>(m_pHead.get() + kInfoHeaderSize)
                          : nullptr;
}

void CDib::SetPalette(const RGBQUAD* palette) {
    // The logical palette is a copy of the colour table, so it is dropped here and built again at
    // the next GetLogPalette.
    EraseLogPalette();
    if (palette != nullptr && GetPalNColor() > 0)
        std::memcpy(GetRgbQuad(), palette, sizeof(RGBQUAD) * GetPalNColor());
}

// Tests that red, green and blue match in all 256 entries. The order of the greys is not looked
// at, so an inverted ramp passes too.
int CDib::IsGray8() const {
    if (GetNBit() != 8)
        return 0;
    const RGBQUAD* t = GetRgbQuad();
    for (int i = 0; i < kMaxPalEntries; ++i)
        if (t[i].rgbRed != t[i].rgbGreen || t[i].rgbGreen != t[i].rgbBlue)
            return 0;
    return 1;
}

// Returns a palette owned by this object, built on first use and then reused. Changes made
// directly through GetRgbQuad show up only after a call with a nonzero rebuild. Null means no
// palette depth or no memory.
LOGPALETTE* CDib::GetLogPalette(int rebuild) {
    if (rebuild)
        EraseLogPalette();
    if (m_pLogPal)
        return reinterpret_cast<LOGPALETTE*>(m_pLogPal.get());
    const int n = GetPalNColor();
    if (n == 0)
        return nullptr;
    m_pLogPal = AllocZeroed(LogPaletteBytes(n));
    if (!m_pLogPal)
        return nullptr;
    auto* lp = reinterpret_cast<LOGPALETTE*>(m_pLogPal.get());
    lp->palVersion = kLogPaletteVersion;
    lp->palNumEntries = static_cast<uint16_t>(n);
    PALETTEENTRY* e = PaletteEntries(lp);
    const RGBQUAD* t = GetRgbQuad();
    for (int i = 0; i < n; ++i)
        e[i] = PALETTEENTRY{t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue, t[i].rgbReserved};
    return lp;
}

std::unique_ptr<platform::Palette> CDib::CreatePalette() {
    return platform::Palette::Create(GetLogPalette(0));
}

// --- whole files -----------------------------------------------------------------------

int CDib::WriteBmpHead(platform::File& file) {
    if (!m_pHead || file.Seek(0, platform::File::Origin::Begin) != 0)
        return 0;
    if (file.Write(&m_FileHeader, kFileHeaderSize) != kFileHeaderSize)
        return 0;
    // Writes m_wHeadSize bytes, not the larger allocation. This leaves the file position right
    // behind the header block, where WriteBmp goes on with the pixels without seeking.
    return file.Write(m_pHead.get(), m_wHeadSize) == m_wHeadSize ? 1 : 0;
}

int CDib::WriteBmp(platform::File& file) {
    if (!WriteBmpHead(file))
        return 0;
    // Counts the lines held in the buffer and not the image height. With no lines held, the
    // headers alone are written and the call succeeds.
    const size_t bytes = size_t(FittingLines(m_nImgBlockNLine)) * size_t(GetLineByte());
    return WritePieces(file, m_pImgBuf.get(), bytes) == bytes ? 1 : 0;
}

int CDib::ReadBmpHead(platform::File& file) {
    BITMAPFILEHEADER fh{};
    if (file.Seek(0, platform::File::Origin::Begin) != 0)
        return 0;
    const size_t got = file.Read(&fh, kFileHeaderSize);
    m_FileHeader = fh;
    if (got != kFileHeaderSize || fh.bfType != kBmpType)
        return 0;
    // From here on a failure leaves the object without an image, since the new header block stays
    // in a local until it has passed the checks.
    FreeBuffer();

    // The header block runs from the end of the file header to the pixel
    // data; it must hold an info header and lie inside the file (and the
    // 16-bit block size).
    const int64_t length = file.GetLength();
    const int64_t headSize = int64_t(fh.bfOffBits) - kFileHeaderSize;
    if (headSize < kInfoHeaderSize || headSize > 0xFFFF || int64_t(fh.bfOffBits) > length)
        return 0;
    // Allocating at least the full table, zeroed, means that a file with a shorter colour table
    // gets black for the missing entries, and code reading 256 entries stays inside the block.
    const uint32_t alloc = std::max(uint32_t(headSize), kMinHeadAlloc);
    std::unique_ptr<uint8_t[]> head = AllocZeroed(alloc);
    if (!head)
        return 0;
    if (file.Read(head.get(), size_t(headSize)) != size_t(headSize))
        return 0;

    BITMAPINFOHEADER bi;
    std::memcpy(&bi, head.get(), sizeof bi);
    if (!DecodableHeader(bi, uint32_t(headSize)))
        return 0;
    const int64_t bytes = DataBytes64(bi.biBitCount, bi.biWidth);
    if (bytes <= 0 || bytes > INT32_MAX - 3)
        return 0;
    const int64_t img = int64_t(bi.biHeight) * StrideOf(int32_t(bytes));
    // Keeps the pixel data plus its offset within 32 bits, so that GetImgsize does not fall back
    // to 0 for an image that was accepted.
    if (img + fh.bfOffBits > kMaxFileBytes)
        return 0;

    m_pHead = std::move(head);
    m_dwHeadAlloc = alloc;
    m_wHeadSize = static_cast<uint16_t>(headSize);
    return 1;
}

int CDib::ReadBmp(platform::File& file) {
    if (!ReadBmpHead(file))
        return 0;
    const int32_t h = GetHeight();
    const int64_t bytes = int64_t(h) * GetLineByte();
    // Refuse before allocating when the file cannot hold the rows.
    if (file.GetLength() < int64_t(m_FileHeader.bfOffBits) + bytes)
        return 0;
    if (!AllocBuffer(h))
        return 0;
    if (file.Seek(m_FileHeader.bfOffBits, platform::File::Origin::Begin) < 0 ||
        file.Read(m_pImgBuf.get(), size_t(bytes)) != size_t(bytes)) {
        // A partly read image is dropped, but the header stays, so size queries still answer after
        // this failure.
        FreeImgBuf();
        return 0;
    }
    return 1;
}

// --- streaming -------------------------------------------------------------------------

// Reads the file bytes [lo, hi), clipped to the pixel data, into the start
// of the buffer; lines held = whole lines read.
int32_t CDib::ReadRange(platform::File& file, int64_t lo, int64_t hi) {
    const int64_t s = GetLineByte();
    const int64_t dataLo = m_FileHeader.bfOffBits;
    const int64_t dataHi = dataLo + int64_t(GetHeight()) * s;
    lo = std::max(lo, dataLo);
    hi = std::min(hi, dataHi);
    m_nImgBlockNLine = 0;
    if (hi <= lo || file.Seek(lo, platform::File::Origin::Begin) != lo)
        return 0;
    const size_t got = file.Read(m_pImgBuf.get(), size_t(hi - lo));
    // The stride cannot be 0 here: the clipped range would have been empty and the function would
    // have returned above.
    m_nImgBlockNLine = static_cast<int32_t>(got / size_t(s));
    return m_nImgBlockNLine;
}

// Writes the buffer's block whose lowest line belongs at file offset
// blockLo, restricted to the file bytes [lo, hi) inside the pixel data.
// Returns the whole lines written.
int32_t CDib::WriteRange(platform::File& file, int64_t lo, int64_t hi, int64_t blockLo) {
    const int64_t s = GetLineByte();
    const int64_t dataLo = m_FileHeader.bfOffBits;
    const int64_t dataHi = dataLo + int64_t(GetHeight()) * s;
    lo = std::max(lo, dataLo);
    hi = std::min(hi, dataHi);
    if (hi <= lo || file.Seek(lo, platform::File::Origin::Begin) != lo)
        return 0;
    const size_t bytes = size_t(hi - lo);
    // Skips the buffer lines that clipping cut off at the low end. If the block starts 3 lines
    // before the pixel data, writing begins with the fourth buffer line, which keeps the rest at
    // their proper places.
    const size_t done = WritePieces(file, m_pImgBuf.get() + (lo - blockLo), bytes);
    return static_cast<int32_t>(done / size_t(s));
}

int32_t CDib::ReadImageBlock(platform::File& file, int32_t firstLine, int32_t nLines) {
    const int32_t cap = FittingLines(m_nBufNLine);
    const int64_t s = GetLineByte();
    if (nLines <= 0 || nLines >= cap)
        nLines = cap;
    if (s == 0 || nLines == 0) {
        m_nImgBlockNLine = 0;
        return 0;
    }
    const int64_t h = GetHeight();
    const int64_t lo = int64_t(m_FileHeader.bfOffBits) + (h - firstLine - nLines) * s;
    return ReadRange(file, lo, lo + int64_t(nLines) * s);
}

int32_t CDib::WriteImageBlock(platform::File& file, int32_t firstLine, int32_t nLines) {
    const int32_t held = FittingLines(m_nImgBlockNLine);
    const int64_t s = GetLineByte();
    // When fewer lines are asked for than are held, the ones written come from the start of the
    // buffer, where the lowest lines lie.
    if (nLines <= 0 || nLines >= held)
        nLines = held;
    if (s == 0 || nLines == 0)
        return 0;
    const int64_t h = GetHeight();
    const int64_t lo = int64_t(m_FileHeader.bfOffBits) + (h - firstLine - nLines) * s;
    return WriteRange(file, lo, lo + int64_t(nLines) * s, lo);
}

int CDib::LineMoveHome(platform::File& file) {
    return LineMoveTo(file, 0);
}

int CDib::LineMoveEnd(platform::File& file) {
    return LineMoveTo(file, GetHeight());
}

int CDib::LineMoveTo(platform::File& file, int32_t line) {
    if (!m_pHead)
        return 0;
    const int64_t off =
        int64_t(m_FileHeader.bfOffBits) + (int64_t(GetHeight()) - line) * int64_t(GetLineByte());
    return file.Seek(off, platform::File::Origin::Begin) >= 0 ? 1 : 0;
}

int CDib::LineMove(platform::File& file, int32_t n) {
    if (!m_pHead)
        return 0;
    // A positive n moves down the image and therefore back in the file. The value is widened
    // before the sign change, so the smallest int32_t does not overflow.
    return file.Seek(-int64_t(n) * GetLineByte(), platform::File::Origin::Current) >= 0 ? 1 : 0;
}

int32_t CDib::GetLinePosition(platform::File& file) const {
    const int64_t s = GetLineByte();
    const int64_t pos = file.GetPosition();
    if (s == 0 || pos < 0)
        return 0;
    // The reverse of LineMoveTo. Inside a line the division rounds down: 250 bytes into the data,
    // with stride 100 and height 10, gives 10 - 2 = 8.
    const int64_t l = GetHeight() - (pos - int64_t(m_FileHeader.bfOffBits)) / s;
    return static_cast<int32_t>(std::clamp<int64_t>(l, INT32_MIN, INT32_MAX));
}

// Reads the next lines down the image from the current position, keeping one line out of each
// group of step lines. Repeated calls, begun after LineMoveHome, walk to the bottom. Lines left
// over that do not fill a group are not read, and the result is then 0.
int32_t CDib::ReadLine(platform::File& file, int32_t nLines, int16_t step) {
    const int32_t cap = FittingLines(m_nBufNLine);
    const int64_t s = GetLineByte();
    const int64_t pos = file.GetPosition();
    m_nImgBlockNLine = 0;
    if (s == 0 || step < 1 || cap == 0 || pos < 0)
        return 0;
    const int64_t want = nLines > 0 && nLines < cap ? nLines : cap;
    // Whole groups of `step` lines left below the current position, never
    // more than the image holds.
    int64_t rowsBelow = (pos - int64_t(m_FileHeader.bfOffBits)) / s;
    rowsBelow = std::min<int64_t>(rowsBelow, GetHeight());
    const int64_t available = rowsBelow / step;
    const int64_t count = std::min(want, available);
    if (count <= 0)
        return 0;
    const int64_t m = int64_t(step) * count * s;
    const int64_t start = pos - m;
    if (file.Seek(start, platform::File::Origin::Begin) != start)
        return 0;
    if (step == 1) {
        const size_t got = file.Read(m_pImgBuf.get(), size_t(m));
        m_nImgBlockNLine = static_cast<int32_t>(got / size_t(s));
    } else {
        for (int64_t k = 0; k < count; ++k) {
            uint8_t* line = m_pImgBuf.get() + size_t(m_nImgBlockNLine) * size_t(s);
            // A partial line at the end of a short file is no line.
            if (file.Read(line, size_t(s)) != size_t(s))
                break;
            file.Seek((step - 1) * s, platform::File::Origin::Current);
            ++m_nImgBlockNLine;
        }
    }
    // Reading moved the position forward again; going back to the start of the span lets the next
    // call continue with the lines below.
    file.Seek(start, platform::File::Origin::Begin);
    return m_nImgBlockNLine;
}

// The writing counterpart of ReadLine: the block is placed so that it ends at the current
// position, and the position then moves to its start. Calling the two in turn on two files copies
// an image from the top down.
int32_t CDib::WriteLine(platform::File& file, int32_t nLines) {
    const int32_t held = FittingLines(m_nImgBlockNLine);
    const int64_t s = GetLineByte();
    const int64_t pos = file.GetPosition();
    if (nLines <= 0 || nLines >= held)
        nLines = held;
    if (s == 0 || nLines == 0 || pos < 0)
        return 0;
    const int64_t lo = pos - int64_t(nLines) * s;
    const int32_t done = WriteRange(file, lo, pos, lo);
    // The position moves by the full block even if clipping or a short write put out fewer lines,
    // so callers must compare the result with the count they expected. It stops at 0, as a file
    // has no negative offsets.
    file.Seek(std::max<int64_t>(lo, 0), platform::File::Origin::Begin);
    return done;
}

} // namespace imgtk
