/*
 * Halftones image lines by comparing each sample with a threshold pattern repeated across and down
 * the image. Gray sources become 1 bit a pixel, the others 4 bits with one bit for each color
 * channel. SetPattern chooses the thresholds, Reset binds the images and fixes the output format,
 * and Convert then rewrites blocks of lines within the caller's buffer. The current pattern row is
 * kept between Convert calls, so blocks must come in image order for the pattern to join up. The
 * pattern stretched to line width is a cache, rebuilt by the first Convert that finds it out of
 * date.
 */
#include "scankit/Halftone.h"
#include "imgtk/PackedNames.h"

#include <cstring>

#include "FlipKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IMGTK_X86 1
#endif
#include <new>

namespace imgtk {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit gathering of ConvertGray8 reads eight flags as one little-endian word");

// Must match the names and the records below; it is also the value of kUserID, the first id after
// the built-in patterns.
const short CHalftone::Count = 12;

// Names stand in id order, each ended by a zero. They fill 118 of the 120 bytes, so the list
// closes with an empty name.
const char CHalftone::PatternNames[120] = "Checkerboard\0Honeycomb\0Dark Mesh\0Light Mesh\0"
                                          "Diamond\0Ripple\0Short Block\0Tall Block\0"
                                          "Diagonal\0Needlepoint\0Stripe\0Speckle\0";

// Packed records in id order: the side n as a 16-bit little-endian number, then n * n thresholds
// row by row. There is no index, so a wrong side or a missing byte would shift every later record
// for PatternOf.
const unsigned char CHalftone::Patterns[] = {
    // 0 Checkerboard
    8, 0, 244, 158, 140, 209, 35, 102, 82, 13, 253, 217, 239, 252, 2, 18, 30, 0, 249, 248, 201, 251,
    3, 41, 8, 4, 225, 177, 192, 233, 23, 56, 66, 49, 32, 91, 72, 10, 206, 129, 149, 241, 2, 15, 26,
    0, 252, 236, 213, 253, 3, 38, 6, 4, 251, 196, 246, 249, 21, 52, 60, 45, 221, 167, 186, 229,
    // 1 Honeycomb
    8, 0, 242, 255, 212, 229, 64, 0, 213, 136, 45, 66, 191, 26, 10, 227, 155, 81, 0, 84, 156, 8,
    243, 173, 99, 27, 119, 101, 139, 138, 195, 117, 46, 255, 255, 46, 117, 195, 138, 139, 101, 119,
    27, 99, 173, 243, 8, 156, 84, 0, 81, 155, 227, 10, 26, 191, 66, 45, 136, 213, 0, 64, 229, 212,
    255, 242,
    // 2 Dark Mesh
    6, 0, 52, 67, 133, 130, 145, 138, 28, 77, 202, 125, 154, 236, 102, 86, 185, 115, 166, 175, 135,
    132, 67, 142, 131, 52, 236, 202, 77, 149, 128, 28, 175, 185, 92, 160, 121, 109,
    // 3 Light Mesh
    6, 0, 69, 49, 235, 123, 209, 223, 0, 35, 241, 5, 192, 255, 14, 24, 246, 9, 164, 252, 216, 230,
    42, 201, 84, 57, 255, 241, 30, 181, 5, 0, 252, 246, 19, 148, 9, 14,
    // 4 Diamond
    5, 0, 125, 80, 188, 248, 143, 36, 187, 48, 12, 128, 212, 0, 4, 96, 20, 68, 242, 56, 28, 255,
    157, 112, 155, 252, 227,
    // 5 Ripple
    5, 0, 57, 178, 198, 191, 165, 206, 58, 48, 214, 68, 38, 156, 80, 8, 144, 221, 18, 28, 227, 87,
    123, 135, 101, 112, 212,
    // 6 Short Block
    4, 0, 242, 255, 212, 229, 45, 66, 191, 26, 0, 84, 156, 8, 119, 101, 139, 138,
    // 7 Tall Block
    4, 0, 165, 179, 139, 150, 45, 189, 126, 34, 56, 202, 114, 21, 68, 215, 96, 85,
    // 8 Diagonal
    4, 0, 156, 12, 233, 204, 24, 64, 213, 168, 77, 106, 186, 23, 124, 139, 52, 76,
    // 9 Needlepoint
    3, 0, 199, 59, 176, 103, 224, 128, 154, 80, 104,
    // 10 Stripe
    2, 0, 36, 160, 40, 240,
    // 11 Speckle
    2, 0, 228, 104, 40, 160};

namespace {

// Marks thresholds supplied by the caller. It has no record and no name in the tables, so
// PatternOf and NameOf must not be called with it.
constexpr int16_t kUserID = 12;

const char* NameOf(int16_t id) {
    return PackedNames::Nth(CHalftone::PatternNames, id);
}

const unsigned char* PatternOf(int16_t id) {
    // Records differ in length, so the walk steps over each earlier one: a side of 8 takes 2 + 64
    // = 66 bytes. The id is not checked here; LoadPattern admits only 0 to 11.
    const unsigned char* p = CHalftone::Patterns;
    for (int16_t i = 0; i < id; ++i) {
        const int n = p[0] | (p[1] << 8);
        p += 2 + n * n;
    }
    return p;
}

// Eight 0/1 flags (pixel 0 in the lowest byte) gathered into one byte,
// pixel 0 in the most significant bit: the multiplier moves flag k to bit
// 63 - k without any carries between the partial products.
uint8_t Gather8(const uint8_t* flags) {
    // Each flag must be exactly 0 or 1, as higher bits would spill into neighbors. Flag 1 sits at
    // bit 8 and the multiplier's bit 54 carries it to bit 62; flags 1,0,0,0,0,0,0,1 give 0x81.
    uint64_t v;
    std::memcpy(&v, flags, 8);
    return static_cast<uint8_t>((v * 0x8040201008040201ull) >> 56);
}

#ifdef IMGTK_X86
// Bits of (thr < in) for 16-pixel steps from pixel x while x + 16 <= w,
// pixel 0 in the most significant bit of each byte: the bytes of each
// 8-pixel group are reversed before their sign bits are gathered. Returns
// the pixels done. The two output bytes of a step lie before the step's
// input (in place).
__attribute__((target("sse4.1"))) int32_t Dither16(const uint8_t* in, const uint8_t* thr,
                                                   uint8_t* out, int32_t x, int32_t w) {
    // SSE has only a signed byte compare. Flipping the top bit maps 0..255 to -128..127 in the
    // same order; without it 200 would count as -56 and lose against 100.
    const __m128i flip = _mm_set1_epi8(char(0x80));
    const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (; x + 16 <= w; x += 16) {
        const __m128i v =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), flip);
        const __m128i t =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(thr + x)), flip);
        // movemask puts byte i into bit i, so without the reversal pixel 0 would land in the
        // lowest bit of its output byte.
        const int bits = _mm_movemask_epi8(_mm_shuffle_epi8(_mm_cmpgt_epi8(v, t), reverse));
        out[x / 8] = static_cast<uint8_t>(bits);
        out[x / 8 + 1] = static_cast<uint8_t>(bits >> 8);
    }
    return x;
}

// The same in 32-pixel steps from pixel 0. An unsigned thr < in is
// "min(thr, in) != in": the sign bits of the equality, gathered in pixel
// order, are the output bits inverted, and the four output bytes of a step
// go out as one little-endian word, still before the step's input.
__attribute__((target("avx2"))) int32_t Dither32(const uint8_t* in, const uint8_t* thr,
                                                 uint8_t* out, int32_t w) {
    // The AVX2 shuffle works within each 16-byte lane; reversing groups of eight never crosses a
    // lane, so the movemask bits stay in output byte order.
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(thr + x));
        // Equality counts as "at most": a sample equal to its threshold sets the flag here and
        // gives 0 after the inversion, just as the strict thr < in of the other paths does.
        const __m256i atMost = _mm256_cmpeq_epi8(_mm256_min_epu8(v, t), v);
        const uint32_t bits =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(atMost, reverse)));
        std::memcpy(out + x / 8, &bits, sizeof bits);
    }
    return x;
}
#endif

} // namespace

CHalftone::CHalftone() = default;
CHalftone::~CHalftone() = default;

// The members are filled by the assignment operator, so a new member needs copying only there.
CHalftone::CHalftone(const CHalftone& other) : CLineFilter(other) {
    *this = other;
}

CHalftone& CHalftone::operator=(const CHalftone& other) {
    if (this == &other)
        return *this;
    CLineFilter::operator=(other);
    m_nID = other.m_nID;
    m_nSide = other.m_nSide;
    std::memcpy(m_Thresholds, other.m_Thresholds, sizeof m_Thresholds);
    // The pattern row goes along too, so the copy continues at the same phase of the pattern.
    m_nRow = other.m_nRow;
    m_nBit = other.m_nBit;
    m_bGray = other.m_bGray;
    m_nSrcWidth = other.m_nSrcWidth;
    m_nSrcStride = other.m_nSrcStride;
    m_nDstWidth = other.m_nDstWidth;
    m_nDstStride = other.m_nDstStride;
    std::memcpy(m_Palette, other.m_Palette, sizeof m_Palette);
    // The stretched rows are not copied: the copy drops its own buffer and builds a new one at its
    // next Convert.
    m_pRowThresholds.reset();
    m_nRowWidth = -1;
    m_bRowsValid = false;
    return *this;
}

// --- name and pattern tables ------------------------------------------------

int16_t CHalftone::EnumPattern(char* names) {
    // The buffer must take the whole 120-byte array, not just the names; null only asks for the
    // count.
    if (names != nullptr)
        std::memcpy(names, PatternNames, sizeof PatternNames);
    return Count;
}

int16_t CHalftone::GetPatternID(const char* name) {
    return PackedNames::Find(CHalftone::PatternNames, Count, name);
}

int CHalftone::GetPatternName(int16_t id, char* name) {
    if (name == nullptr)
        return 0;
    // An id without a name, kUserID included, yields an empty string and 0, so the buffer is
    // terminated either way. The longest built-in name needs 13 bytes.
    if (id < 0 || id >= Count) {
        name[0] = 0;
        return 0;
    }
    std::strcpy(name, NameOf(id));
    return 1;
}

int CHalftone::LoadPattern(int16_t id, unsigned char* thresholds, int16_t& n) {
    // Success without touching thresholds or n: SetPattern(kUserID) thereby keeps the thresholds
    // already in the object and only changes the id.
    if (id == kUserID)
        return 1;
    // Both refusals come before any write, so a failed SetPattern leaves the former pattern and
    // its side intact.
    if (id < 0 || id > kUserID || thresholds == nullptr)
        return 0;
    const unsigned char* p = PatternOf(id);
    n = static_cast<int16_t>(p[0] | (p[1] << 8));
    std::memcpy(thresholds, p + 2, static_cast<size_t>(n) * n);
    return 1;
}

int CHalftone::LoadPattern(const char* name, unsigned char* thresholds, int16_t& n) {
    return LoadPattern(GetPatternID(name), thresholds, n);
}

// --- pattern of the object --------------------------------------------------

int CHalftone::SetPattern(int16_t id) {
    if (!LoadPattern(id, m_Thresholds, m_nSide))
        return 0;
    m_nID = id;
    // The side or the thresholds may have changed, so the stretched rows must be rebuilt before
    // the next line is compared.
    m_bRowsValid = false;
    return 1;
}

int CHalftone::SetPattern(const char* name) {
    return SetPattern(GetPatternID(name));
}

// Takes n * n thresholds row by row and copies them, so the caller's array is free afterwards. The
// current row is not reset; Convert brings it back into range if the new side is smaller.
int CHalftone::SetPattern(const unsigned char* thresholds, int16_t n) {
    if (thresholds == nullptr || n < 1 || n > kMaxSide)
        return 0;
    m_nSide = n;
    m_nID = kUserID;
    std::memcpy(m_Thresholds, thresholds, static_cast<size_t>(n) * n);
    m_bRowsValid = false;
    return 1;
}

int CHalftone::GetPatternName(char* name) const {
    return GetPatternName(m_nID, name);
}

int16_t CHalftone::GetPattern(unsigned char* thresholds) const {
    // With a null pointer the call only returns the side, from which the caller can size a buffer
    // of side * side bytes.
    if (thresholds != nullptr && m_nSide > 0)
        std::memcpy(thresholds, m_Thresholds, static_cast<size_t>(m_nSide) * m_nSide);
    return m_nSide;
}

// --- filter -----------------------------------------------------------------

int CHalftone::Reset(CDib* src, CDib* dst) {
    UnbindDibs();
    // A new image starts at the first pattern row; rows are counted from 1.
    m_nRow = 1;
    m_bRowsValid = false;
    if (!BindDibs(src, dst, true))
        return 0;
    const BITMAPINFOHEADER* hdr = src->GetInfoHeader();
    m_nBit = src->GetNBit();
    m_bGray = src->IsGray8() != 0;
    m_nSrcWidth = src->GetWidth();
    m_nSrcStride = src->GetLineByte();
    // Cleared first, so that entries beyond the source's color count read as zero instead of
    // colors left from an earlier image.
    std::memset(m_Palette, 0, sizeof m_Palette);
    if (const RGBQUAD* pal = src->GetRgbQuad())
        std::memcpy(m_Palette, pal, sizeof(RGBQUAD) * src->GetPalNColor());
    const uint16_t code = m_bGray ? 1 : 4;
    // Rounded down to whole output bytes, so the loops never have a partial byte to write: 1003
    // pixels become 1000 for gray and 1002 for color. The surplus pixels on the right are dropped.
    const int32_t width =
        m_nSrcWidth < 0 ? 0 : (m_bGray ? m_nSrcWidth / 8 * 8 : m_nSrcWidth / 2 * 2);
    m_nDstWidth = width;
    m_nDstStride = CDib::StrideOf(CDib::DataBytes(code, width));
    const int32_t height = src->GetHeight();
    if (!dst->NewPixelBmp(code, height, width, CDib::PpmToDpi(hdr->biXPelsPerMeter),
                          CDib::PpmToDpi(hdr->biYPelsPerMeter))) {
        UnbindDibs();
        return 0;
    }
    return 1;
}

int CHalftone::BuildRowThresholds() {
    const int32_t n = m_nSide;
    const int32_t w = m_nDstWidth;
    if (m_nRowWidth != w || !m_pRowThresholds) {
        // Sized for kMaxSide rows whatever the current side, so a change of pattern at the same
        // width reuses the buffer.
        m_pRowThresholds.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kMaxSide) * w + 1]);
        if (!m_pRowThresholds) {
            // m_bRowsValid is still false here, so the next Convert tries the allocation again.
            m_nRowWidth = -1;
            return 0;
        }
        m_nRowWidth = w;
    }
    // Walk each pattern row along the line: a pointer and a column counter
    // that wraps to the row start by comparison.
    for (int32_t r = 0; r < n; ++r) {
        // Each row is repeated to the full line width, which lets the converters compare two
        // parallel arrays without a modulo. With n = 5 and w = 12 the columns run 0 to 4, 0 to 4,
        // 0, 1.
        const unsigned char* start = m_Thresholds + r * n;
        const unsigned char* p = start;
        int32_t col = 0;
        uint8_t* out = m_pRowThresholds.get() + static_cast<size_t>(r) * w;
        for (int32_t x = 0; x < w; ++x) {
            out[x] = *p++;
            if (++col == n) {
                col = 0;
                p = start;
            }
        }
    }
    m_bRowsValid = true;
    return 1;
}

const uint8_t* CHalftone::RowThresholds() const {
    // Valid only after BuildRowThresholds. Row 3 at width 1000 starts at offset 2000, since m_nRow
    // counts from 1.
    return m_pRowThresholds.get() + static_cast<size_t>(m_nRow - 1) * m_nRowWidth;
}

void CHalftone::AdvanceRow() {
    m_nRow = m_nRow >= m_nSide ? 1 : m_nRow + 1;
}

// Returns the bytes of one output line, or 0 if nothing can be converted. Input lines are spaced
// by the source stride and output lines by the destination stride in the same buffer, so the
// results end up closed together at its front.
int32_t CHalftone::Convert(unsigned char* lines, int32_t nLines) {
    if (m_pSrcDib == nullptr)
        return 0;
    const bool handled = m_bGray || m_nBit == 4 || m_nBit == 8 || m_nBit == 24;
    // Without a pattern there is nothing to compare with.
    if (!handled || m_nSide < 1 || m_nSide > kMaxSide)
        return 0;
    // A call without lines only asks for the output stride; it neither builds the rows nor moves
    // the pattern.
    if (nLines <= 0 || lines == nullptr)
        return m_nDstStride;
    if (!m_bRowsValid && !BuildRowThresholds())
        return 0;
    // A pattern with a smaller side may have been set in mid-image: at row 7 with a new side of 5,
    // RowThresholds would point past the rows that were built.
    if (m_nRow > m_nSide)
        m_nRow = 1;
    // Tested before the bit count, because Reset prepared a 1-bit destination for gray while the
    // switch leads only to 4-bit output.
    if (m_bGray)
        return ConvertGray8(lines, nLines);
    switch (m_nBit) {
    case 4:
        return Convert4(lines, nLines);
    case 8:
        return Convert8(lines, nLines);
    default:
        return Convert24(lines, nLines);
    }
}

int32_t CHalftone::ConvertGray8(unsigned char* lines, int32_t nLines) {
    constexpr int32_t kChunk = 64;
    const int32_t w = m_nDstWidth;
    [[maybe_unused]] const kernels::Isa isa = kernels::BestIsa();
    for (int32_t i = 0; i < nLines; ++i) {
        const uint8_t* in = LineAt(lines, i, m_nSrcStride);
        uint8_t* out = LineAt(lines, i, m_nDstStride);
        const uint8_t* thr = RowThresholds();
        // Flags of a chunk are formed first, then gathered and stored: the
        // output byte x only ever overwrites input bytes before 8x.
        alignas(16) uint8_t flags[kChunk];
        int32_t x = 0;
#ifdef IMGTK_X86
        // The paths chain through x, each going on where the wider one stopped. At width 1000 with
        // AVX2, Dither32 does 992 pixels, Dither16 finds no full step, and the last loop does the
        // final 8.
        if (isa == kernels::Isa::kAvx2)
            x = Dither32(in, thr, out, w);
        if (isa != kernels::Isa::kPortable)
            x = Dither16(in, thr, out, x, w);
#endif
        for (; x + kChunk <= w; x += kChunk) {
            for (int32_t k = 0; k < kChunk; ++k)
                flags[k] = thr[x + k] < in[x + k];
            for (int32_t b = 0; b < kChunk / 8; ++b)
                out[x / 8 + b] = Gather8(flags + 8 * b);
        }
        // Ends exactly at w, which Reset made a multiple of 8. All eight flags are formed before
        // the store, as at x = 0 the output byte replaces the first input byte.
        for (; x < w; x += 8) {
            for (int32_t k = 0; k < 8; ++k)
                flags[k] = thr[x + k] < in[x + k];
            out[x / 8] = Gather8(flags);
        }
        AdvanceRow();
    }
    return m_nDstStride;
}

namespace {

uint8_t Nibble(uint8_t t, uint8_t blue, uint8_t green, uint8_t red) {
    // One threshold serves all three channels: blue gives bit 0, green bit 1, red bit 2, and bit 3
    // stays 0. With t = 100, blue 120, green 90 and red 200 the result is 5.
    return static_cast<uint8_t>((t < blue) | ((t < green) << 1) | ((t < red) << 2));
}

} // namespace

int32_t CHalftone::Convert24(unsigned char* lines, int32_t nLines) {
    const int32_t pairs = m_nDstWidth / 2;
    for (int32_t i = 0; i < nLines; ++i) {
        const uint8_t* in = LineAt(lines, i, m_nSrcStride);
        uint8_t* out = LineAt(lines, i, m_nDstStride);
        const uint8_t* thr = RowThresholds();
        for (int32_t x = 0; x < pairs; ++x) {
            // Two pixels take six input bytes, in the order blue, green, red, and give one output
            // byte. Both are read before out[x] is stored, which matters at x = 0 where the two
            // places coincide.
            const uint8_t* p = in + 6 * x;
            const uint8_t hi = Nibble(thr[2 * x], p[0], p[1], p[2]);
            const uint8_t lo = Nibble(thr[2 * x + 1], p[3], p[4], p[5]);
            out[x] = static_cast<uint8_t>(hi << 4 | lo);
        }
        AdvanceRow();
    }
    return m_nDstStride;
}

int32_t CHalftone::Convert8(unsigned char* lines, int32_t nLines) {
    const int32_t pairs = m_nDstWidth / 2;
    const RGBQUAD* pal = m_Palette;
    for (int32_t i = 0; i < nLines; ++i) {
        const uint8_t* in = LineAt(lines, i, m_nSrcStride);
        uint8_t* out = LineAt(lines, i, m_nDstStride);
        const uint8_t* thr = RowThresholds();
        for (int32_t x = 0; x < pairs; ++x) {
            // The indices go through the palette copied by Reset, so the thresholds meet real
            // colors and not index values. Both pixels are fetched before the store, since out[0]
            // overwrites in[0].
            const RGBQUAD a = pal[in[2 * x]];
            const RGBQUAD b = pal[in[2 * x + 1]];
            const uint8_t hi = Nibble(thr[2 * x], a.rgbBlue, a.rgbGreen, a.rgbRed);
            const uint8_t lo = Nibble(thr[2 * x + 1], b.rgbBlue, b.rgbGreen, b.rgbRed);
            out[x] = static_cast<uint8_t>(hi << 4 | lo);
        }
        AdvanceRow();
    }
    return m_nDstStride;
}

int32_t CHalftone::Convert4(unsigned char* lines, int32_t nLines) {
    const int32_t pairs = m_nDstWidth / 2;
    const RGBQUAD* pal = m_Palette;
    for (int32_t i = 0; i < nLines; ++i) {
        const uint8_t* in = LineAt(lines, i, m_nSrcStride);
        uint8_t* out = LineAt(lines, i, m_nDstStride);
        const uint8_t* thr = RowThresholds();
        for (int32_t x = 0; x < pairs; ++x) {
            // Input and output both hold two pixels a byte, so out[x] can replace the very byte
            // being read; both nibbles must be looked up first. The left pixel is the high nibble
            // on both sides.
            const RGBQUAD a = pal[in[x] >> 4];
            const RGBQUAD b = pal[in[x] & 0x0F];
            const uint8_t hi = Nibble(thr[2 * x], a.rgbBlue, a.rgbGreen, a.rgbRed);
            const uint8_t lo = Nibble(thr[2 * x + 1], b.rgbBlue, b.rgbGreen, b.rgbRed);
            out[x] = static_cast<uint8_t>(hi << 4 | lo);
        }
        // Stepped once a line, as in the other converters, so the next call goes on with the
        // following pattern row.
        AdvanceRow();
    }
    return m_nDstStride;
}

} // namespace imgtk
