/*
 * Corrects scanned 8-bit and 24-bit lines in place, each byte column by its own black and white
 * from a two-line reference image. SetBlackWhite or Read installs the reference, Reset ties an
 * image to it and maps image columns to reference columns, and Convert then corrects blocks of
 * lines. Prepare builds the per-column data at the first conversion that finds m_bMapValid
 * cleared, so code that changes the levels, the reference or the image has to clear that flag. The
 * image is held by pointer and must stay alive while lines are converted.
 */
#include "scankit/PixelCalibrate.h"

#include "CalibKernels.h"

#include "platform/File.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace imgtk {

namespace {

constexpr int kRefBlackLine = 0;
constexpr int kRefWhiteLine = 1;
constexpr int kRefLines = 2;
constexpr int kTableSize = 256;
// Above this the per-column map is not worth its memory: columns are then
// corrected one by one through a small table built per block.
constexpr size_t kMaxColumnMapBytes = size_t(256) << 20;

// Gray reference selectors; 0 (and any other value) takes the mean.
constexpr int16_t kGrayRed = 1;
constexpr int16_t kGrayGreen = 2;
constexpr int16_t kGrayBlue = 3;

// Byte of a blue, green, red pixel that a gray selector names.
int GrayByteOf(int16_t selector) {
    switch (selector) {
    case kGrayRed:
        return 2;
    case kGrayBlue:
        return 0;
    default:
        return 1;
    }
}

inline uint8_t Clamp255(int32_t t) {
    return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

} // namespace

CPixelCalibrate::CPixelCalibrate() = default;

CPixelCalibrate::~CPixelCalibrate() {
    FreeBuffer();
}

// A null whites keeps the four white levels already set. Existing black-only tables are recomputed
// and the column data is marked stale, because both were derived from the old levels.
void CPixelCalibrate::SetRefBW(int16_t black, const int16_t* whites) {
    m_nRefLevel[kBlack] = black;
    if (whites != nullptr)
        std::copy(whites, whites + 4, m_nRefLevel);
    if (m_pLookup)
        CalcTable();
    m_bMapValid = false;
}

void CPixelCalibrate::LimitBlack(uint8_t* blackLine, int32_t bytes) const {
    for (int32_t i = 0; i < bytes; ++i)
        blackLine[i] = std::min(blackLine[i], kMaxRefBlack);
}

// lines holds the black line and then the white one, each padded to the new bitmap's stride, since
// both are copied as one block. The black limit is applied in the caller's memory, so lines itself
// changes.
int CPixelCalibrate::SetBlackWhite(uint8_t* lines, int32_t width, uint16_t dpi) {
    if (lines == nullptr || width < 1)
        return 0;
    CDib ref;
    if (!ref.NewPixelBmp(24, kRefLines, width, dpi, dpi, nullptr) || !ref.AllocBuffer(kRefLines))
        return 0;
    const int32_t stride = ref.GetLineByte();
    LimitBlack(lines, ref.GetWByte());
    std::memcpy(ref.GetImgBuf(), lines, size_t(stride) * kRefLines);
    return TakeReference(std::move(ref));
}

int CPixelCalibrate::Read(platform::File& file) {
    CDib in;
    if (!in.ReadBmp(file))
        return 0;
    const int32_t width = in.GetWidth();
    if (in.GetNBit() != 24 || in.GetHeight() != kRefLines || width < 1 ||
        in.GetImgBuf() == nullptr || in.GetImgBlockNline() < kRefLines)
        return 0;
    uint16_t xDpi = 0, yDpi = 0;
    in.GetDPI(&xDpi, &yDpi);
    // Rebuilt in the canonical layout, so that Write gives the plain file
    // whatever extra header bytes the file brought.
    CDib ref;
    if (!ref.NewPixelBmp(24, kRefLines, width, xDpi, yDpi, nullptr) || !ref.AllocBuffer(kRefLines))
        return 0;
    const int32_t stride = ref.GetLineByte();
    if (in.GetLineByte() != stride)
        return 0;
    std::memcpy(ref.GetImgBuf(), in.GetImgBuf(), size_t(stride) * kRefLines);
    LimitBlack(ref.GetImgBuf(), ref.GetWByte());
    return TakeReference(std::move(ref));
}

int CPixelCalibrate::Write(platform::File& file) {
    if (m_bNoReference)
        return 0;
    return m_RefDib.WriteBmp(file);
}

// The new reference has to be in place before Reset runs, which reads its resolution and width. A
// failing Reset leaves no image to correct, yet the result is still 1: the reference itself was
// taken.
int CPixelCalibrate::TakeReference(CDib&& ref) {
    m_RefDib = std::move(ref);
    m_bNoReference = 0;
    m_bMapValid = false;
    // The column table belongs to the old reference: prepare the recorded
    // image again against the new one (or stop correcting it).
    if (m_pImage != nullptr)
        Reset(m_pImage, m_nStartColumn, m_nGrayChannel, m_bBlackOnly);
    return 1;
}

// One block holds red, green and blue tables of 256 bytes for each black level: level 2 starts at
// byte 1536 and its green table at 1792. An existing block is kept with its contents.
int CPixelCalibrate::AllocBuffer() {
    if (!m_pLookup) {
        m_pLookup.reset(new (std::nothrow) uint8_t[kLookupBytes]());
        if (!m_pLookup)
            return 0;
    }
    for (int k = 0; k < kBlackLevels; ++k) {
        uint8_t* level = m_pLookup.get() + size_t(k) * 3 * kTableSize;
        m_pRedTable[k] = level;
        m_pGreenTable[k] = level + kTableSize;
        m_pBlueTable[k] = level + 2 * kTableSize;
    }
    return 1;
}

// An empty m_pLookup also switches ColumnOf, MapTable and FitColumn from the tables to the direct
// formula.
void CPixelCalibrate::FreeBuffer() {
    m_pLookup.reset();
    std::fill(std::begin(m_pRedTable), std::end(m_pRedTable), nullptr);
    std::fill(std::begin(m_pGreenTable), std::end(m_pGreenTable), nullptr);
    std::fill(std::begin(m_pBlueTable), std::end(m_pBlueTable), nullptr);
}

int CPixelCalibrate::CalcTable() {
    if (!m_pLookup)
        return 0;
    const int32_t black = m_nRefLevel[kBlack] & 0xFF;
    for (int32_t k = 0; k < kBlackLevels; ++k) {
        for (int32_t j = 0; j < kTableSize; ++j) {
            // The line through (k, black) and (255, 255): with black 10 and k 5, input 130 gives
            // 10 + 125 * 245 / 250 = 132. Inputs below k may come out below the black (0 gives 6),
            // hence the cut at 0.
            const int32_t t = black + (j - k) * (255 - black) / (255 - k);
            const uint8_t v = t < 0 ? 0 : (t >= 255 ? 255 : static_cast<uint8_t>(t));
            m_pRedTable[k][j] = v;
            m_pGreenTable[k][j] = v;
            m_pBlueTable[k][j] = v;
        }
    }
    m_bMapValid = false;
    return 1;
}

const uint8_t* CPixelCalibrate::GetBlackTable(int level, int channel) const {
    if (!m_pLookup || level < 0 || level >= kBlackLevels)
        return nullptr;
    switch (channel) {
    case 0:
        return m_pRedTable[level];
    case 1:
        return m_pGreenTable[level];
    case 2:
        return m_pBlueTable[level];
    default:
        return nullptr;
    }
}

int CPixelCalibrate::Append(uint8_t* /*lines*/, int16_t /*n*/) {
    return 1;
}

int CPixelCalibrate::Reset(CDib* image, int16_t startColumn, int16_t grayChannel, int blackOnly) {
    // Whatever fails below leaves no image: Convert then passes lines
    // through instead of correcting them against a stale table.
    m_pImage = nullptr;
    UnbindDibs();
    m_bMapValid = false;
    if (m_bNoReference || image == nullptr || image->GetInfoHeader() == nullptr)
        return 0;
    const uint16_t nBit = image->GetNBit();
    if (nBit != 8 && nBit != 24)
        return 0;
    m_nStartColumn = startColumn;
    m_nGrayChannel = grayChannel;
    if (blackOnly) {
        m_bBlackOnly = 1;
        // Without the block the direct formula runs with the target white.
        if (AllocBuffer())
            CalcTable();
    } else {
        m_bBlackOnly = 0;
        FreeBuffer();
    }
    uint16_t refDpi = 0, imageDpi = 0;
    m_RefDib.GetDPI(&refDpi, nullptr);
    image->GetDPI(&imageDpi, nullptr);
    if (refDpi < imageDpi)
        return 0;
    m_nTableLen = m_ColTable.Reset(refDpi, imageDpi, m_RefDib.GetWidth());
    const int32_t width = image->GetWidth();
    // The sum is taken in 64 bits so that a large width cannot wrap. Start 100 and width 2500 need
    // a table of at least 2600 entries.
    if (m_nTableLen <= 0 || startColumn < 0 || width < 0 ||
        int64_t(startColumn) + width > m_nTableLen)
        return 0;
    m_pImage = image;
    BindDibs(image, nullptr);
    return 1;
}

// Gives -1 outside the column table or the reference. A negative c is refused on its own, as a
// start column of 5 would turn c = -1 into the valid table position 4.
int32_t CPixelCalibrate::RefColumn(int32_t c) const {
    const int64_t p = int64_t(m_nStartColumn) + c;
    if (c < 0 || p < 0 || p >= m_nTableLen)
        return -1;
    const int32_t q = m_ColTable[static_cast<int32_t>(p)];
    return q >= 0 && q < m_RefDib.GetWidth() ? q : -1;
}

int32_t CPixelCalibrate::RefColumnOf(int32_t c) const {
    return m_pImage ? RefColumn(c) : -1;
}

// RefColumn must not be -1 for this column, as the offsets are not checked here; Prepare counts
// m_nMappedBytes so that this holds. In a 24-bit line, byte 7 is the green of pixel 2 and takes
// the green of that pixel's reference column and the green target.
CPixelCalibrate::Column CPixelCalibrate::ColumnOf(int32_t byteColumn, int bytesPerPixel) const {
    const uint8_t* black = m_RefDib.GetImgBuf() + size_t(kRefBlackLine) * m_RefDib.GetLineByte();
    const uint8_t* white = m_RefDib.GetImgBuf() + size_t(kRefWhiteLine) * m_RefDib.GetLineByte();
    Column col{};
    if (bytesPerPixel == 3) {
        const int32_t b = byteColumn % 3;
        const size_t at = size_t(RefColumn(byteColumn / 3)) * 3 + b;
        col.black = black[at];
        col.white = white[at];
        col.targetWhite = m_nRefLevel[b == 0 ? kBlue : (b == 1 ? kGreen : kRed)] & 0xFF;
    } else {
        const size_t at = size_t(RefColumn(byteColumn)) * 3;
        if (m_bBlackOnly && m_pLookup) {
            col.black = black[at + GrayByteOf(m_nGrayChannel)];
        } else if (m_nGrayChannel == kGrayRed || m_nGrayChannel == kGrayGreen ||
                   m_nGrayChannel == kGrayBlue) {
            col.black = black[at + GrayByteOf(m_nGrayChannel)];
            col.white = white[at + GrayByteOf(m_nGrayChannel)];
        } else {
            // The mean, for selector 0 and any selector the filter does not know.
            col.black = (black[at] + black[at + 1] + black[at + 2]) / 3;
            col.white = (white[at] + white[at + 1] + white[at + 2]) / 3;
        }
        col.targetWhite = m_nRefLevel[kGray] & 0xFF;
    }
    // With the white set to its target, the formula in MapTable moves the black but leaves an
    // input equal to the target white where it is, as long as the black differs from it.
    if (m_bBlackOnly)
        col.white = col.targetWhite;
    return col;
}

void CPixelCalibrate::MapTable(const Column& col, uint8_t* table) const {
    if (m_bBlackOnly && m_pLookup) {
        // The three channel tables of a level are identical.
        std::memcpy(table, m_pGreenTable[std::min<int32_t>(col.black, kMaxRefBlack)], kTableSize);
        return;
    }
    // The straight line that sends the measured black m to K and the measured white w to W. With K
    // 10, W 250, m 20 and w 220, input 120 gives 10 + 240 * 100 / 200 = 130. Equal black and white
    // would divide by zero, so such a column becomes K throughout.
    const int32_t K = m_nRefLevel[kBlack] & 0xFF;
    const int32_t W = col.targetWhite;
    const int32_t m = col.black;
    const int32_t w = col.white;
    for (int32_t v = 0; v < kTableSize; ++v)
        table[v] = m == w ? static_cast<uint8_t>(K) : Clamp255(K + (W - K) * (v - m) / (w - m));
}

int CPixelCalibrate::Prepare() {
    const int bpp = m_pImage->GetNBit() == 24 ? 3 : 1;
    const int32_t width = m_pImage->GetWidth();
    // Columns the reference covers; Reset checked the whole width, this
    // only guards against a header changed since.
    int32_t cols = 0;
    while (cols < width && RefColumn(cols) >= 0)
        ++cols;
    // ConvertLines works on this many bytes of a line. Width and depth are recorded so that it can
    // notice a changed header and call Prepare again.
    m_nMappedBytes = cols * bpp;
    m_nMapWidth = width;
    m_nMapBits = m_pImage->GetNBit();
    // The fixed-point form needs no 256-byte table per column (a page's
    // 3.9 MB of them do not stay in the cache): only the columns it does
    // not fit keep theirs. It is vectorised where the processor allows and
    // a plain loop elsewhere.
    m_bFastReady = m_bUseFast;
    m_ExceptCols.clear();
    m_ExceptTables.clear();
    if (m_bFastReady) {
        m_pColumnMap.reset();
        m_nColumnMapBytes = 0;
        m_FastBlack.assign(size_t(m_nMappedBytes), 0);
        m_FastGainInt.assign(size_t(m_nMappedBytes), 0);
        m_FastGainFrac.assign(size_t(m_nMappedBytes), 0);
        uint8_t table[kTableSize];
        for (int32_t i = 0; i < m_nMappedBytes; ++i) {
            const Column col = ColumnOf(i, bpp);
            MapTable(col, table);
            FitColumn(i, col, table);
        }
        m_bMapValid = true;
        return 1;
    }
    const size_t bytes = size_t(m_nMappedBytes) * kTableSize;
    if (bytes != m_nColumnMapBytes || !m_pColumnMap) {
        m_pColumnMap.reset();
        m_nColumnMapBytes = 0;
        // At 256 bytes per byte column the limit allows 1048576 of them. Above it, or when the
        // allocation fails, the pointer stays null and ConvertLines takes its column-by-column
        // path.
        if (bytes > 0 && bytes <= kMaxColumnMapBytes) {
            m_pColumnMap.reset(new (std::nothrow) uint8_t[bytes]);
            if (m_pColumnMap)
                m_nColumnMapBytes = bytes;
        }
    }
    if (m_pColumnMap) {
        for (int32_t i = 0; i < m_nMappedBytes; ++i)
            MapTable(ColumnOf(i, bpp), m_pColumnMap.get() + size_t(i) * kTableSize);
    }
    m_bMapValid = true;
    return 1;
}

// Tries to express a column's table as a black, a whole gain and a 16-bit fraction. The table
// decides: the parameters are accepted only if they reproduce it for all 256 inputs.
void CPixelCalibrate::FitColumn(int32_t i, const Column& col, const uint8_t* table) {
    const int32_t K = m_nRefLevel[kBlack] & 0xFF;
    int32_t m = col.black, a = col.targetWhite - K, d = col.white - col.black;
    if (m_bBlackOnly && m_pLookup) {
        // The black-only tables: white 255 for every level.
        m = std::min<int32_t>(col.black, kMaxRefBlack);
        a = 255 - K;
        d = 255 - m;
    }
    uint32_t gainInt = 0, gainFrac = 0;
    bool fits = m >= 0 && m <= 255;
    if (a != 0 && d != 0) {
        // The gain is unsigned, so a and d must share a sign; a falling line goes to its table.
        fits = fits && (a < 0) == (d < 0);
        const uint64_t A = uint64_t(std::abs(a)), D = uint64_t(std::abs(d));
        // Rounded up, because a gain rounded down can miss exact results by one: for A 240 and D
        // 200 it is 78644 (whole 1, fraction 13108), and 100 * 78644 / 65536 is just above 120,
        // while 78643 would land just below.
        const uint64_t M = ((A << 16) + D - 1) / D;
        gainInt = uint32_t(M >> 16);
        gainFrac = uint32_t(M & 0xFFFF);
        fits = fits && gainInt <= 255;
    }
    for (int32_t v = 0; fits && v < kTableSize; ++v)
        fits = kernels::CalibByte(uint32_t(v), uint32_t(m), gainInt, gainFrac, uint32_t(K)) ==
               table[v];
    if (!fits) {
        // Left to its table; the row kernel maps it to the black.
        m_ExceptCols.push_back(i);
        m_ExceptTables.insert(m_ExceptTables.end(), table, table + kTableSize);
        m = 0;
        gainInt = gainFrac = 0;
    }
    m_FastBlack[size_t(i)] = uint16_t(m);
    m_FastGainInt[size_t(i)] = uint16_t(gainInt);
    m_FastGainFrac[size_t(i)] = uint16_t(gainFrac);
}

// Needs a bound image, and bytesPerPixel must agree with its depth, from which Prepare takes its
// own value.
int CPixelCalibrate::ConvertLines(uint8_t* lines, int32_t nLines, int bytesPerPixel) {
    if (lines == nullptr || nLines <= 0)
        return 1;
    if (!m_bMapValid || m_nMapWidth != m_pImage->GetWidth() || m_nMapBits != m_pImage->GetNBit())
        Prepare();
    const int32_t stride = m_pImage->GetLineByte();
    const int32_t n = m_nMappedBytes;
    if (m_bFastReady) {
        const kernels::CalibColumns cols{m_FastBlack.data(), m_FastGainInt.data(),
                                         m_FastGainFrac.data(),
                                         uint16_t(m_nRefLevel[kBlack] & 0xFF)};
        // The row kernel overwrites the mapped row, so the results for the exception columns are
        // looked up from the original bytes first and put back after it.
        std::vector<uint8_t> kept(m_ExceptCols.size());
        for (int32_t l = 0; l < nLines; ++l) {
            uint8_t* p = LineAt(lines, l, stride);
            for (size_t e = 0; e < m_ExceptCols.size(); ++e)
                kept[e] = m_ExceptTables[e * kTableSize + p[m_ExceptCols[e]]];
            kernels::CalibrateRow(p, size_t(n), cols);
            for (size_t e = 0; e < m_ExceptCols.size(); ++e)
                p[m_ExceptCols[e]] = kept[e];
        }
        return 1;
    }
    if (m_pColumnMap) {
        const uint8_t* map = m_pColumnMap.get();
        for (int32_t l = 0; l < nLines; ++l) {
            uint8_t* p = LineAt(lines, l, stride);
            const uint8_t* t = map;
            for (int32_t i = 0; i < n; ++i, t += kTableSize)
                p[i] = t[p[i]];
        }
        return 1;
    }
    // No room for the map: one column at a time through all lines.
    uint8_t table[kTableSize];
    // Columns form the outer loop so that each table is computed once per block and not once per
    // line.
    for (int32_t i = 0; i < n; ++i) {
        MapTable(ColumnOf(i, bytesPerPixel), table);
        uint8_t* p = lines + i;
        for (int32_t l = 0; l < nLines; ++l, p += stride)
            *p = table[*p];
    }
    return 1;
}

int CPixelCalibrate::ConvertGray8(uint8_t* lines, int32_t nLines) {
    return ConvertLines(lines, nLines, 1);
}

int CPixelCalibrate::Convert24(uint8_t* lines, int32_t nLines) {
    return ConvertLines(lines, nLines, 3);
}

int CPixelCalibrate::Convert(uint8_t* lines, int32_t nLines) {
    // Without a reference or a bound image the lines stay as they are and the call still succeeds.
    if (m_bNoReference || m_pImage == nullptr)
        return 1;
    switch (m_pImage->GetNBit()) {
    case 8:
        return ConvertGray8(lines, nLines);
    case 24:
        return Convert24(lines, nLines);
    // Reset admits 8 and 24 bits, so another depth means the header changed afterwards.
    default:
        return 0;
    }
}

} // namespace imgtk
