// CRotate: small-angle rotation of 24-bit lines as a line filter, and the
// static flips (vertical, horizontal per depth, red/blue exchange).
//
// Rotation maps every output pixel back into the source (nearest pixel):
// output pixel i of output line j takes the source pixel at
// column c0 + i cos - j sin and row r0 + i sin + j cos, white where that
// falls outside the source. (c0, r0) puts the centre of the source on the
// centre of the canvas, and the canvas holds the rotated image's extent,
// so no source pixel falls off it. The coordinates are accumulated in
// doubles, pixel by pixel and line by line, exactly as for one call on the
// whole image, so a stream of blocks gives the same image as one whole
// block.
//
// Streaming: each Rotate call takes the next block of source lines (top
// first) and writes the output lines whose source lines are now all in to
// the start of the same buffer, which must hold CalcSrcBNLine(nLines)
// destination lines (and the nLines source lines). Output lines that still
// need source lines of a later block are held back; one final call with 0
// lines delivers all of them (CalcSrcBNLine(0) of them, asked before that
// call). The filter keeps only the source lines it still needs, so its
// memory is bounded by the block size plus the lines one output line
// spans, not by the image. A block is copied in only as far as the lines
// delivered so far need it (the rows they read and the rows their output
// overwrites), so even a whole image in one call keeps only that span
// plus the rows the wider output lines run ahead of the input.
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>

namespace imgtk {

// Largest rotation Reset accepts, in degrees either way.
constexpr double kMaxRotateAngle = 60.0;

class SCANKIT_API CRotate : public CLineFilter {
public:
    CRotate() = default;
    ~CRotate();
    CRotate(const CRotate& other);
    CRotate& operator=(const CRotate& other);

    // Builds dst's header (the rotated size) and clears the running state.
    // 0 for an angle beyond +-60 degrees (or not a number), a source depth
    // outside the depth table, a nonzero rotation of a depth other than 24,
    // or a failed allocation.
    int Reset(CDib* src, CDib* dst, double angle);
    // Returns the number of output lines now at the start of the buffer.
    // Without rotation the lines stay unchanged and nLines is returned.
    int32_t Rotate(uint8_t* lines, int32_t nLines);
    // Output lines a call with nLines source lines may produce, wherever
    // in the image the block starts: the size, in destination lines, its
    // buffer needs. For 0 lines: the lines the final call delivers now. 0
    // without rotation.
    int32_t CalcSrcBNLine(int32_t nLines) const;
    // Source column and row that output pixel 0 of output line 0 maps to.
    void GetStartPoint(double* col, double* row) const {
        *col = m_dStartCol;
        *row = m_dStartRow;
    }

    double GetAngle() const { return m_dAngle; }
    int32_t GetMargin() const { return m_nMargin; }
    // Source lines the filter has room for now: its memory in use.
    int32_t GetStoreLines() const { return m_nStoreCap; }
    // Off: every output line through the portable per-pixel loop, the path
    // the vector one (on by default where the processor has it) is
    // compared with. Both give the same bytes.
    void UseFastPath(bool on) { m_bUseFast = on; }

    // Exchanges bytes 0 and 2 of each 3-byte pixel.
    static int RBFlip(uint8_t* lines, int32_t nLines, int32_t stride, int32_t nPixels);
    // Reverses the order of the lines.
    static int VFlip(uint8_t* lines, int32_t nLines, int32_t stride);
    // Mirrors each line (lineBytes data bytes) for depth codes 1, 4, 8, 16,
    // 24, 32; other codes change nothing. 1- and 4-bit lines are mirrored
    // with the spare bits of their last byte.
    static int HFlip(uint8_t* lines, uint16_t nBit, int32_t nLines, int32_t stride,
                     int32_t lineBytes);
    // The image turned half way round: HFlip, then VFlip (24-bit lines in
    // one pass over the image).
    static int Rotate180(uint8_t* lines, uint16_t nBit, int32_t nLines, int32_t stride,
                         int32_t lineBytes);

protected:
    static int HFlip1(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes);
    static int HFlip4(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes);
    static int HFlip8(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes);
    static int HFlip16(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes);
    static int HFlip24(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes);
    static int HFlip32(uint8_t* lines, int32_t nLines, int32_t stride, int32_t lineBytes);

    // The source-line store: room for margin + 2 lines to begin with.
    int AllocBuffer(int32_t margin);
    void FreeBuffer();
    int32_t RotateAny(uint8_t* lines, int32_t nLines);
    int32_t RotateAny24(uint8_t* lines, int32_t nLines);

private:
    int GrowStore(int32_t lines);
    void AppendRows(const uint8_t* rows, int32_t n);
    void DropRowsBelow(int32_t row);
    void NeededRows(int32_t* lo, int32_t* hi) const;
    void NeededRowsAt(double row, int32_t* lo, int32_t* hi) const;
    int BuildReadyCounts();
    void RefreshRowPtr();
    int32_t Deliver(uint8_t* lines, int32_t take, bool flush, bool run, int32_t* peak);

    double m_dAngle = 0.0;
    double m_dCos = 1.0;
    double m_dSin = 0.0;
    int32_t m_nOutLines = 0; // output lines produced so far
    int32_t m_nMargin = 0;
    // Running source coordinates of the next output line.
    double m_dLineCol = 0.0;
    double m_dLineRow = 0.0;
    double m_dStartCol = 0.0;
    double m_dStartRow = 0.0;

    int32_t m_nSrcWidth = 0;
    int32_t m_nSrcHeight = 0;
    int32_t m_nSrcStride = 0;
    int32_t m_nDstWidth = 0;
    int32_t m_nDstHeight = 0;
    int32_t m_nDstStride = 0;
    int32_t m_nRowsIn = 0; // source lines received so far
    bool m_bUseFast = true;

    // Ring of the source lines still needed: m_nStoreCount lines starting
    // with image line m_nStoreFirst at slot m_nStoreHead.
    std::unique_ptr<uint8_t[]> m_pStore;
    std::unique_ptr<const uint8_t*[]> m_pRowPtr;
    int32_t m_nStoreCap = 0;
    int32_t m_nStoreHead = 0;
    int32_t m_nStoreCount = 0;
    int32_t m_nStoreFirst = 0;
    // m_pReady[t]: output lines that are complete once t source lines are
    // in (t = 0 ... H). The last CalcSrcBNLine answer is kept.
    std::unique_ptr<int32_t[]> m_pReady;
    mutable int32_t m_nCalcLines = -1;
    mutable int32_t m_nCalcResult = 0;
};

} // namespace imgtk
