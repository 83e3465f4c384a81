// CColorReduce: a line filter that reduces colour or palette lines to
// black and white by a threshold, to 8-bit gray, or to 4-bit or 8-bit
// palette lines by nearest-colour lookup.
//
// The gray rule (channel selector): 0 R if R = G = B, else
// integer(0.17697 R + 0.8124 G + 0.01063 B); 1 R; 2 G; 3 B; -2 R if
// R = G = B, else (R + G + B) / 3; any other selector 0.
//
// Modes: 0 4-bit palette to 1 bit, 1 colour to 1 bit, 2 colour to 8-bit
// gray, 3 colour to 4-bit palette, 4 colour to 8-bit palette. Output bits
// are 1 where threshold < gray. Output lines overwrite the input lines in
// the same buffer, first line first, at the destination stride.
//
// Sources: depth 4 for mode 0; depths 8, 16, 24 and 32 for the other modes
// (other depths have no whole-byte pixel to read and are refused by the
// Reset operations). Depth 16 pixels give B = v & 31, G = (v >> 5) & 31,
// R = v >> 10, used unscaled.
//
// Nearest colours (modes 3 and 4) use the platform palette's measure
// (squared RGB distance, lowest index on a tie). BuildIndexTable
// precomputes a 32 x 64 x 32 table of nearest indices for a 256-colour
// palette; ConvertIndexed reduces through that table instead of searching.
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace imgtk {

class CNearestColor;

// Cells of the index table: red and blue in 32 steps of 8, green in 64
// steps of 4; cell (i, j, k) lies at index (i << 11) | (j << 5) | k and
// holds the nearest entry to the colour (4 + 8i, 2 + 4j, 4 + 8k).
constexpr int kIndexTableSize = 32 * 64 * 32;
constexpr uint32_t IndexTableCell(uint32_t r, uint32_t g, uint32_t b) {
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

class SCANKIT_API CColorReduce : public CLineFilter {
public:
    enum Mode : int16_t {
        kGray4To1 = 0,
        kColorTo1 = 1,
        kColorToGray8 = 2,
        kColorToPal4 = 3,
        kColorToPal8 = 4,
    };

    CColorReduce();
    ~CColorReduce();
    CColorReduce(const CColorReduce& other);
    CColorReduce& operator=(const CColorReduce& other);

    // Mode 0 for a depth 4 source, else mode 1; the destination is 1-bit,
    // the width rounded down to a multiple of 8, with a black and white
    // table.
    int Reset4Gray1(CDib* src, CDib* dst, int16_t channel, int16_t threshold);
    // Mode 2; 8-bit destination of the same size with a gray ramp.
    int Reset4Gray8(CDib* src, CDib* dst, int16_t channel);
    // Mode 3; 4-bit destination (width rounded down to even) with the given
    // 16 colours (a gray ramp when null).
    int Reset4RGB4(CDib* src, CDib* dst, const RGBQUAD* palette);
    // Mode 4 with the given 256 colours; mode 2 (gray rule 0) when palette
    // is null.
    int Reset4RGB8(CDib* src, CDib* dst, const RGBQUAD* palette);

    // Runs the conversion of the mode; 1, or 0 for a mode outside 0 to 4,
    // no Reset, or a destination palette that gives no palette object.
    int Convert(uint8_t* lines, int32_t nLines);

    // Nearest-colour index table for 256 colours; 0 when palette is null or
    // the scratch palette cannot be made.
    int BuildIndexTable(const RGBQUAD* palette);
    const uint8_t* GetIndexTable() const { return m_pIndexTable.get(); }
    // Mode 4 through the index table (one lookup per pixel); 0 when the
    // mode is not 4 or no table was built.
    int ConvertIndexed(uint8_t* lines, int32_t nLines);

    int16_t GetMode() const { return m_nMode; }

    // The pixel colour: codes 4 and 8 read the colour-table entry that
    // pixel points at, 24 and 32 the pixel's bytes (blue, green, red), 16
    // the 16-bit value; other codes leave the outputs unchanged.
    static void GetRGB(const uint8_t* pixel, int16_t nBit, uint8_t* red, uint8_t* green,
                       uint8_t* blue);
    // The gray rule applied to GetRGB's colour (black for other codes).
    static uint8_t GetGray(const uint8_t* pixel, int16_t nBit, int16_t channel);

protected:
    int RGB4toGray1(uint8_t* lines, int32_t nLines);
    int RGBtoGray1(uint8_t* lines, int32_t nLines);
    int RGBtoGray8(uint8_t* lines, int32_t nLines);
    int RGBtoRGB4(uint8_t* lines, int32_t nLines);
    int RGBtoRGB8(uint8_t* lines, int32_t nLines);

    // One 256-byte table (gray) or three in one block; nonzero on success.
    int AllocBuffer(int gray);
    void FreeBuffer();

    std::unique_ptr<uint8_t[]> m_pTables;
    uint8_t* m_pRTable = nullptr;
    uint8_t* m_pGTable = nullptr;
    uint8_t* m_pBTable = nullptr;
    uint8_t* m_pGrayTable = nullptr;
    int16_t m_nMode = -1;
    int16_t m_nThreshold = 0;
    int16_t m_nChannel = 0;
    int32_t m_bSrcGray = 0;
    std::unique_ptr<uint8_t[]> m_pIndexTable;

private:
    bool AcceptsSource(const CDib* src, bool nibbles) const;
    // Gray value of each entry of the source colour table.
    void PaletteGrays(uint8_t* grays, int n) const;
    int ToPalette(uint8_t* lines, int32_t nLines, bool nibbles);
    void CopyFrom(const CColorReduce& other);

    std::unique_ptr<CNearestColor> m_pNearest;
};

} // namespace imgtk
