// The line-filter protocol shared by every toolkit filter.
//
// 1. Configure: the filter's Reset takes the CDib that describes the
//    incoming lines. Only its header is consulted (width, height, depth,
//    resolution, colour table); its pixel buffer is never touched. A filter
//    whose output format differs also takes a destination CDib and builds
//    its header with NewBmp (no pixel buffer). Reset clears the running
//    state and returns nonzero for success, 0 for failure.
// 2. Run: the conversion (Convert, or the filter's named equivalent) takes
//    a pointer to the first line of a block and the number of lines in it.
//    Blocks of one image arrive in scan order; the filter keeps its position
//    from block to block. Lines lie one stride of their format apart; the
//    output overwrites the input from the first line, with the stride of
//    the output format.
// 3. Size: the caller owns the buffer. A filter whose output is larger than
//    its input offers CalcSrcBNLine(n): how many input lines may be passed
//    at once so that the output fits a buffer of n lines of the larger
//    format.
//
// The CDib objects given to Reset stay owned by the caller and must outlive
// the filter's use of them: the filter keeps pointers to them.
//
// CLineFilter holds those two borrowed descriptors and a few helpers; it
// has no virtual operations (each filter names its own Reset and Convert).
#pragma once

#include "scankit/Dib.h"
#include "scankit/export.h"

#include <cstddef>
#include <cstdint>

namespace imgtk {

class SCANKIT_API CLineFilter {
public:
    // The descriptors recorded by the last successful Reset (borrowed).
    CDib* GetSrcDib() const { return m_pSrcDib; }
    CDib* GetDstDib() const { return m_pDstDib; }

    // Start of line `line` of a block whose lines are `stride` bytes apart.
    static uint8_t* LineAt(uint8_t* block, int32_t line, int32_t stride) {
        return block + static_cast<ptrdiff_t>(line) * stride;
    }
    static const uint8_t* LineAt(const uint8_t* block, int32_t line, int32_t stride) {
        return block + static_cast<ptrdiff_t>(line) * stride;
    }
    // Lines of `lineStride` bytes that fit in `bufLines` lines of
    // `bufStride` bytes (64-bit arithmetic, clamped to the 32-bit range).
    static int32_t FitLines(int32_t bufLines, int32_t bufStride, int32_t lineStride);

protected:
    CLineFilter() = default;
    ~CLineFilter() = default;
    CLineFilter(const CLineFilter&) = default;
    CLineFilter& operator=(const CLineFilter&) = default;

    // Records the descriptors of a Reset. Fails (0, nothing recorded) when
    // src is null or has no header, or when needDst is set and dst is null.
    int BindDibs(CDib* src, CDib* dst, bool needDst = false);
    void UnbindDibs() {
        m_pSrcDib = nullptr;
        m_pDstDib = nullptr;
    }

    CDib* m_pSrcDib = nullptr;
    CDib* m_pDstDib = nullptr;
};

} // namespace imgtk
