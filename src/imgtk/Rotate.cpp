#include "scankit/Rotate.h"

#include "scankit/ImgFunc.h"

#include "FlipKernels.h"
#include "RotateKernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace imgtk {

namespace {

// Degrees to radians with pi taken as 3.1415926, as the rotation has
// always been computed; changing it would move pixels of existing scans.
constexpr double kRadPerDegree = 0.017453292222222222;

// Bit reversal of a byte through two nibble tables.
constexpr uint8_t kRevLowToHigh[16] = {0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0,
                                       0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0};
constexpr uint8_t kRevHighToLow[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                       0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

inline uint8_t ReverseBits(uint8_t b) {
    return static_cast<uint8_t>(kRevLowToHigh[b & 0x0F] | kRevHighToLow[b >> 4]);
}

inline uint8_t SwapNibbles(uint8_t b) {
    return static_cast<uint8_t>((b << 4) | (b >> 4));
}

template <typename Fn>
int MirrorBytes(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes, Fn fn) {
    if (lines == nullptr || nLines <= 0 || lineBytes <= 0)
        return 1;
    for (int32_t l = 0; l < nLines; ++l) {
        uint8_t* p = CLineFilter::LineAt(lines, l, stride);
        int32_t j = 0, k = lineBytes - 1;
        for (; j < k; ++j, --k) {
            const uint8_t a = fn(p[j]);
            p[j] = fn(p[k]);
            p[k] = a;
        }
        if (j == k)
            p[j] = fn(p[j]);
    }
    return 1;
}

int MirrorUnits(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes, int32_t unit) {
    if (lines == nullptr || nLines <= 0 || lineBytes < unit)
        return 1;
    for (int32_t l = 0; l < nLines; ++l) {
        uint8_t* p = CLineFilter::LineAt(lines, l, stride);
        for (int32_t f = 0, b = lineBytes - unit; f < b; f += unit, b -= unit)
            std::swap_ranges(p + f, p + f + unit, p + b);
    }
    return 1;
}

} // namespace

// --- static flips -------------------------------------------------------------

int CRotate::RBFlip(uint8_t* lines, int32_t nLines, int32_t stride, int32_t nPixels) {
    if (lines == nullptr || nLines <= 0 || nPixels <= 0)
        return 1;
    // The same exchange as the line utility's, which also refuses pixels
    // that would run past the line.
    return CImgFunc::RGBByte2BRGByte(lines, nLines, stride, nPixels);
}

int CRotate::VFlip(uint8_t* lines, int32_t nLines, int32_t stride) {
    if (lines == nullptr || nLines <= 1 || stride <= 0)
        return 1;
    for (int32_t i = 0, j = nLines - 1; i < j; ++i, --j)
        kernels::SwapBytes(CLineFilter::LineAt(lines, i, stride),
                           CLineFilter::LineAt(lines, j, stride), size_t(stride));
    return 1;
}

int CRotate::HFlip(uint8_t* lines, uint16_t nBit, int32_t nLines, int32_t stride,
                   int32_t lineBytes) {
    switch (nBit) {
    case 1:
        return HFlip1(lines, nLines, stride, lineBytes);
    case 4:
        return HFlip4(lines, nLines, stride, lineBytes);
    case 8:
        return HFlip8(lines, nLines, stride, lineBytes);
    case 16:
        return HFlip16(lines, nLines, stride, lineBytes);
    case 24:
        return HFlip24(lines, nLines, stride, lineBytes);
    case 32:
        return HFlip32(lines, nLines, stride, lineBytes);
    default:
        return 1;
    }
}

int CRotate::HFlip1(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes) {
    return MirrorBytes(lines, nLines, stride, lineBytes, ReverseBits);
}

int CRotate::HFlip4(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes) {
    return MirrorBytes(lines, nLines, stride, lineBytes, SwapNibbles);
}

int CRotate::HFlip8(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes) {
    return MirrorBytes(lines, nLines, stride, lineBytes, [](uint8_t b) { return b; });
}

int CRotate::HFlip16(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes) {
    return MirrorUnits(lines, nLines, stride, lineBytes, 2);
}

int CRotate::HFlip24(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes) {
    // Whole pixels only: a line with spare bytes keeps its pixels aligned
    // to its end, as the unit mirror has always done.
    std::unique_ptr<uint8_t[]> row;
    if (lines != nullptr && nLines > 0 && lineBytes >= 3 && lineBytes % 3 == 0)
        row.reset(new (std::nothrow) uint8_t[size_t(lineBytes)]);
    if (!row)
        return MirrorUnits(lines, nLines, stride, lineBytes, 3);
    for (int32_t l = 0; l < nLines; ++l) {
        uint8_t* p = CLineFilter::LineAt(lines, l, stride);
        kernels::ReverseCopy24(p, row.get(), size_t(lineBytes / 3));
        std::memcpy(p, row.get(), size_t(lineBytes));
    }
    return 1;
}

int CRotate::Rotate180(uint8_t* lines, uint16_t nBit, int32_t nLines, int32_t stride,
                       int32_t lineBytes) {
    std::unique_ptr<uint8_t[]> row;
    if (nBit == 24 && lines != nullptr && nLines > 0 && lineBytes >= 3 && lineBytes % 3 == 0 &&
        lineBytes <= stride)
        row.reset(new (std::nothrow) uint8_t[size_t(lineBytes)]);
    if (!row) {
        HFlip(lines, nBit, nLines, stride, lineBytes);
        return VFlip(lines, nLines, stride);
    }
    // Line i takes line j mirrored and line j line i mirrored; the bytes
    // past lineBytes move with their lines as VFlip moves them.
    const size_t n = size_t(lineBytes / 3);
    int32_t i = 0, j = nLines - 1;
    for (; i < j; ++i, --j) {
        uint8_t* a = CLineFilter::LineAt(lines, i, stride);
        uint8_t* b = CLineFilter::LineAt(lines, j, stride);
        kernels::ReverseCopy24(a, row.get(), n);
        kernels::ReverseCopy24(b, a, n);
        std::memcpy(b, row.get(), size_t(lineBytes));
        kernels::SwapBytes(a + lineBytes, b + lineBytes, size_t(stride - lineBytes));
    }
    if (i == j) {
        uint8_t* a = CLineFilter::LineAt(lines, i, stride);
        kernels::ReverseCopy24(a, row.get(), n);
        std::memcpy(a, row.get(), size_t(lineBytes));
    }
    return 1;
}

int CRotate::HFlip32(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes) {
    return MirrorUnits(lines, nLines, stride, lineBytes, 4);
}

// --- lifetime -------------------------------------------------------------------

CRotate::~CRotate() {
    FreeBuffer();
}

CRotate::CRotate(const CRotate& other) : CLineFilter(other) {
    *this = other;
}

CRotate& CRotate::operator=(const CRotate& other) {
    if (this == &other)
        return *this;
    CLineFilter::operator=(other);
    FreeBuffer();
    m_dAngle = other.m_dAngle;
    m_dCos = other.m_dCos;
    m_dSin = other.m_dSin;
    m_nOutLines = other.m_nOutLines;
    m_dLineCol = other.m_dLineCol;
    m_dLineRow = other.m_dLineRow;
    m_dStartCol = other.m_dStartCol;
    m_dStartRow = other.m_dStartRow;
    m_nSrcWidth = other.m_nSrcWidth;
    m_nSrcHeight = other.m_nSrcHeight;
    m_nSrcStride = other.m_nSrcStride;
    m_nDstWidth = other.m_nDstWidth;
    m_nDstHeight = other.m_nDstHeight;
    m_nDstStride = other.m_nDstStride;
    m_nRowsIn = other.m_nRowsIn;
    m_bUseFast = other.m_bUseFast;
    m_nStoreFirst = other.m_nStoreFirst;
    // The copy gets a store of its own with the same lines in it.
    if (other.m_nStoreCap > 0 && GrowStore(other.m_nStoreCap)) {
        for (int32_t k = 0; k < other.m_nStoreCount; ++k) {
            const int32_t slot = (other.m_nStoreHead + k) % other.m_nStoreCap;
            std::memcpy(CLineFilter::LineAt(m_pStore.get(), k, m_nSrcStride),
                        CLineFilter::LineAt(other.m_pStore.get(), slot, m_nSrcStride),
                        size_t(m_nSrcStride));
        }
        m_nStoreCount = other.m_nStoreCount;
        m_nMargin = other.m_nMargin;
    }
    if (other.m_pReady) {
        m_pReady.reset(new (std::nothrow) int32_t[size_t(m_nSrcHeight) + 1]);
        if (m_pReady)
            std::memcpy(m_pReady.get(), other.m_pReady.get(),
                        sizeof(int32_t) * (size_t(m_nSrcHeight) + 1));
        else
            FreeBuffer(); // a copy that cannot stream does not pretend to
    }
    return *this;
}

void CRotate::FreeBuffer() {
    m_pStore.reset();
    m_pRowPtr.reset();
    m_pReady.reset();
    m_nCalcLines = -1;
    m_nStoreCap = 0;
    m_nStoreHead = 0;
    m_nStoreCount = 0;
    m_nMargin = 0;
}

int CRotate::AllocBuffer(int32_t margin) {
    FreeBuffer();
    if (margin < 0 || !GrowStore(margin + 2))
        return 0;
    m_nMargin = margin;
    return 1;
}

int CRotate::GrowStore(int32_t lines) {
    if (lines <= m_nStoreCap)
        return 1;
    const int64_t cap = std::max<int64_t>(lines, int64_t(m_nStoreCap) + m_nStoreCap / 2);
    if (cap > INT32_MAX)
        return 0;
    // The vector rendering loads each pixel as 4 bytes: 4 spare bytes keep
    // the last row's last pixel inside the allocation.
    const size_t bytes = size_t(cap) * size_t(m_nSrcStride) + 4;
    std::unique_ptr<uint8_t[]> store(new (std::nothrow) uint8_t[bytes]);
    std::unique_ptr<const uint8_t*[]> rowPtr(new (std::nothrow) const uint8_t*[size_t(cap)]);
    if (!store || !rowPtr)
        return 0;
    for (int32_t k = 0; k < m_nStoreCount; ++k) {
        const int32_t slot = (m_nStoreHead + k) % m_nStoreCap;
        std::memcpy(CLineFilter::LineAt(store.get(), k, m_nSrcStride),
                    CLineFilter::LineAt(m_pStore.get(), slot, m_nSrcStride), size_t(m_nSrcStride));
    }
    m_pStore = std::move(store);
    m_pRowPtr = std::move(rowPtr);
    m_nStoreCap = static_cast<int32_t>(cap);
    m_nStoreHead = 0;
    return 1;
}

void CRotate::AppendRows(const uint8_t* rows, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t slot = (m_nStoreHead + m_nStoreCount) % m_nStoreCap;
        std::memcpy(CLineFilter::LineAt(m_pStore.get(), slot, m_nSrcStride),
                    rows + static_cast<ptrdiff_t>(k) * m_nSrcStride, size_t(m_nSrcStride));
        ++m_nStoreCount;
    }
}

void CRotate::DropRowsBelow(int32_t row) {
    const int32_t k = std::clamp(row - m_nStoreFirst, 0, m_nStoreCount);
    if (m_nStoreCap > 0)
        m_nStoreHead = (m_nStoreHead + k) % m_nStoreCap;
    m_nStoreCount -= k;
    m_nStoreFirst += k;
}

// --- rotation -------------------------------------------------------------------

int CRotate::Reset(CDib* src, CDib* dst, double angle) {
    FreeBuffer();
    UnbindDibs();
    if (!(angle >= -kMaxRotateAngle && angle <= kMaxRotateAngle))
        return 0;
    if (!BindDibs(src, dst, true))
        return 0;
    m_dAngle = angle;
    m_nOutLines = 0;
    const double rad = angle * kRadPerDegree;
    m_dCos = std::cos(rad);
    m_dSin = std::sin(rad);

    const int32_t w = src->GetWidth();
    const int32_t h = src->GetHeight();
    uint16_t xDpi = 0, yDpi = 0;
    src->GetDPI(&xDpi, &yDpi);
    const uint16_t nBit = src->GetNBit();
    if (w < 0 || h < 0 || !CDib::IsKnownDepth(nBit))
        return 0;

    const double aSin = std::fabs(m_dSin), aCos = std::fabs(m_dCos);
    const int32_t margin = static_cast<int32_t>(aSin * w);
    double dw = w, dh = h;
    if (margin != 0) {
        dw = std::trunc(w * aCos + h * aSin + 2);
        dh = std::trunc(h * aCos + margin);
        // The centres of the rotated source pixels span (W - 1)|sin| +
        // (H - 1)|cos| lines. The two truncations above can leave the canvas
        // up to a line short of that, which would cut off the corner pixels;
        // one more line then holds them. (The width always has room.)
        if ((w - 1) * aSin + (h - 1) * aCos >= dh)
            dh += 1;
        // Only 24-bit lines can be rotated; a rotated size over unrotated
        // lines would describe data that is not there.
        if (nBit != 24)
            return 0;
    }
    if (dw > INT32_MAX || dh > INT32_MAX)
        return 0;
    if (!dst->NewPixelBmp(nBit, static_cast<int32_t>(dh), static_cast<int32_t>(dw), xDpi, yDpi,
                          nullptr))
        return 0;

    m_nSrcWidth = w;
    m_nSrcHeight = h;
    m_nSrcStride = CDib::StrideOf(CDib::DataBytes(nBit, w));
    m_nDstWidth = static_cast<int32_t>(dw);
    m_nDstHeight = static_cast<int32_t>(dh);
    m_nDstStride = dst->GetLineByte();
    m_nRowsIn = 0;
    m_nStoreFirst = 0;
    m_dLineCol = m_dLineRow = m_dStartCol = m_dStartRow = 0.0;
    if (margin == 0)
        return 1;
    // The centre of the source lands on the centre of the canvas: the
    // rotated image is symmetric about it and the canvas holds its extent,
    // so it has room on every side and no source pixel falls off.
    const double ic = (dw - 1) / 2.0, jc = (dh - 1) / 2.0;
    m_dStartCol = (w - 1) / 2.0 - ic * m_dCos + jc * m_dSin;
    m_dStartRow = (h - 1) / 2.0 - ic * m_dSin - jc * m_dCos;
    m_dLineCol = m_dStartCol;
    m_dLineRow = m_dStartRow;
    if (!AllocBuffer(margin) || !BuildReadyCounts())
        return 0;
    return 1;
}

// m_pReady[t]: the output lines that need no source row at or after row t,
// for t = 0 ... H; line j becomes ready once t rows are in. Walked with the
// same accumulated coordinates as the rendering, so it is exact.
int CRotate::BuildReadyCounts() {
    m_pReady.reset(new (std::nothrow) int32_t[size_t(m_nSrcHeight) + 1]());
    if (!m_pReady)
        return 0;
    double row = m_dLineRow;
    for (int32_t j = 0; j < m_nDstHeight; ++j, row += m_dCos) {
        int32_t lo, hi;
        NeededRowsAt(row, &lo, &hi);
        ++m_pReady[size_t(hi) + 1]; // hi is -1 ... H - 1
    }
    for (int32_t t = 1; t <= m_nSrcHeight; ++t)
        m_pReady[t] += m_pReady[t - 1];
    m_nCalcLines = -1;
    return 1;
}

int32_t CRotate::CalcSrcBNLine(int32_t nLines) const {
    if (m_nMargin == 0 || !m_pReady)
        return 0;
    // The final call delivers everything not yet delivered.
    if (nLines <= 0)
        return m_nDstHeight - m_nOutLines;
    const int32_t n = std::min(nLines, m_nSrcHeight);
    if (n == m_nCalcLines)
        return m_nCalcResult;
    // A call that brings rows a ... a + n - 1 delivers the lines that become
    // ready with them (the first call also those that need no row at all):
    // the most over every place the block may start.
    int32_t most = m_pReady[n];
    for (int32_t a = 1; a + n <= m_nSrcHeight; ++a)
        most = std::max(most, m_pReady[a + n] - m_pReady[a]);
    m_nCalcLines = n;
    m_nCalcResult = most;
    return most;
}

int32_t CRotate::Rotate(uint8_t* lines, int32_t nLines) {
    if (m_dAngle == 0.0)
        return nLines;
    return RotateAny(lines, nLines);
}

int32_t CRotate::RotateAny(uint8_t* lines, int32_t nLines) {
    if (m_nMargin == 0 || m_pSrcDib == nullptr || m_pSrcDib->GetNBit() != 24)
        return nLines;
    return RotateAny24(lines, nLines);
}

// Source rows the output line starting at source row `row` may look at,
// widened by one on each side against the rounding of the accumulated
// coordinates, clipped to the image (hi is -1 for a line above it).
void CRotate::NeededRowsAt(double row, int32_t* lo, int32_t* hi) const {
    const double rs = row;
    const double re = rs + (m_nDstWidth > 0 ? m_nDstWidth - 1 : 0) * m_dSin;
    const double a = std::min(rs, re), b = std::max(rs, re);
    const int64_t l = static_cast<int64_t>(std::floor(a + 0.5)) - 1;
    const int64_t u = static_cast<int64_t>(std::floor(b + 0.5)) + 1;
    *lo = static_cast<int32_t>(std::clamp<int64_t>(l, 0, m_nSrcHeight));
    *hi = static_cast<int32_t>(std::clamp<int64_t>(u, -1, int64_t(m_nSrcHeight) - 1));
}

void CRotate::NeededRows(int32_t* lo, int32_t* hi) const {
    NeededRowsAt(m_dLineRow, lo, hi);
}

void CRotate::RefreshRowPtr() {
    for (int32_t k = 0; k < m_nStoreCount; ++k)
        m_pRowPtr[k] =
            CLineFilter::LineAt(m_pStore.get(), (m_nStoreHead + k) % m_nStoreCap, m_nSrcStride);
}

// The output lines of one call, in groups of up to kGroup lines: a line is
// delivered once its source rows are all in (every line when the call ends
// the image). The incoming block is copied into the store only as far as
// the lines rendered so far need it: the rows a group reads, and every row
// its output lines overwrite in the caller's buffer. Rows no later line
// needs are dropped before each copy, so a whole image in one call needs a
// store of the lines one output line spans plus the lag of the output
// behind the input, not the image. Without run nothing changes: the walk
// only counts the lines and the most rows the store holds at once (*peak),
// so the store can be sized before anything is overwritten.
int32_t CRotate::Deliver(uint8_t* lines, int32_t take, bool flush, bool run, int32_t* peak) {
    constexpr int32_t kGroup = 8;
    const int32_t rowsBefore = m_nRowsIn, rowsAfter = m_nRowsIn + take;
    const int64_t ss = m_nSrcStride, ds = m_nDstStride;
    int32_t first = m_nStoreFirst, count = m_nStoreCount;
    int32_t copied = 0, out = 0;
    double lineRow = m_dLineRow, lineCol = m_dLineCol;
    *peak = count;
    if (run)
        RefreshRowPtr();
    // Rows of the block up to upTo into the store, after dropping the rows
    // below those the line starting at row `from` needs.
    auto copy = [&](int32_t upTo, double from) {
        if (upTo <= copied)
            return;
        int32_t lo, hi;
        NeededRowsAt(from, &lo, &hi);
        const int32_t drop = std::clamp(lo - first, 0, count);
        first += drop;
        count += upTo - copied - drop;
        *peak = std::max(*peak, count);
        if (run) {
            DropRowsBelow(lo);
            AppendRows(lines + static_cast<ptrdiff_t>(copied) * ss, upTo - copied);
            RefreshRowPtr();
        }
        copied = upTo;
    };
    const kernels::Isa isa = m_bUseFast ? kernels::BestIsa() : kernels::Isa::kPortable;
    while (m_nOutLines + out < m_nDstHeight) {
        double rows[kGroup], cols[kGroup];
        int32_t g = 0, hiLast = -1;
        double r = lineRow, c = lineCol;
        for (; g < kGroup && m_nOutLines + out + g < m_nDstHeight; ++g) {
            int32_t lo, hi;
            NeededRowsAt(r, &lo, &hi);
            if (!flush && hi >= rowsAfter)
                break;
            rows[g] = r;
            cols[g] = c;
            hiLast = hi;
            r += m_dCos;
            c -= m_dSin;
        }
        if (g == 0)
            break;
        const int64_t overwritten = (int64_t(out + g) * ds + ss - 1) / ss;
        copy(static_cast<int32_t>(std::clamp<int64_t>(
                 std::max<int64_t>(int64_t(hiLast) + 1 - rowsBefore, overwritten), 0, take)),
             rows[0]);
        if (run) {
            uint8_t* o[kGroup];
            for (int32_t l = 0; l < g; ++l)
                o[l] = CLineFilter::LineAt(lines, out + l, m_nDstStride);
            const kernels::RotateSource src{.rowPtr = m_pRowPtr.get(),
                                            .base = m_pStore.get(),
                                            .stride = m_nSrcStride,
                                            .cap = m_nStoreCap,
                                            .head = m_nStoreHead,
                                            .first = m_nStoreFirst,
                                            .count = m_nStoreCount,
                                            .width = m_nSrcWidth};
            kernels::RotateLines24(src, m_dSin, m_dCos, rows, cols, o, g, m_nDstWidth, isa);
            for (int32_t l = 0; l < g; ++l)
                std::memset(o[l] + 3 * size_t(m_nDstWidth), 0,
                            size_t(m_nDstStride) - 3 * size_t(m_nDstWidth));
        }
        out += g;
        lineRow = r;
        lineCol = c;
    }
    // The rest of the block waits in the store for later calls' lines.
    copy(take, lineRow);
    if (run) {
        m_dLineRow = lineRow;
        m_dLineCol = lineCol;
    }
    return out;
}

int32_t CRotate::RotateAny24(uint8_t* lines, int32_t nLines) {
    if (nLines < 0)
        nLines = 0;

    // The incoming lines are kept in the store as far as they are still
    // needed: the output overwrites them, and later output lines may still
    // need them.
    const int32_t take = std::min(nLines, m_nSrcHeight - m_nRowsIn);
    if (take > 0 && lines == nullptr)
        return 0;
    // Every line whose source rows are all in is delivered now; a call
    // without lines ends the image and delivers all the rest at once (rows
    // never received stay white). CalcSrcBNLine tells the room either takes.
    const bool flush = nLines == 0 || m_nRowsIn + take >= m_nSrcHeight;
    int32_t peak = 0;
    const int32_t lines0 = Deliver(lines, take, flush, false, &peak);
    if ((lines0 > 0 && lines == nullptr) || !GrowStore(peak))
        return 0;
    const int32_t out = Deliver(lines, take, flush, true, &peak);
    m_nRowsIn += take;
    m_nOutLines += out;
    if (m_nOutLines < m_nDstHeight) {
        int32_t lo, hi;
        NeededRows(&lo, &hi);
        DropRowsBelow(lo);
    } else {
        DropRowsBelow(m_nRowsIn);
    }
    return out;
}

} // namespace imgtk
