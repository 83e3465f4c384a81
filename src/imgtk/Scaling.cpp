#include "scankit/Scaling.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace imgtk {

namespace {

// Gaps up to this many destination positions interpolate through delta
// tables; wider gaps (enlargements beyond 64x) compute each value.
constexpr int32_t kMaxTabledGap = 64;
// Entries of one delta table: other - base runs from -255 to 255.
constexpr int32_t kDeltaSpan = 511;
// Group lengths up to this use the exact 2^24 reciprocal; sum * recip fits
// 32 bits and floor(sum * recip / 2^24) equals sum / count.
constexpr int32_t kMaxRecipCount = 256;
constexpr int kRecipShift = 24;
// The work line has spare bytes past its widest line, so word stores that
// spill past a line's last pixel stay inside it.
constexpr long kWorkSlack = 16;
// Word kernels assemble pixels by byte position within loaded words.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Per byte (a + b + 1) >> 1: the value a gap of 2 gets, since its
// single-precision step (b - a) / 2 is exact.
inline uint64_t MeanUp(uint64_t a, uint64_t b) {
    return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7F7F7F7F7Full);
}

inline uint32_t MeanUp(uint32_t a, uint32_t b) {
    return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

// Per byte (a + b) >> 1.
inline uint64_t MeanDown(uint64_t a, uint64_t b) {
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7F7F7F7F7Full);
}

int32_t Mul(int32_t a, int32_t b) {
    return a * b;
}

// The interpolated value of the position `back` places before `base`
// on the way to `other`, `gap` places apart: the running value starts at
// base and takes away the single-precision step (other - base) / -gap
// once per place, and is rounded by adding 0.5 and truncating.
uint8_t FillDirect(int32_t base, int32_t other, int32_t gap, int32_t back) {
    const double step = static_cast<float>(double(other - base) / double(-gap));
    double x = base;
    for (int32_t k = 0; k < back; ++k)
        x -= step;
    return static_cast<uint8_t>(static_cast<int32_t>(x + 0.5));
}

// Fixed-length chunks with restrict parameters, so the compiler vectorises
// them (local restrict pointers do not count for it).
constexpr int32_t kBlendChunk = 32;

void MeanChunk(uint8_t* __restrict o, const uint8_t* __restrict a, const uint8_t* __restrict b) {
    for (int32_t i = 0; i < kBlendChunk; ++i)
        o[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

void BlendChunk(uint8_t* __restrict o, const uint8_t* __restrict a, const uint8_t* __restrict b,
                uint16_t wa, uint16_t wb, uint16_t half, int shift) {
    for (int32_t i = 0; i < kBlendChunk; ++i)
        o[i] = static_cast<uint8_t>(static_cast<uint16_t>(a[i] * wa + b[i] * wb + half) >> shift);
}

// log2 of a power of two up to 128, else -1.
int Pow2Shift(int32_t gap) {
    for (int s = 1; s <= 7; ++s)
        if (gap == (1 << s))
            return s;
    return -1;
}

} // namespace

CScaling::CScaling() = default;

CScaling::~CScaling() {
    FreeBuffer();
}

CScaling::CScaling(const CScaling& other) : CLineFilter(other) {
    *this = other;
}

CScaling& CScaling::operator=(const CScaling& other) {
    if (this == &other)
        return *this;
    CLineFilter::operator=(other);
    FreeBuffer();
    if (other.m_pLineBuf && AllocBuffer(other.m_nLineBufBytes))
        std::memcpy(m_pLineBuf.get(), other.m_pLineBuf.get(), other.m_nLineBufBytes);
    if (other.m_pWorkLine) {
        m_pWorkLine.reset(new (std::nothrow) uint8_t[other.m_nWorkBytes + kWorkSlack]);
        m_nWorkBytes = m_pWorkLine ? other.m_nWorkBytes : 0;
    }
    m_HTable = other.m_HTable;
    m_VTable = other.m_VTable;
    m_bAverage = other.m_bAverage;
    m_bHReduce = other.m_bHReduce;
    m_bHInterpolate = other.m_bHInterpolate;
    m_bVReduce = other.m_bVReduce;
    m_bVInterpolate = other.m_bVInterpolate;
    m_nVIndex = other.m_nVIndex;
    m_nVLine = other.m_nVLine;
    m_Geo = other.m_Geo;
    m_HCount = other.m_HCount;
    m_HRecip = other.m_HRecip;
    m_nPairFirst = other.m_nPairFirst;
    m_HShape = other.m_HShape;
    m_HLeft = other.m_HLeft;
    m_Deltas = other.m_Deltas;
    m_DeltaIndex = other.m_DeltaIndex;
    return *this;
}

int CScaling::AllocBuffer(long bytes) {
    m_pLineBuf.reset();
    m_nLineBufBytes = 0;
    if (bytes < 0)
        return 0;
    m_pLineBuf.reset(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
    if (!m_pLineBuf)
        return 0;
    std::memset(m_pLineBuf.get(), 0, bytes > 0 ? bytes : 1);
    m_nLineBufBytes = bytes;
    return 1;
}

void CScaling::FreeBuffer() {
    m_pLineBuf.reset();
    m_nLineBufBytes = 0;
    m_pScratch.reset();
    m_pWorkLine.reset();
    m_nWorkBytes = 0;
}

int CScaling::Reset(CDib* src, CDib* dst, int16_t dpi, int16_t mode, int average) {
    UnbindDibs();
    m_bHReduce = m_bHInterpolate = m_bVReduce = m_bVInterpolate = 0;
    m_Geo = Geometry{};
    if (!BindDibs(src, dst, true))
        return 0;
    m_bAverage = average;
    m_nVIndex = 0;
    m_nVLine = 0;

    const BITMAPINFOHEADER* hdr = src->GetInfoHeader();
    const uint16_t srcX = CDib::PpmToDpi(hdr->biXPelsPerMeter);
    const uint16_t srcY = CDib::PpmToDpi(hdr->biYPelsPerMeter);
    const uint16_t want = static_cast<uint16_t>(dpi);
    uint16_t dstX = want;
    uint16_t dstY = want;
    if (mode == kReduceOnly) {
        dstX = srcX < want ? srcX : want;
        dstY = srcY < want ? srcY : want;
    } else if (mode == kEnlargeOnly) {
        dstX = srcX > want ? srcX : want;
        dstY = srcY > want ? srcY : want;
    } else if (mode != kExact) {
        dstY = static_cast<uint16_t>(mode);
    }
    m_bHReduce = dstX < srcX;
    m_bHInterpolate = srcX < dstX;
    m_bVReduce = dstY < srcY;
    m_bVInterpolate = srcY < dstY;

    Geometry& g = m_Geo;
    g.nBit = src->GetNBit();
    g.srcWidth = src->GetWidth();
    g.srcHeight = src->GetHeight();
    g.srcBytes = src->GetWByte();
    g.srcStride = src->GetLineByte();
    if (!AllocBuffer(g.srcStride))
        return 0;

    g.dstWidth = m_HTable.Reset(srcX, dstX, g.srcWidth);
    g.dstHeight = m_VTable.Reset(srcY, dstY, g.srcHeight);
    // A direction whose table cannot be built (a resolution of 0, sizes
    // beyond 32 bits, no memory) stays unscaled rather than walking an
    // empty table; a reduction to no pixels at all is a real result.
    auto failed = [](const CScalingTable& t, uint16_t s, uint16_t d, int32_t count) {
        return count > 0 && (s == 0 || d == 0 || t.GetSize() == 0 || (d >= s && t.GetUsed() == 0));
    };
    if (failed(m_HTable, srcX, dstX, g.srcWidth)) {
        m_bHReduce = m_bHInterpolate = 0;
        dstX = srcX;
    }
    if (failed(m_VTable, srcY, dstY, g.srcHeight)) {
        m_bVReduce = m_bVInterpolate = 0;
        dstY = srcY;
    }
    if (!m_bVReduce && !m_bVInterpolate)
        g.dstHeight = g.srcHeight;
    if (!m_bHReduce && !m_bHInterpolate)
        g.dstWidth = g.srcWidth;
    g.dstBytes = CDib::DataBytes(g.nBit, g.dstWidth);
    g.dstStride = CDib::StrideOf(g.dstBytes);
    if (!m_bHReduce && !m_bHInterpolate) {
        g.dstBytes = g.srcBytes;
        g.dstStride = g.srcStride;
    }

    m_nWorkBytes = std::max<long>(std::max(g.srcStride, g.dstStride), 1);
    m_pWorkLine.reset(new (std::nothrow) uint8_t[m_nWorkBytes + kWorkSlack]);
    if (!m_pWorkLine) {
        m_nWorkBytes = 0;
        return 0;
    }
    m_pScratch.reset();
    BuildHorizontalSteps();
    BuildDeltaTables();
    if (CDib::IsKnownDepth(g.nBit) &&
        !dst->NewPixelBmp(g.nBit, g.dstHeight, g.dstWidth, dstX, dstY))
        return 0;
    return 1;
}

void CScaling::BuildHorizontalSteps() {
    m_HCount.clear();
    m_HRecip.clear();
    m_HLeft.clear();
    m_nPairFirst = -1;
    m_HShape = HShape::kAny;
    const int32_t w = m_Geo.dstWidth;
    if (m_bHReduce) {
        m_HCount.resize(w);
        m_HRecip.resize(w);
        for (int32_t j = 0; j < w; ++j) {
            const int32_t k = m_HTable[j];
            int32_t c = 1;
            if (m_bAverage && j + 1 < w && m_HTable[j + 1] != k)
                c = m_HTable[j + 1] - k;
            m_HCount[j] = c;
            m_HRecip[j] = c <= kMaxRecipCount
                              ? static_cast<uint32_t>(((1u << kRecipShift) + c - 1) / uint32_t(c))
                              : 0;
        }
        bool pairs = m_bAverage && w >= 2;
        for (int32_t j = 0; pairs && j + 1 < w; ++j)
            pairs = m_HTable[j] == m_HTable[0] + 2 * j && m_HCount[j] == 2;
        if (pairs)
            m_nPairFirst = m_HTable[0];
    } else if (m_bHInterpolate) {
        const int32_t n = m_Geo.srcWidth;
        if (m_Geo.nBit == 1) {
            m_HLeft.resize(w);
            for (int32_t i = 0; i < n; ++i) {
                const int32_t q = i + 1 < n ? m_HTable[i + 1] : m_HTable[i] + 1;
                for (int32_t t = m_HTable[i]; t < q; ++t)
                    m_HLeft[t] = i;
            }
        }
        bool upTo2 = true;
        bool threeHalves = true;
        for (int32_t i = 0; i < n && upTo2; ++i) {
            if (i + 1 < n)
                upTo2 = m_HTable[i + 1] - m_HTable[i] <= 2;
            threeHalves = threeHalves && m_HTable[i] == 3 * (i >> 1) + 2 * (i & 1);
        }
        if (upTo2)
            m_HShape = threeHalves && kLittleEndian ? HShape::kThreeHalves : HShape::kGapsUpTo2;
    }
}

void CScaling::BuildDeltaTables() {
    m_Deltas.assign(kDeltaSpan, 0); // a leading zero table: never empty, offsets above 0
    m_DeltaIndex.assign(kMaxTabledGap + 1, -1);
    auto need = [&](const CScalingTable& t, int32_t count) {
        for (int32_t i = 0; i + 1 < count; ++i) {
            const int32_t gap = t[i + 1] - t[i];
            if (gap >= 2 && gap <= kMaxTabledGap && m_DeltaIndex[gap] < 0) {
                m_DeltaIndex[gap] = static_cast<int32_t>(m_Deltas.size());
                m_Deltas.resize(m_Deltas.size() + size_t(gap - 1) * kDeltaSpan);
                int16_t* tab = m_Deltas.data() + m_DeltaIndex[gap];
                for (int32_t d = -255; d <= 255; ++d) {
                    // The running value is exact in double precision for
                    // every base, so the delta of base 256 serves all bases.
                    const double step = static_cast<float>(double(d) / double(-gap));
                    double x = 256.0;
                    for (int32_t k = 1; k < gap; ++k) {
                        x -= step;
                        tab[(k - 1) * kDeltaSpan + d + 255] =
                            static_cast<int16_t>(static_cast<int32_t>(x + 0.5) - 256);
                    }
                }
            }
        }
    };
    if (m_bHInterpolate)
        need(m_HTable, m_Geo.srcWidth);
    if (m_bVInterpolate)
        need(m_VTable, m_Geo.srcHeight);
}

int32_t CScaling::DeltaTableFor(int32_t gap, int32_t back) const {
    if (gap < 2 || gap > kMaxTabledGap || m_DeltaIndex[gap] < 0 || back < 1 || back >= gap)
        return -1;
    return m_DeltaIndex[gap] + (back - 1) * kDeltaSpan;
}

// --- queries ------------------------------------------------------------------

int CScaling::IsReduce(int* horizontal, int* vertical) const {
    if (horizontal)
        *horizontal = m_bHReduce;
    if (vertical)
        *vertical = m_bVReduce;
    return m_bHReduce || m_bVReduce;
}

int CScaling::IsInterpolate(int* horizontal, int* vertical) const {
    if (horizontal)
        *horizontal = m_bHInterpolate;
    if (vertical)
        *vertical = m_bVInterpolate;
    return m_bHInterpolate || m_bVInterpolate;
}

int32_t CScaling::GetDesNPoint(int16_t n) const {
    return m_HTable[n - 1] + 1;
}

int32_t CScaling::CalcSrcBNLine(int32_t n) const {
    if (m_pSrcDib == nullptr || m_pDstDib == nullptr)
        return n;
    const int64_t dstStride = m_Geo.dstStride;
    const int64_t srcStride = m_bHReduce ? m_Geo.srcStride : dstStride;
    if (srcStride <= 0)
        return n;
    const int32_t h = m_Geo.srcHeight;
    if (m_bVInterpolate && h > 0 && m_VTable[h - 1] - m_nVLine + 1 > n) {
        int32_t i = m_nVIndex + 1;
        while (i < h && m_VTable[i] - m_nVLine + 1 <= n)
            ++i;
        return static_cast<int32_t>(int64_t(i - m_nVIndex) * dstStride / srcStride);
    }
    return static_cast<int32_t>(int64_t(n) * dstStride / srcStride);
}

int32_t CScaling::CalcMaxDesBNLine(int32_t m) const {
    if (m_pSrcDib == nullptr || m_pDstDib == nullptr)
        return m;
    const int32_t h = m_Geo.srcHeight;
    const int32_t hd = m_Geo.dstHeight;
    if (h >= hd)
        return std::min(m, hd);
    if (m >= h)
        return hd;
    if (m <= 0)
        return 0;
    int32_t best = 0;
    int32_t previous = -1;
    for (int64_t idx = m - 1; idx <= h; idx += m) {
        const int32_t e = m_VTable[static_cast<int32_t>(idx)];
        best = std::max(best, e - previous);
        previous = e;
    }
    return best;
}

int32_t CScaling::CalcMaxSrcBNLine(int32_t n) const {
    if (m_pSrcDib == nullptr || m_pDstDib == nullptr)
        return n;
    const int32_t h = m_Geo.srcHeight;
    const int32_t hd = m_Geo.dstHeight;
    if (h >= hd)
        return std::min(n, hd);
    if (n >= hd)
        return hd;
    int32_t best = 0;
    int32_t d = 0;
    int32_t c = m_VTable[0];
    for (int32_t i = 1; i < h; ++i) {
        if (m_VTable[i] - c + 1 > n) {
            best = std::max(best, i - d);
            d = i;
            c = m_VTable[i];
        }
    }
    return best;
}

// --- conversion -------------------------------------------------------------

int32_t CScaling::Convert(uint8_t* dstBuf, uint8_t* srcBuf, int32_t nLines, int aligned) {
    if (srcBuf == nullptr || nLines <= 0 || m_pSrcDib == nullptr || !m_pWorkLine)
        return 0;
    uint8_t* out = dstBuf != nullptr ? dstBuf : srcBuf;
    long lines = nLines;
    bool vertical = false;
    const bool handled = m_Geo.nBit == 1 || m_Geo.nBit == 8 || m_Geo.nBit == 24;
    if (m_bVReduce && m_bHReduce && handled && aligned)
        return static_cast<int32_t>(VHReduce(dstBuf, srcBuf, nLines, aligned));
    if (m_bVInterpolate && m_bHInterpolate && (m_Geo.nBit == 8 || m_Geo.nBit == 24) && aligned) {
        if (!m_pScratch)
            m_pScratch.reset(new (std::nothrow) uint8_t[4 * size_t(m_Geo.srcStride) + kWorkSlack]);
        if (m_pScratch)
            return static_cast<int32_t>(VHInterpolate(dstBuf, srcBuf, nLines));
    }
    if (m_bVReduce) {
        lines = VReduce(dstBuf, srcBuf, lines);
        vertical = true;
    } else if (m_bVInterpolate) {
        lines = VInterpolate(dstBuf, srcBuf, lines);
        vertical = true;
    }
    if (lines == 0)
        return 0;
    uint8_t* in = vertical ? out : srcBuf;
    if (m_bHReduce && handled)
        HReduce(out, in, lines, aligned);
    else if (m_bHInterpolate && handled)
        HInterpolate(out, in, lines, aligned);
    else if (!vertical && out != srcBuf) {
        // Nothing resampled the lines: the destination still receives them.
        const size_t step = aligned ? m_Geo.srcStride : m_Geo.srcBytes;
        std::memmove(out, srcBuf, step * size_t(lines));
    }
    return static_cast<int32_t>(lines);
}

// Walks the vertical reduction table over a block: for every source line
// the table keeps, `emit(line, n)` makes output line n of the block.
// Returns the number of lines made; the position carries to the next block.
template <class Emit> long CScaling::WalkVReduce(const uint8_t* srcBuf, long nLines, Emit&& emit) {
    const size_t stride = m_Geo.srcStride;
    const int32_t used = m_VTable.GetUsed();
    long produced = 0;
    long remaining = nLines;
    const uint8_t* p = srcBuf;
    while (remaining > 0) {
        // Past the last destination line every block is consumed whole.
        if (m_nVIndex >= used) {
            m_nVLine += static_cast<int32_t>(remaining);
            break;
        }
        const int32_t want = m_VTable[m_nVIndex];
        const int64_t diff = int64_t(want) - m_nVLine;
        if (diff < 0 || diff >= remaining) {
            m_nVLine += static_cast<int32_t>(remaining);
            break;
        }
        p += diff * stride;
        emit(p, produced);
        p += stride;
        m_nVLine = want + 1;
        ++m_nVIndex;
        ++produced;
        remaining -= diff + 1;
    }
    return produced;
}

long CScaling::VReduce(unsigned char* dstBuf, unsigned char* srcBuf, long nLines) {
    uint8_t* out = dstBuf != nullptr ? dstBuf : srcBuf;
    const size_t stride = m_Geo.srcStride;
    return WalkVReduce(srcBuf, nLines, [&](const uint8_t* line, long n) {
        std::memmove(out + n * stride, line, stride);
    });
}

// Both directions reduced: each kept source line is reduced straight from
// where it lies, instead of being moved first and reduced afterwards. The
// result is the same as VReduce followed by HReduce.
long CScaling::VHReduce(unsigned char* dstBuf, unsigned char* srcBuf, long nLines, int aligned) {
    uint8_t* out = dstBuf != nullptr ? dstBuf : srcBuf;
    const size_t dstStep = aligned ? m_Geo.dstStride : m_Geo.dstBytes;
    uint8_t* work = m_pWorkLine.get();
    return WalkVReduce(srcBuf, nLines, [&](const uint8_t* p, long n) {
        uint8_t* o = out + n * dstStep;
        // Straight into the output row unless that row overlaps the source
        // line (only where both are the same first lines of the block).
        const auto oAt = reinterpret_cast<uintptr_t>(o);
        const auto pAt = reinterpret_cast<uintptr_t>(p);
        if (oAt + size_t(m_Geo.dstBytes) <= pAt || pAt + size_t(m_Geo.srcBytes) <= oAt) {
            ReduceAnyLine(o, p);
        } else {
            ReduceAnyLine(work, p);
            std::memcpy(o, work, m_Geo.dstBytes);
        }
    });
}

void CScaling::ReduceAnyLine(uint8_t* out, const uint8_t* in) const {
    if (m_Geo.nBit == 8) {
        ReduceLine<1>(out, in);
    } else if (m_Geo.nBit == 24) {
        ReduceLine<3>(out, in);
    } else {
        const int32_t w = m_Geo.dstWidth;
        const int32_t* table = m_HTable.Data();
        std::memset(out, 0, m_Geo.dstBytes);
        for (int32_t j = 0; j < w; ++j) {
            const int32_t k = table[j];
            if (in[k >> 3] & (0x80 >> (k & 7)))
                out[j >> 3] |= static_cast<uint8_t>(0x80 >> (j & 7));
        }
    }
}

void CScaling::FillBetween(uint8_t* out, const uint8_t* upper, const uint8_t* lower, int32_t bytes,
                           int32_t gap, int32_t back) const {
    const int shift = Pow2Shift(gap);
    if (shift > 0) {
        // A power-of-two gap makes the single-precision step exact, so the
        // rounded value is (a (g - k) + b k + g / 2) >> log2 g.
        const uint16_t wa = static_cast<uint16_t>(gap - back);
        const uint16_t wb = static_cast<uint16_t>(back);
        const uint16_t half = static_cast<uint16_t>(gap / 2);
        int32_t x = 0;
        if (gap == 2)
            for (; x + kBlendChunk <= bytes; x += kBlendChunk)
                MeanChunk(out + x, upper + x, lower + x);
        else
            for (; x + kBlendChunk <= bytes; x += kBlendChunk)
                BlendChunk(out + x, upper + x, lower + x, wa, wb, half, shift);
        for (; x < bytes; ++x)
            out[x] = static_cast<uint8_t>((upper[x] * wa + lower[x] * wb + half) >> shift);
        return;
    }
    const int32_t table = DeltaTableFor(gap, back);
    if (table >= 0) {
        const int16_t* t = m_Deltas.data() + table + 255;
        for (int32_t x = 0; x < bytes; ++x)
            out[x] = static_cast<uint8_t>(upper[x] + t[lower[x] - upper[x]]);
        return;
    }
    for (int32_t x = 0; x < bytes; ++x)
        out[x] = FillDirect(upper[x], lower[x], gap, back);
}

long CScaling::VInterpolate(unsigned char* dstBuf, unsigned char* srcBuf, long nLines) {
    uint8_t* out = dstBuf != nullptr ? dstBuf : srcBuf;
    const size_t stride = m_Geo.srcStride;
    const int32_t h = m_Geo.srcHeight;
    // Lines beyond the image height have no table entries.
    const int32_t n = static_cast<int32_t>(std::min<long>(nLines, h - m_nVIndex));
    if (n <= 0)
        return 0;
    const int32_t c = m_nVLine;
    const int32_t first = m_nVIndex;
    auto row = [&](int32_t destLine) { return out + size_t(destLine - c) * stride; };
    auto srcLine = [&](int32_t i) { return srcBuf + size_t(i) * stride; };

    const int32_t last = m_VTable[first + n - 1];
    std::memmove(row(last), srcLine(n - 1), stride);
    int32_t upper = last;
    for (int32_t j = 1; j <= n; ++j) {
        int32_t d;
        const uint8_t* lineD;
        if (j < n) {
            d = m_VTable[first + n - 1 - j];
            std::memmove(row(d), srcLine(n - 1 - j), stride);
            lineD = row(d);
        } else {
            d = c - 1;
            lineD = m_pLineBuf.get();
        }
        const int32_t gap = upper - d;
        for (int32_t k = 1; k < gap; ++k)
            FillBetween(row(upper - k), row(upper), lineD, static_cast<int32_t>(stride), gap, k);
        upper = d;
    }
    std::memcpy(m_pLineBuf.get(), row(last), stride);
    m_nVIndex = first + n;
    m_nVLine = m_VTable[m_nVIndex - 1] + 1;
    return last - c + 1;
}

// Both directions enlarged: the same lines as VInterpolate followed by
// HInterpolate, but each vertically placed or filled line is enlarged
// horizontally straight into its output row. The rows are made from the
// last backwards and the source lines they need are copied out first; a row
// never lies below the source lines still to be read (entries grow by at
// least 1 per line and output rows are at least a source stride apart), so
// this too runs in place.
long CScaling::VHInterpolate(unsigned char* dstBuf, unsigned char* srcBuf, long nLines) {
    uint8_t* out = dstBuf != nullptr ? dstBuf : srcBuf;
    const size_t stride = m_Geo.srcStride;
    const size_t dstStep = m_Geo.dstStride;
    const int32_t h = m_Geo.srcHeight;
    const int32_t n = static_cast<int32_t>(std::min<long>(nLines, h - m_nVIndex));
    if (n <= 0)
        return 0;
    const int32_t c = m_nVLine;
    const int32_t first = m_nVIndex;
    auto row = [&](int32_t destLine) { return out + size_t(destLine - c) * dstStep; };
    auto srcLine = [&](int32_t i) { return srcBuf + size_t(i) * stride; };
    uint8_t* lastCopy = m_pScratch.get();
    uint8_t* spare[2] = {lastCopy + stride, lastCopy + 2 * stride};
    uint8_t* filled = lastCopy + 3 * stride;

    const int32_t last = m_VTable[first + n - 1];
    std::memcpy(lastCopy, srcLine(n - 1), stride);
    InterpolateAnyLine(row(last), lastCopy);
    const uint8_t* upperLine = lastCopy;
    int32_t upper = last;
    for (int32_t j = 1; j <= n; ++j) {
        int32_t d;
        const uint8_t* lineD;
        if (j < n) {
            d = m_VTable[first + n - 1 - j];
            uint8_t* copy = spare[j & 1];
            std::memcpy(copy, srcLine(n - 1 - j), stride);
            lineD = copy;
        } else {
            d = c - 1;
            lineD = m_pLineBuf.get();
        }
        const int32_t gap = upper - d;
        for (int32_t k = 1; k < gap; ++k) {
            FillBetween(filled, upperLine, lineD, static_cast<int32_t>(stride), gap, k);
            InterpolateAnyLine(row(upper - k), filled);
        }
        if (j < n)
            InterpolateAnyLine(row(d), lineD);
        upper = d;
        upperLine = lineD;
    }
    std::memcpy(m_pLineBuf.get(), lastCopy, stride);
    m_nVIndex = first + n;
    m_nVLine = m_VTable[m_nVIndex - 1] + 1;
    return last - c + 1;
}

void CScaling::InterpolateAnyLine(uint8_t* out, const uint8_t* in) const {
    if (m_Geo.nBit == 8) {
        InterpolateLine<1>(out, in);
    } else if (m_Geo.nBit == 24) {
        InterpolateLine<3>(out, in);
    } else {
        // 1 bit: a position between two placed pixels takes its left
        // neighbour.
        const int32_t w = m_Geo.dstWidth;
        std::memset(out, 0, m_Geo.dstBytes);
        for (int32_t t = 0; t < w; ++t) {
            const int32_t k = m_HLeft[t];
            if (in[k >> 3] & (0x80 >> (k & 7)))
                out[t >> 3] |= static_cast<uint8_t>(0x80 >> (t & 7));
        }
    }
}

namespace {

// 2:1 averaging: destination pixel j is the mean of source pixels 2j and
// 2j + 1, per channel byte.
template <int C> inline void MeanOfPairsChunk(uint8_t* __restrict o, const uint8_t* __restrict p) {
    constexpr int32_t kChunk = 16;
    for (int32_t k = 0; k < C * kChunk; ++k) {
        const int32_t pixel = k / C;
        const int32_t ch = k - pixel * C;
        o[k] = static_cast<uint8_t>((p[2 * C * pixel + ch] + p[2 * C * pixel + C + ch]) >> 1);
    }
}

template <int C> void MeanOfPairs(uint8_t* out, const uint8_t* in, int32_t pixels) {
    if constexpr (C == 3) {
        int32_t j = 0;
        if constexpr (kLittleEndian) {
            // Two output pixels per step from four source pixels, as the low
            // three bytes of the per-byte means of a word and the same word
            // shifted by a pixel. Loads and stores stay inside the pixels
            // of the pairs.
            for (; 6 * j + 14 <= 6 * pixels && 3 * j + 8 <= 3 * pixels; j += 2) {
                const uint64_t s = Load64(in + 6 * j);
                const uint64_t t = Load64(in + 6 * j + 6);
                const uint64_t m =
                    (MeanDown(s, s >> 24) & 0xFFFFFF) | ((MeanDown(t, t >> 24) & 0xFFFFFF) << 24);
                std::memcpy(out + 3 * j, &m, 8);
            }
        }
        for (; j < pixels; ++j)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * j + ch] = static_cast<uint8_t>((in[6 * j + ch] + in[6 * j + 3 + ch]) >> 1);
        return;
    }
    constexpr int32_t kChunk = 16;
    int32_t j = 0;
    for (; j + kChunk <= pixels; j += kChunk)
        MeanOfPairsChunk<C>(out + C * j, in + 2 * C * j);
    for (; j < pixels; ++j)
        for (int ch = 0; ch < C; ++ch)
            out[C * j + ch] =
                static_cast<uint8_t>((in[2 * C * j + ch] + in[2 * C * j + C + ch]) >> 1);
}

} // namespace

template <int kChannels> void CScaling::ReduceLine(uint8_t* out, const uint8_t* in) const {
    const int32_t w = m_Geo.dstWidth;
    const int32_t* table = m_HTable.Data();
    if (m_nPairFirst >= 0) {
        MeanOfPairs<kChannels>(out, in + Mul(m_nPairFirst, kChannels), w - 1);
        const uint8_t* p = in + Mul(table[w - 1], kChannels);
        for (int ch = 0; ch < kChannels; ++ch)
            out[Mul(w - 1, kChannels) + ch] = p[ch];
        return;
    }
    const int32_t* count = m_HCount.data();
    const uint32_t* recip = m_HRecip.data();
    for (int32_t j = 0; j < w; ++j) {
        const uint8_t* p = in + Mul(table[j], kChannels);
        const int32_t c = count[j];
        uint8_t* o = out + Mul(j, kChannels);
        if (c == 1) {
            for (int ch = 0; ch < kChannels; ++ch)
                o[ch] = p[ch];
            continue;
        }
        for (int ch = 0; ch < kChannels; ++ch) {
            uint32_t sum = 0;
            for (int32_t t = 0; t < c; ++t)
                sum += p[t * kChannels + ch];
            o[ch] = static_cast<uint8_t>(recip[j] != 0 ? (sum * recip[j]) >> kRecipShift
                                                       : sum / uint32_t(c));
        }
    }
}

namespace {

// Enlargement whose gaps are all 1 or 2, from source pixel `from` on:
// pixel i lands at e[i] and the position after it takes the rounded mean
// of pixels i and i + 1; where the gap is 1, pixel i + 1 overwrites it.
void EnlargeUpTo2Gray(uint8_t* __restrict out, const uint8_t* __restrict in,
                      const int32_t* __restrict e, int32_t from, int32_t n) {
    uint32_t a = in[from];
    for (int32_t i = from; i + 1 < n; ++i) {
        const uint32_t b = in[i + 1];
        const int32_t p = e[i];
        out[p] = static_cast<uint8_t>(a);
        out[p + 1] = static_cast<uint8_t>((a + b + 1) >> 1);
        a = b;
    }
    out[e[n - 1]] = static_cast<uint8_t>(a);
}

// The same for colour pixels. A pixel is moved as a 4-byte word whose
// fourth byte belongs to the next position, which a later store rewrites;
// the loads never reach past the last source pixel.
void EnlargeUpTo2Rgb(uint8_t* __restrict out, const uint8_t* __restrict in,
                     const int32_t* __restrict e, int32_t from, int32_t n) {
    int32_t i = from;
    if (n - from >= 3) {
        uint32_t a = Load32(in + 3 * i);
        for (; i + 2 < n; ++i) {
            const uint32_t b = Load32(in + 3 * (i + 1));
            const int32_t p = e[i];
            Store32(out + 3 * p, a);
            Store32(out + 3 * (p + 1), MeanUp(a, b));
            a = b;
        }
    }
    for (; i + 1 < n; ++i) {
        const int32_t p = e[i];
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t a = in[3 * i + ch];
            const uint32_t b = in[3 * i + 3 + ch];
            out[3 * p + ch] = static_cast<uint8_t>(a);
            out[3 * p + 3 + ch] = static_cast<uint8_t>((a + b + 1) >> 1);
        }
    }
    const int32_t p = e[n - 1];
    for (int ch = 0; ch < 3; ++ch)
        out[3 * p + ch] = in[3 * (n - 1) + ch];
}

// Enlargement by 1.5 (source 2j, 2j + 1 at destination 3j, 3j + 2, their
// mean between), eight gray pixels to twelve at a time.
void EnlargeThreeHalvesGray(uint8_t* __restrict out, const uint8_t* __restrict in,
                            const int32_t* __restrict e, int32_t n) {
    int32_t i = 0;
    for (; i + 9 <= n; i += 8) {
        const uint64_t s = Load64(in + i);
        const uint64_t m = MeanUp(s, Load64(in + i + 1)); // byte k: mean of pixels k, k + 1
        // s0 m0 s1 s2 m2 s3 s4 m4 | s5 s6 m6 s7
        const uint64_t lo = (s & 0xFF) | ((m & 0xFF) << 8) | ((s & 0xFFFF00) << 8) |
                            ((m & 0xFF0000) << 16) | ((s & 0xFFFF000000ull) << 16) |
                            ((m & 0xFF00000000ull) << 24);
        const uint32_t hi = static_cast<uint32_t>(((s >> 40) & 0xFFFF) |
                                                  (((m >> 48) & 0xFF) << 16) | ((s >> 56) << 24));
        uint8_t* o = out + (i >> 1) * 3;
        std::memcpy(o, &lo, 8);
        std::memcpy(o + 8, &hi, 4);
    }
    EnlargeUpTo2Gray(out, in, e, i, n);
}

// Enlargement by 1.5 of colour pixels: each source pair to three pixels.
void EnlargeThreeHalvesRgb(uint8_t* __restrict out, const uint8_t* __restrict in,
                           const int32_t* __restrict e, int32_t n) {
    int32_t i = 0;
    for (; i + 3 <= n; i += 2) { // the 8-byte load stays inside pixels i ... i + 2
        const uint64_t s = Load64(in + 3 * i);
        const uint64_t m = MeanUp(s, s >> 24) & 0xFFFFFF;
        const uint64_t w = (s & 0xFFFFFF) | (m << 24) | (((s >> 24) & 0xFFFF) << 48);
        uint8_t* o = out + (i >> 1) * 9;
        std::memcpy(o, &w, 8);
        o[8] = static_cast<uint8_t>(s >> 40);
    }
    EnlargeUpTo2Rgb(out, in, e, i, n);
}

} // namespace

template <int kChannels> void CScaling::InterpolateLine(uint8_t* out, const uint8_t* in) const {
    const int32_t n = m_Geo.srcWidth;
    if (m_HShape != HShape::kAny && n > 0) {
        const int32_t* e = m_HTable.Data();
        if (m_HShape == HShape::kThreeHalves)
            kChannels == 1 ? EnlargeThreeHalvesGray(out, in, e, n)
                           : EnlargeThreeHalvesRgb(out, in, e, n);
        else
            kChannels == 1 ? EnlargeUpTo2Gray(out, in, e, 0, n) : EnlargeUpTo2Rgb(out, in, e, 0, n);
        return;
    }
    // Any other table, one source pair at a time: pixel i lands at e[i],
    // and the positions between it and pixel i + 1 are pixel i + 1 plus a
    // delta looked up by their difference, one delta table per place back.
    static_assert(kChannels == 1 || kChannels == 3);
    const int32_t* e = m_HTable.Data();
    const int16_t* deltas = m_Deltas.data() + 255;
    const int32_t* index = m_DeltaIndex.data();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = e[i];
        const uint8_t* a = in + Mul(i, kChannels);
        for (int ch = 0; ch < kChannels; ++ch)
            out[Mul(p, kChannels) + ch] = a[ch];
        if (i + 1 == n)
            break;
        const int32_t q = e[i + 1];
        const int32_t gap = q - p;
        if (gap < 2)
            continue;
        const uint8_t* b = a + kChannels;
        if (gap > kMaxTabledGap || index[gap] < 0) {
            for (int32_t back = 1; back < gap; ++back)
                for (int ch = 0; ch < kChannels; ++ch)
                    out[Mul(q - back, kChannels) + ch] = FillDirect(b[ch], a[ch], gap, back);
            continue;
        }
        const int16_t* tab = deltas + index[gap];
        uint8_t* o = out + Mul(q - 1, kChannels);
        if constexpr (kChannels == 1) {
            const int32_t base = b[0];
            const int32_t diff = a[0] - base;
            for (int32_t back = 1; back < gap; ++back, tab += kDeltaSpan)
                *o-- = static_cast<uint8_t>(base + tab[diff]);
        } else {
            const int32_t b0 = b[0], b1 = b[1], b2 = b[2];
            const int32_t d0 = a[0] - b0, d1 = a[1] - b1, d2 = a[2] - b2;
            for (int32_t back = 1; back < gap; ++back, tab += kDeltaSpan, o -= 3) {
                o[0] = static_cast<uint8_t>(b0 + tab[d0]);
                o[1] = static_cast<uint8_t>(b1 + tab[d1]);
                o[2] = static_cast<uint8_t>(b2 + tab[d2]);
            }
        }
    }
}

// Each output line is built in the work line from its source line as it
// stood before the call and then stored, so in place the output never
// reads a byte it has already written. Reductions run first to last
// (output lines are shorter), enlargements last to first. Depths the
// horizontal pass does not handle keep their lines.
int CScaling::HReduce(unsigned char* dstBuf, unsigned char* srcBuf, long nLines, int aligned) {
    if (m_Geo.nBit != 1 && m_Geo.nBit != 8 && m_Geo.nBit != 24)
        return 1;
    const size_t srcStep = aligned ? m_Geo.srcStride : m_Geo.srcBytes;
    const size_t dstStep = aligned ? m_Geo.dstStride : m_Geo.dstBytes;
    uint8_t* work = m_pWorkLine.get();
    for (long i = 0; i < nLines; ++i) {
        ReduceAnyLine(work, srcBuf + i * srcStep);
        std::memcpy(dstBuf + i * dstStep, work, m_Geo.dstBytes);
    }
    return 1;
}

int CScaling::HInterpolate(unsigned char* dstBuf, unsigned char* srcBuf, long nLines, int aligned) {
    if (m_Geo.nBit != 1 && m_Geo.nBit != 8 && m_Geo.nBit != 24)
        return 1;
    const size_t srcStep = aligned ? m_Geo.srcStride : m_Geo.srcBytes;
    const size_t dstStep = aligned ? m_Geo.dstStride : m_Geo.dstBytes;
    uint8_t* work = m_pWorkLine.get();
    for (long i = nLines - 1; i >= 0; --i) {
        InterpolateAnyLine(work, srcBuf + i * srcStep);
        std::memcpy(dstBuf + i * dstStep, work, m_Geo.dstBytes);
    }
    return 1;
}

} // namespace imgtk
