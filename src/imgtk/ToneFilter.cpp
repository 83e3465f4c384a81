/*
 * Maps image bytes in place through a lookup table with one entry per byte value. The table starts
 * as the identity and can be replaced, composed with another or read from a file. Reset binds the
 * bitmap whose depth and line layout Convert relies on; Convert then picks the gray or colour
 * path. Whole-line mapping goes through MapLines, which chooses between a pair table for large
 * blocks and a plain byte loop, while single channels are mapped with a stride.
 */
#include "scankit/ToneFilter.h"

#include "imgtk/PairLut.h"
#include "imgtk/PixelKernels.h"
#include "platform/File.h"

#include <cstring>
#include <new>

namespace imgtk {

CToneFilter::CToneFilter() {
    CalcDefault(m_Table);
}

CToneFilter::~CToneFilter() = default;

// The pair table is not copied; the new object creates its own when a block is large enough.
CToneFilter::CToneFilter(const CToneFilter& other)
    : CLineFilter(other), m_nChannel(other.m_nChannel) {
    std::memcpy(m_Table, other.m_Table, kToneTableSize);
}

CToneFilter& CToneFilter::operator=(const CToneFilter& other) {
    if (this != &other) {
        CLineFilter::operator=(other);
        m_nChannel = other.m_nChannel;
        std::memcpy(m_Table, other.m_Table, kToneTableSize);
    }
    return *this;
}

void CToneFilter::MapLines(uint8_t* lines, int32_t nLines, int32_t stride, size_t bytes) {
    // A negative line count becomes 0 here; converted to size_t it would turn into a huge total.
    const size_t total = bytes * size_t(nLines > 0 ? nLines : 0);
    if (total >= CPairLut::kWorthBytes) {
        if (!m_pPairLut)
            m_pPairLut.reset(new (std::nothrow) CPairLut);
        // Prepare is handed the current table for every large block because SetTable, Append and
        // Read change m_Table without touching m_pPairLut. If the allocation or Prepare fails, the
        // byte loop below does the work.
        if (m_pPairLut && m_pPairLut->Prepare(m_Table)) {
            // Lines without padding form one run.
            if (size_t(stride) == bytes) {
                // A line using 303 of 304 bytes takes the other branch, which leaves the padding
                // byte alone.
                m_pPairLut->Apply(lines, total);
            } else {
                for (int32_t l = 0; l < nLines; ++l)
                    m_pPairLut->Apply(LineAt(lines, l, stride), bytes);
            }
            return;
        }
    }
    for (int32_t l = 0; l < nLines; ++l)
        kernels::ApplyLut(m_Table, LineAt(lines, l, stride), bytes);
}

void CToneFilter::SetTable(const uint8_t* table) {
    if (table != nullptr)
        std::memcpy(m_Table, table, kToneTableSize);
}

void CToneFilter::GetTable(uint8_t* table) const {
    if (table != nullptr)
        std::memcpy(table, m_Table, kToneTableSize);
}

void CToneFilter::CalcDefault(uint8_t* table) {
    for (int i = 0; i < kToneTableSize; ++i)
        table[i] = static_cast<uint8_t>(i);
}

// Reverses the order of the entries, so the input is inverted and not the output: a threshold
// table for level 200 then gives 255 for inputs 0 to 55.
void CToneFilter::CalcInvert(uint8_t* table) {
    for (int i = 0; i < kToneTableSize / 2; ++i) {
        const uint8_t t = table[i];
        table[i] = table[255 - i];
        table[255 - i] = t;
    }
}

void CToneFilter::CalcThreshold(uint8_t* table, uint8_t level) {
    for (int i = 0; i < kToneTableSize; ++i)
        table[i] = i >= level ? 255 : 0;
}

void CToneFilter::Append(const uint8_t* next) {
    if (next == nullptr)
        return;
    // The present table acts first, then next: if 10 maps to 20 and next maps 20 to 35, 10 now
    // maps to 35. next must not be m_Table itself, whose earlier entries are already replaced.
    for (int i = 0; i < kToneTableSize; ++i)
        m_Table[i] = next[m_Table[i]];
}

uint32_t CToneFilter::Read(platform::File& file) {
    uint8_t buf[kToneTableSize];
    size_t got = 0;
    // A file may deliver its bytes in several reads; stop at the end.
    while (got < sizeof buf) {
        const size_t n = file.Read(buf + got, sizeof buf - got);
        if (n == 0)
            break;
        got += n;
    }
    // A short read leaves the old table whole; the caller can tell from the returned byte count.
    if (got == sizeof buf)
        std::memcpy(m_Table, buf, sizeof buf);
    return static_cast<uint32_t>(got);
}

void CToneFilter::Write(platform::File& file) const {
    file.Write(m_Table, kToneTableSize);
}

int CToneFilter::IsDefault() {
    for (int i = 0; i < kToneTableSize; ++i)
        if (m_Table[i] != i)
            return 0;
    return 1;
}

int CToneFilter::Reset(CDib* dib) {
    if (dib == nullptr || dib->GetInfoHeader() == nullptr)
        return 0;
    const uint16_t nBit = dib->GetNBit();
    if ((nBit == 1 || nBit == 4 || nBit == 8) && !dib->IsGray8())
        return 0;
    return BindDibs(dib, nullptr);
}

int CToneFilter::Convert(uint8_t* lines, int32_t nLines) {
    // Channel -1 and an identity table succeed without touching the lines, even when no bitmap is
    // bound.
    if (m_nChannel == -1 || IsDefault())
        return 1;
    if (m_pSrcDib == nullptr)
        return 0;
    switch (m_pSrcDib->GetNBit()) {
    case 8:
        return ConvertGray8(lines, nLines);
    case 24:
        return Convert24(lines, nLines);
    case 32:
        return Convert32(lines, nLines);
    default:
        return 0;
    }
}

// Gray lines have no channels, so m_nChannel plays no part here.
int CToneFilter::ConvertGray8(uint8_t* lines, int32_t nLines) {
    const int32_t stride = m_pSrcDib->GetLineByte();
    const size_t bytes = size_t(m_pSrcDib->GetWByte());
    if (lines == nullptr)
        return 1;
    MapLines(lines, nLines, stride, bytes);
    return 1;
}

int CToneFilter::ConvertPixels(uint8_t* lines, int32_t nLines, int bpp) {
    if (m_nChannel < -1 || m_nChannel > 3)
        return 0;
    if (lines == nullptr)
        return 1;
    const int32_t stride = m_pSrcDib->GetLineByte();
    const size_t width = size_t(m_pSrcDib->GetWidth() > 0 ? m_pSrcDib->GetWidth() : 0);
    // Channel 0 maps every byte of the pixel, including the fourth one at 32 bits.
    if (m_nChannel == 0) {
        MapLines(lines, nLines, stride, width * size_t(bpp));
        return 1;
    }
    // Channels 1, 2 and 3 become byte offsets 2, 1 and 0, which is red, green and blue in the
    // blue-first order of a DIB. The fourth byte of a 32-bit pixel is not reached.
    for (int32_t l = 0; l < nLines; ++l)
        kernels::ApplyLutStrided(m_Table, LineAt(lines, l, stride), width, size_t(bpp),
                                 size_t(3 - m_nChannel));
    return 1;
}

int CToneFilter::Convert24(uint8_t* lines, int32_t nLines) {
    return ConvertPixels(lines, nLines, 3);
}

int CToneFilter::Convert32(uint8_t* lines, int32_t nLines) {
    return ConvertPixels(lines, nLines, 4);
}

} // namespace imgtk
