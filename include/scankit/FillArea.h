// CFillArea: whitens the dark margins around a light document, line by line.
//
// From both ends of every line a scan turns dark pixels white until it has
// met enough bright pixels, and a dark pixel is whitened also in the lines
// just before it in the same block (same column), so a margin that narrows
// from one line to the next is still cleared. Lines of earlier blocks are
// never touched: the first lines of each block have a shorter reach.
//
//   format     dark pixel                   on a dark pixel           bright
//   gray 8     byte < threshold             255 through the reach     count+1
//   24-bit     all three bytes < threshold  255 through the reach;    count+1
//                                           count = 0
//   1-bit      bit 0 (threshold unused)     bit set, own line only;   count+1
//                                           count = 0
//
// A scan drops out once its bright count has reached edgeRun. In gray
// lines the count is cumulative (dark pixels do not reset it); in 24-bit
// and 1-bit lines it counts consecutive bright pixels. Both scans move in
// step and each crosses at most the whole line.
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>

namespace imgtk {

class SCANKIT_API CFillArea : public CLineFilter {
public:
    CFillArea() = default;
    CFillArea(const CFillArea&) = default;
    CFillArea& operator=(const CFillArea&) = default;
    ~CFillArea() = default;

    // Records the line format (borrowed) and the three settings. 0 when
    // dib is null or has no header: there is nothing to fill against.
    int Reset(CDib* dib, int16_t edgeRun, int16_t fillLines, uint8_t threshold);
    // Gray 8-bit, 1-bit and 24-bit lines; returns 1. An 8-bit image with a
    // colour palette, any other depth, or no Reset gives 0 and leaves the
    // lines unchanged.
    int FillDarkEdge(uint8_t* lines, int32_t nLines);

    uint8_t GetThreshold() const { return m_byThreshold; }
    int16_t GetEdgeRun() const { return m_nEdgeRun; }
    int16_t GetFillLines() const { return m_nFillLines; }

protected:
    int FillDarkEdgeGray8(uint8_t* lines, int32_t nLines);
    int FillDarkEdge24(uint8_t* lines, int32_t nLines);
    int FillDarkEdge1(uint8_t* lines, int32_t nLines);

private:
    uint8_t m_byThreshold = 0;
    int16_t m_nEdgeRun = 0;
    int16_t m_nFillLines = 0;
};

} // namespace imgtk
