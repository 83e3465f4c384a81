#include "scankit/SpatialFilter.h"
#include "imgtk/PackedNames.h"

#include <climits>
#include <cstring>
#include <new>

namespace imgtk {

const short CSpatialFilter::MaskCount = 6;
const char CSpatialFilter::MaskNames[48] = "None\0Average\0Blur\0Sharp\0Edge Enhance\0DeScreen\0";
// Side, divisor and coefficients of the six masks, in ID order. constexpr
// so that the filter loops below take them as compile-time constants.
constexpr int32_t CSpatialFilter::MaskData[] = {
    0, 0,                                     // 0 None
    3, 12, 1,  1,  1,  1,  4, 1,  1,  1,  1,  // 1 Average
    3, 9,  1,  1,  1,  1,  1, 1,  1,  1,  1,  // 2 Blur
    3, 1,  0,  -1, 0,  -1, 5, -1, 0,  -1, 0,  // 3 Sharp
    3, 1,  -1, -1, -1, -1, 9, -1, -1, -1, -1, // 4 Edge Enhance
    3, 14, 2,  1,  2,  1,  2, 1,  2,  1,  2,  // 5 DeScreen
};
static_assert(sizeof(CSpatialFilter::MaskData) == 5 * 11 * 4 + 8);

namespace {

constexpr int16_t kUserID = 6;

constexpr int MaskOffset(int id) {
    int off = 0;
    for (int i = 0; i < id; ++i)
        off += 2 + CSpatialFilter::MaskData[off] * CSpatialFilter::MaskData[off];
    return off;
}

const char* NameOf(int16_t id) {
    return PackedNames::Nth(CSpatialFilter::MaskNames, id);
}

// The value of a window sum.
template <int32_t D> inline uint8_t Finish(int32_t s) {
    if constexpr (D < 2)
        return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    else
        return static_cast<uint8_t>((s + D / 2) / D);
}

uint8_t FinishAny(int64_t s, int32_t d) {
    if (d < 2)
        return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    return static_cast<uint8_t>((s + d / 2) / d);
}

// Mask coefficients and divisor as compile-time constants from the table.
template <int Id> struct Mask {
    static constexpr int Off = MaskOffset(Id) + 2;
    static constexpr int32_t D = CSpatialFilter::MaskData[Off - 1];
    static constexpr int32_t m(int i) { return CSpatialFilter::MaskData[Off + i]; }
};

// kChunk interior pixels of a built-in mask. The pointers address the same
// column of the three rows and of the output; none of them overlap, so
// the loop runs in vector registers.
constexpr int32_t kChunk = 32;

template <int Id, int PS>
inline void FilterChunk(uint8_t* __restrict po, const uint8_t* __restrict pa,
                        const uint8_t* __restrict pb, const uint8_t* __restrict pc) {
    using M = Mask<Id>;
    for (int32_t k = 0; k < kChunk; ++k) {
        const int32_t s = M::m(0) * pa[k - PS] + M::m(1) * pa[k] + M::m(2) * pa[k + PS] +
                          M::m(3) * pb[k - PS] + M::m(4) * pb[k] + M::m(5) * pb[k + PS] +
                          M::m(6) * pc[k - PS] + M::m(7) * pc[k] + M::m(8) * pc[k + PS];
        po[k] = Finish<M::D>(s);
    }
}

// One line of a built-in mask, pixel step PS bytes. The coefficients and
// the divisor are constants, so the interior loop has no table reads and
// the division becomes a multiply.
template <int Id, int PS>
void FilterBuiltIn(uint8_t* __restrict out, const uint8_t* __restrict a,
                   const uint8_t* __restrict b, const uint8_t* __restrict c, int32_t n) {
    using M = Mask<Id>;
    auto edge = [&](int32_t x) {
        const int32_t l = x >= PS ? x - PS : x;
        const int32_t r = x + PS < n ? x + PS : x;
        const int32_t s = M::m(0) * a[l] + M::m(1) * a[x] + M::m(2) * a[r] + M::m(3) * b[l] +
                          M::m(4) * b[x] + M::m(5) * b[r] + M::m(6) * c[l] + M::m(7) * c[x] +
                          M::m(8) * c[r];
        out[x] = Finish<M::D>(s);
    };
    if (n <= 2 * PS) {
        for (int32_t x = 0; x < n; ++x)
            edge(x);
        return;
    }
    for (int32_t x = 0; x < PS; ++x)
        edge(x);
    int32_t x = PS;
    const int32_t end = n - PS;
    for (; x + kChunk <= end; x += kChunk)
        FilterChunk<Id, PS>(out + x, a + x, b + x, c + x);
    for (; x < end; ++x)
        edge(x);
    for (x = end; x < n; ++x)
        edge(x);
}

// A user mask: any 32-bit coefficients, summed in 64 bits.
void FilterUser(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t n,
                int32_t ps, const int32_t* m, int32_t d) {
    for (int32_t x = 0; x < n; ++x) {
        const int32_t l = x >= ps ? x - ps : x;
        const int32_t r = x + ps < n ? x + ps : x;
        const int64_t s = int64_t(m[0]) * a[l] + int64_t(m[1]) * a[x] + int64_t(m[2]) * a[r] +
                          int64_t(m[3]) * b[l] + int64_t(m[4]) * b[x] + int64_t(m[5]) * b[r] +
                          int64_t(m[6]) * c[l] + int64_t(m[7]) * c[x] + int64_t(m[8]) * c[r];
        out[x] = FinishAny(s, d);
    }
}

template <int PS>
void FilterAny(int16_t id, uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* c,
               int32_t n, const int32_t* m, int32_t d) {
    switch (id) {
    case 1:
        return FilterBuiltIn<1, PS>(out, a, b, c, n);
    case 2:
        return FilterBuiltIn<2, PS>(out, a, b, c, n);
    case 3:
        return FilterBuiltIn<3, PS>(out, a, b, c, n);
    case 4:
        return FilterBuiltIn<4, PS>(out, a, b, c, n);
    case 5:
        return FilterBuiltIn<5, PS>(out, a, b, c, n);
    default:
        return FilterUser(out, a, b, c, n, PS, m, d);
    }
}

} // namespace

CSpatialFilter::CSpatialFilter() = default;

CSpatialFilter::~CSpatialFilter() {
    FreeBuffer();
}

CSpatialFilter::CSpatialFilter(const CSpatialFilter& other) : CLineFilter(other) {
    *this = other;
}

CSpatialFilter& CSpatialFilter::operator=(const CSpatialFilter& other) {
    if (this == &other)
        return *this;
    CLineFilter::operator=(other);
    m_nID = other.m_nID;
    m_nSide = other.m_nSide;
    m_nDivisor = other.m_nDivisor;
    std::memcpy(m_Coef, other.m_Coef, sizeof m_Coef);
    m_nProcessed = other.m_nProcessed;
    m_nRing = other.m_nRing;
    m_nLinesOut = other.m_nLinesOut;
    m_nBit = other.m_nBit;
    m_nStride = other.m_nStride;
    m_nBytes = other.m_nBytes;
    FreeBuffer();
    if (other.m_pWork && AllocBuffer(other.m_nWorkBytes))
        std::memcpy(m_pWork.get(), other.m_pWork.get(), other.m_nWorkBytes);
    return *this;
}

// --- name and mask tables ---------------------------------------------------

int16_t CSpatialFilter::EnumMasks(char* names) {
    if (names != nullptr)
        std::memcpy(names, MaskNames, sizeof MaskNames);
    return MaskCount;
}

int16_t CSpatialFilter::GetMaskID(const char* name) {
    return PackedNames::Find(CSpatialFilter::MaskNames, MaskCount, name);
}

int CSpatialFilter::GetMaskName(int16_t id, char* name) {
    if (name == nullptr || id < 0 || id >= MaskCount)
        return 0;
    std::strcpy(name, NameOf(id));
    return 1;
}

int CSpatialFilter::LoadMask(int16_t id, int32_t* coefficients, int16_t* n, int32_t* divisor) {
    if (id < 0 || id >= MaskCount || coefficients == nullptr || n == nullptr || divisor == nullptr)
        return 0;
    const int32_t* p = MaskData + MaskOffset(id);
    *n = static_cast<int16_t>(p[0]);
    *divisor = p[1];
    std::memcpy(coefficients, p + 2, sizeof(int32_t) * p[0] * p[0]);
    return 1;
}

int CSpatialFilter::LoadMask(const char* name, int32_t* coefficients, int16_t* n,
                             int32_t* divisor) {
    return LoadMask(GetMaskID(name), coefficients, n, divisor);
}

// --- mask of the object -----------------------------------------------------

int CSpatialFilter::SetMask(int16_t id) {
    int32_t coef[64] = {};
    int16_t n = 0;
    int32_t d = 0;
    if (!LoadMask(id, coef, &n, &d))
        return 0;
    std::memcpy(m_Coef, coef, sizeof m_Coef);
    m_nSide = n;
    m_nDivisor = d;
    m_nID = id;
    return 1;
}

int CSpatialFilter::SetMask(const char* name) {
    return SetMask(GetMaskID(name));
}

int CSpatialFilter::SetMask(const int32_t* coefficients, int16_t n, int32_t divisor) {
    if (coefficients == nullptr || n < 1 || n > kMaxSide)
        return 0;
    std::memset(m_Coef, 0, sizeof m_Coef);
    std::memcpy(m_Coef, coefficients, sizeof(int32_t) * n * n);
    m_nSide = n;
    m_nDivisor = divisor;
    m_nID = kUserID;
    return 1;
}

int CSpatialFilter::GetMaskName(char* name) const {
    return GetMaskName(m_nID, name);
}

int16_t CSpatialFilter::GetMask(int32_t* coefficients, int32_t* divisor) const {
    if (coefficients != nullptr && divisor != nullptr) {
        std::memcpy(coefficients, m_Coef, sizeof(int32_t) * m_nSide * m_nSide);
        *divisor = m_nDivisor;
    }
    return m_nSide;
}

// --- filter -----------------------------------------------------------------

int CSpatialFilter::AllocBuffer(int32_t bytes) {
    FreeBuffer();
    if (bytes < 0)
        return 0;
    m_pWork.reset(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
    if (!m_pWork)
        return 0;
    std::memset(m_pWork.get(), 0, bytes > 0 ? bytes : 1);
    m_nWorkBytes = bytes;
    return 1;
}

void CSpatialFilter::FreeBuffer() {
    m_pWork.reset();
    m_nWorkBytes = 0;
}

int CSpatialFilter::Reset(CDib* dib) {
    UnbindDibs();
    if (dib == nullptr || dib->GetInfoHeader() == nullptr)
        return 0;
    const uint16_t code = dib->GetNBit();
    if ((code == 1 || code == 4 || code == 8) && !dib->IsGray8())
        return 0;
    BindDibs(dib, nullptr);
    m_nBit = code;
    m_nStride = dib->GetLineByte();
    m_nBytes = dib->GetWByte();
    m_nProcessed = 0;
    m_nRing = 0;
    m_nLinesOut = 0;
    // The window is always 3 x 3: three saved lines whatever the side.
    if (!AllocBuffer(3 * m_nStride)) {
        UnbindDibs();
        return 0;
    }
    return 1;
}

uint8_t* CSpatialFilter::SavedLine(int32_t slot) const {
    return m_pWork.get() + static_cast<size_t>(slot) * m_nStride;
}

void CSpatialFilter::FilterLine(uint8_t* out, const uint8_t* above, const uint8_t* centre,
                                const uint8_t* below) const {
    if (m_nBit == 24)
        FilterAny<3>(m_nID, out, above, centre, below, m_nBytes, m_Coef, m_nDivisor);
    else
        FilterAny<1>(m_nID, out, above, centre, below, m_nBytes, m_Coef, m_nDivisor);
}

int32_t CSpatialFilter::Convert(unsigned char* lines, int32_t nLines) {
    m_nLinesOut = 0;
    if (m_nID == 0) {
        m_nLinesOut = nLines > 0 ? nLines : 0;
        return 1;
    }
    if (m_pSrcDib == nullptr || (m_nBit != 8 && m_nBit != 24))
        return 0;
    return ProcessScanFilter(lines, nLines);
}

int32_t CSpatialFilter::ProcessScanFilter(unsigned char* lines, int32_t nLines) {
    m_nLinesOut = 0;
    if (!CDib::IsKnownDepth(m_nBit))
        return 0;
    if (lines == nullptr || nLines < 0 || !m_pWork || m_nWorkBytes < 3 * m_nStride)
        return m_nStride;
    if (nLines == 0) {
        DeliverHeldLine(lines);
        return m_nStride;
    }
    for (int32_t i = 0; i < nLines; ++i) {
        // Image line j arrives and is saved in slot j mod 3 before anything
        // overwrites it. It completes the window of line j - 1 (lines j - 2,
        // j - 1, j; the top line repeated above the image), which goes to
        // the next output position. That position is never ahead of i, so
        // every input line is saved before its place is written; the first
        // block of an image delivers one line less than it received.
        const int32_t r = m_nRing;
        uint8_t* saved = SavedLine(r);
        std::memcpy(saved, LineAt(lines, i, m_nStride), m_nBytes);
        if (m_nProcessed >= 1) {
            const uint8_t* centre = SavedLine((r + 2) % 3);
            const uint8_t* above = m_nProcessed >= 2 ? SavedLine((r + 1) % 3) : centre;
            FilterLine(LineAt(lines, m_nLinesOut, m_nStride), above, centre, saved);
            ++m_nLinesOut;
        }
        m_nRing = (r + 1) % 3;
        if (m_nProcessed < INT32_MAX)
            ++m_nProcessed;
    }
    return m_nStride;
}

void CSpatialFilter::DeliverHeldLine(unsigned char* lines) {
    if (m_nProcessed == 0)
        return;
    // The last line received is the bottom of the image: it repeats below.
    const uint8_t* centre = SavedLine((m_nRing + 2) % 3);
    const uint8_t* above = m_nProcessed >= 2 ? SavedLine((m_nRing + 1) % 3) : centre;
    FilterLine(lines, above, centre, centre);
    m_nLinesOut = 1;
    // Nothing is held any more; further lines begin a new image.
    m_nProcessed = 0;
    m_nRing = 0;
}

} // namespace imgtk
