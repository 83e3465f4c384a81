// CHalftone: ordered dithering of continuous-tone lines.
//
// Each pixel is compared with a threshold from a small square pattern tiled
// over the image: line y and pixel x of the image (counted from Reset) use
// threshold[y mod n][x mod n]; a channel value v turns its bit on when
// threshold < v. Gray 8-bit images become 1-bit images (the width rounded
// down to a multiple of 8); 24-bit images and 4- and 8-bit palette images
// become 4-bit images whose nibbles carry one bit per channel (bit 0 blue,
// bit 1 green, bit 2 red), the width rounded down to even.
//
// Twelve named patterns and one user pattern (ID 12). The pattern row is
// the only state carried from block to block, so any cut of an image into
// blocks gives the same output as one block.
#pragma once

#include "scankit/Dib.h"
#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace imgtk {

class SCANKIT_API CHalftone : public CLineFilter {
public:
    static const short Count;
    // The twelve names, each ended by a zero byte, an empty name, zeros to
    // 120 bytes.
    static const char PatternNames[120];
    // The patterns one after the other: 16-bit little-endian side n, then
    // n x n thresholds row by row.
    static const unsigned char Patterns[];
    static constexpr int16_t kMaxSide = 8;

    CHalftone();
    ~CHalftone();
    // Copies own their state; a copy needs Reset before use.
    CHalftone(const CHalftone& other);
    CHalftone& operator=(const CHalftone& other);

    // Copies the 120-byte name list if names is not null; returns 12.
    static int16_t EnumPattern(char* names);
    // ID of the named pattern, ignoring letter case; -1 if none matches.
    static int16_t GetPatternID(const char* name);
    // Copies the name of pattern id; an id without a name stores an empty
    // string and returns 0. name must hold 16 bytes.
    static int GetPatternName(int16_t id, char* name);
    // Named ids: sets n and copies n x n thresholds; id 12: returns 1 and
    // loads nothing; other ids: 0.
    static int LoadPattern(int16_t id, unsigned char* thresholds, int16_t& n);
    static int LoadPattern(const char* name, unsigned char* thresholds, int16_t& n);
    static int16_t GetUserdefID() { return 12; }

    int SetPattern(int16_t id);
    int SetPattern(const char* name);
    // User pattern: side n (1 to 8) and n x n thresholds. Returns 0 and
    // keeps the current pattern for a null pointer or a side outside 1..8.
    int SetPattern(const unsigned char* thresholds, int16_t n);
    int16_t GetPatternID() const { return m_nID; }
    int GetPatternName(char* name) const;
    // Copies n x n thresholds if the pointer is not null; returns n.
    int16_t GetPattern(unsigned char* thresholds) const;

    // Builds the destination header; returns 1 (0 for a missing header or
    // a destination header that cannot be built).
    int Reset(CDib* src, CDib* dst);
    // Returns the destination stride, or 0 (lines untouched) for a source
    // format the filter does not handle or when no pattern is set.
    int32_t Convert(unsigned char* lines, int32_t nLines);

protected:
    int32_t ConvertGray8(unsigned char* lines, int32_t nLines);
    int32_t Convert4(unsigned char* lines, int32_t nLines);
    int32_t Convert8(unsigned char* lines, int32_t nLines);
    int32_t Convert24(unsigned char* lines, int32_t nLines);

private:
    // Thresholds of each pattern row laid out along a whole line, built by
    // walking the pattern; the per-pixel loops then only compare.
    int BuildRowThresholds();
    const uint8_t* RowThresholds() const;
    void AdvanceRow();

    int16_t m_nID = 0;
    int16_t m_nSide = 0;
    unsigned char m_Thresholds[64] = {};
    int32_t m_nRow = 1; // pattern row of the next line, 1 ... side
    // Format of the lines, taken at Reset.
    uint16_t m_nBit = 0;
    bool m_bGray = false;
    int32_t m_nSrcWidth = 0;
    int32_t m_nSrcStride = 0;
    int32_t m_nDstWidth = 0;
    int32_t m_nDstStride = 0;
    RGBQUAD m_Palette[256] = {};
    std::unique_ptr<uint8_t[]> m_pRowThresholds;
    int32_t m_nRowWidth = -1; // width the row thresholds were built for
    bool m_bRowsValid = false;
};

} // namespace imgtk
