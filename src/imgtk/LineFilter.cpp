/*
 * Computes how many lines fit a buffer and binds the images a filter works on.
 */
#include "scankit/LineFilter.h"

#include <algorithm>
#include <climits>

namespace imgtk {

int32_t CLineFilter::FitLines(int32_t bufLines, int32_t bufStride, int32_t lineStride) {
    if (bufLines <= 0 || bufStride <= 0)
        return 0;
    if (lineStride <= 0)
        return bufLines;
    // The 64-bit product cannot overflow: 10 lines of 100 bytes hold 25 lines of 40.
    const int64_t n = int64_t(bufLines) * bufStride / lineStride;
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

int CLineFilter::BindDibs(CDib* src, CDib* dst, bool needDst) {
    if (src == nullptr || src->GetInfoHeader() == nullptr || (needDst && dst == nullptr))
        return 0;
    m_pSrcDib = src;
    m_pDstDib = dst;
    return 1;
}

} // namespace imgtk
