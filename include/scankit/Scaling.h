// CScaling: the line filter that changes the resolution of a stream of
// image lines, independently in each direction.
//
// Reduction keeps a subset of the source pixels or lines (horizontally it
// may average the dropped pixels away); enlargement spreads the source out
// and fills the gaps by linear interpolation. One CScalingTable per
// direction maps the positions; every per-pixel step is a table lookup.
//
// Line-filter protocol: Reset with the source and destination CDib (the
// destination header is built here), then Convert block after block in
// scan order. The vertical position (table index, line counter, the last
// source line of the previous block) carries from block to block, so any
// cut of an image into blocks yields the same lines as one block.
//
// Horizontal resampling handles depth codes 1, 8 and 24; for other codes
// the lines keep their bytes while the destination header has the new
// width. Vertical resampling works per byte for every depth code.
#pragma once

#include "scankit/Dib.h"
#include "scankit/LineFilter.h"
#include "scankit/ScalingTable.h"
#include "scankit/export.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace imgtk {

class SCANKIT_API CScaling : public CLineFilter {
public:
    // Target selection of Reset.
    static constexpr int16_t kReduceOnly = -1;
    static constexpr int16_t kExact = 0;
    static constexpr int16_t kEnlargeOnly = 1;

    CScaling();
    ~CScaling();
    // Copies are deep: a copy owns its tables and buffers and continues
    // from the same vertical position.
    CScaling(const CScaling& other);
    CScaling& operator=(const CScaling& other);

    // Starts a new image. mode -1 reduces only, 0 scales exactly to dpi,
    // 1 enlarges only; any other value m scales x to dpi and y to m.
    // Returns 0 when src has no header or a buffer cannot be allocated.
    int Reset(CDib* src, CDib* dst, int16_t dpi, int16_t mode, int average);

    // Converts nLines source lines. dstBuf null converts in place in srcBuf.
    // aligned nonzero: lines lie one stride apart; zero: packed at their
    // data byte widths (horizontal pass only; the vertical pass always uses
    // the source stride). Returns the number of output lines.
    int32_t Convert(uint8_t* dstBuf, uint8_t* srcBuf, int32_t nLines, int aligned);

    // Source lines that may be passed so that the output fits a buffer of
    // n destination lines.
    int32_t CalcSrcBNLine(int32_t nLines) const;
    // Largest block of source lines of a greedy cut into blocks of at most
    // n destination lines each.
    int32_t CalcMaxSrcBNLine(int32_t nLines) const;
    // Largest number of destination lines a block of m source lines yields.
    int32_t CalcMaxDesBNLine(int32_t nLines) const;
    // Horizontal entry[n - 1] + 1.
    int32_t GetDesNPoint(int16_t n) const;

    int IsReduce(int* horizontal, int* vertical) const;
    int IsInterpolate(int* horizontal, int* vertical) const;

protected:
    int AllocBuffer(long bytes);
    void FreeBuffer();

    int HReduce(unsigned char* dstBuf, unsigned char* srcBuf, long nLines, int aligned);
    int HInterpolate(unsigned char* dstBuf, unsigned char* srcBuf, long nLines, int aligned);
    long VReduce(unsigned char* dstBuf, unsigned char* srcBuf, long nLines);
    long VInterpolate(unsigned char* dstBuf, unsigned char* srcBuf, long nLines);

private:
    // Geometry of the current image, taken from the headers at Reset.
    struct Geometry {
        uint16_t nBit = 0;
        int32_t srcWidth = 0, srcHeight = 0, srcBytes = 0, srcStride = 0;
        int32_t dstWidth = 0, dstHeight = 0, dstBytes = 0, dstStride = 0;
    };

    void BuildHorizontalSteps();
    void BuildDeltaTables();
    int32_t DeltaTableFor(int32_t gap, int32_t back) const;
    void FillBetween(uint8_t* out, const uint8_t* upper, const uint8_t* lower, int32_t bytes,
                     int32_t gap, int32_t back) const;
    template <int kChannels> void ReduceLine(uint8_t* out, const uint8_t* in) const;
    void ReduceAnyLine(uint8_t* out, const uint8_t* in) const;
    long VHReduce(unsigned char* dstBuf, unsigned char* srcBuf, long nLines, int aligned);
    template <class Emit> long WalkVReduce(const uint8_t* srcBuf, long nLines, Emit&& emit);
    long VHInterpolate(unsigned char* dstBuf, unsigned char* srcBuf, long nLines);
    void InterpolateAnyLine(uint8_t* out, const uint8_t* in) const;
    template <int kChannels> void InterpolateLine(uint8_t* out, const uint8_t* in) const;

    std::unique_ptr<uint8_t[]> m_pLineBuf;  // last source line of the previous block
    std::unique_ptr<uint8_t[]> m_pWorkLine; // one output line being built
    long m_nLineBufBytes = 0;
    long m_nWorkBytes = 0;
    // Both directions enlarged: three copies of source lines and one
    // vertically filled line, so each output line is made in one pass.
    std::unique_ptr<uint8_t[]> m_pScratch;
    CScalingTable m_HTable;
    CScalingTable m_VTable;
    int m_bAverage = 0;
    int m_bHReduce = 0;
    int m_bHInterpolate = 0;
    int m_bVReduce = 0;
    int m_bVInterpolate = 0;
    int32_t m_nVIndex = 0;
    int32_t m_nVLine = 0;
    Geometry m_Geo;
    // Horizontal reduction: group length and exact reciprocal per
    // destination pixel (0: divide).
    std::vector<int32_t> m_HCount;
    std::vector<uint32_t> m_HRecip;
    // Pairs: every destination pixel j but the last takes the mean of
    // source pixels first + 2j and first + 2j + 1 (a 2:1 reduction with
    // averaging); -1 when the table has another shape.
    int32_t m_nPairFirst = -1;
    // Shape of the enlargement table, chosen at Reset: every gap 1 or 2
    // (each fill is a rounded mean of two neighbours), and among those the
    // 2 -> 3 pattern of an enlargement by 1.5.
    enum class HShape : int32_t { kAny, kGapsUpTo2, kThreeHalves };
    HShape m_HShape = HShape::kAny;
    // 1-bit enlargement: the source pixel each destination position takes
    // (the placed pixel at or left of it).
    std::vector<int32_t> m_HLeft;
    // Delta tables of the interpolation: for each gap g <= kMaxTabledGap
    // and each k = 1 ... g - 1, 511 deltas indexed by (other - base + 255).
    std::vector<int16_t> m_Deltas;
    std::vector<int32_t> m_DeltaIndex; // first table of gap g, -1: none
};

} // namespace imgtk
