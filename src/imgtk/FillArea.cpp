/*
 * Whitens dark margins in blocks of image lines, in place. Reset binds the image and stores the
 * settings; FillDarkEdge then picks a routine by the image's bit depth. Each routine walks every
 * line inward from both ends through ScanBothEnds, turning dark pixels white until enough bright
 * ones have been counted on that side. The gray and 24-bit routines also whiten pixels straight
 * above a dark one, but only within the block passed in.
 */
#include "scankit/FillArea.h"

#include <algorithm>
#include <cstddef>

namespace imgtk {

namespace {

// Lines a dark pixel on block line k whitens: its own and the ones before
// it in the block, never more than the block holds above it.
inline int32_t ReachOf(int16_t fillLines, int32_t k) {
    return fillLines <= 0 ? 0 : std::min<int32_t>(fillLines, k + 1);
}

// The two scans of one line, moving in step from both ends. `visit(x, count)`
// handles pixel x and updates that scan's bright count.
template <typename Visit> void ScanBothEnds(int32_t width, int16_t edgeRun, Visit visit) {
    int32_t leftCount = 0, rightCount = 0;
    for (int32_t s = 0; s < width; ++s) {
        // Both flags are taken before either visit, and a side that has reached edgeRun stays
        // stopped. Neither scan ends at the middle: on a fully dark line each one crosses the
        // whole width.
        const bool left = leftCount < edgeRun;
        const bool right = rightCount < edgeRun;
        if (!left && !right)
            break;
        if (left)
            visit(s, leftCount);
        if (right)
            visit(width - 1 - s, rightCount);
    }
}

} // namespace

int CFillArea::Reset(CDib* dib, int16_t edgeRun, int16_t fillLines, uint8_t threshold) {
    m_nEdgeRun = edgeRun;
    m_nFillLines = fillLines;
    m_byThreshold = threshold;
    if (!BindDibs(dib, nullptr)) {
        UnbindDibs();
        return 0;
    }
    return 1;
}

int CFillArea::FillDarkEdge(uint8_t* lines, int32_t nLines) {
    if (m_pSrcDib == nullptr || m_pSrcDib->GetInfoHeader() == nullptr)
        return 0;
    switch (m_pSrcDib->GetNBit()) {
    case 8:
        // The gray routine compares the stored byte itself with the threshold, which means nothing
        // for an index into a colour palette.
        if (!m_pSrcDib->IsGray8())
            return 0;
        return FillDarkEdgeGray8(lines, nLines);
    case 1:
        return FillDarkEdge1(lines, nLines);
    case 24:
        return FillDarkEdge24(lines, nLines);
    default:
        return 0;
    }
}

int CFillArea::FillDarkEdgeGray8(uint8_t* lines, int32_t nLines) {
    const int32_t width = m_pSrcDib->GetWidth();
    const int32_t stride = m_pSrcDib->GetLineByte();
    if (lines == nullptr || nLines <= 0 || width <= 0)
        return 1;
    const uint8_t threshold = m_byThreshold;
    for (int32_t k = 0; k < nLines; ++k) {
        uint8_t* line = LineAt(lines, k, stride);
        const int32_t reach = ReachOf(m_nFillLines, k);
        ScanBothEnds(width, m_nEdgeRun, [&](int32_t x, int32_t& count) {
            // Whitened pixels hold 0xFF, which is never below a uint8_t threshold, so the opposite
            // scan counts them as bright. A dark pixel leaves the count as it is here, so bright
            // pixels add up across dark gaps.
            if (line[x] < threshold) {
                uint8_t* p = line + x;
                for (int32_t r = 0; r < reach; ++r, p -= stride)
                    *p = 0xFF;
            } else {
                ++count;
            }
        });
    }
    return 1;
}

int CFillArea::FillDarkEdge24(uint8_t* lines, int32_t nLines) {
    const int32_t width = m_pSrcDib->GetWidth();
    const int32_t stride = m_pSrcDib->GetLineByte();
    if (lines == nullptr || nLines <= 0 || width <= 0)
        return 1;
    const uint8_t threshold = m_byThreshold;
    for (int32_t k = 0; k < nLines; ++k) {
        uint8_t* line = LineAt(lines, k, stride);
        const int32_t reach = ReachOf(m_nFillLines, k);
        ScanBothEnds(width, m_nEdgeRun, [&](int32_t x, int32_t& count) {
            uint8_t* px = line + static_cast<ptrdiff_t>(x) * 3;
            // One channel at or above the threshold makes the pixel bright: with threshold 100,
            // the bytes 90, 90, 120 count as bright. A dark pixel restarts the count, so only an
            // unbroken bright run ends the scan.
            if (px[0] < threshold && px[1] < threshold && px[2] < threshold) {
                for (int32_t r = 0; r < reach; ++r, px -= stride) {
                    px[0] = 0xFF;
                    px[1] = 0xFF;
                    px[2] = 0xFF;
                }
                count = 0;
            } else {
                ++count;
            }
        });
    }
    return 1;
}

int CFillArea::FillDarkEdge1(uint8_t* lines, int32_t nLines) {
    const int32_t width = m_pSrcDib->GetWidth();
    const int32_t stride = m_pSrcDib->GetLineByte();
    if (lines == nullptr || nLines <= 0 || width <= 0)
        return 1;
    for (int32_t k = 0; k < nLines; ++k) {
        uint8_t* line = LineAt(lines, k, stride);
        ScanBothEnds(width, m_nEdgeRun, [&](int32_t x, int32_t& count) {
            uint8_t& byte = line[x >> 3];
            // The leftmost pixel is the top bit: x = 10 gives byte 1 and mask 0x20. A clear bit is
            // dark; neither the threshold nor m_nFillLines plays a part here.
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
            if ((byte & mask) == 0) {
                byte = static_cast<uint8_t>(byte | mask);
                count = 0;
            } else {
                ++count;
            }
        });
    }
    return 1;
}

} // namespace imgtk
