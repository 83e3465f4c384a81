/*
 * Finds the outline of a scanned page against its background in 24-bit lines and derives a
 * bounding rectangle and a skew angle from it. Reset must come first: it binds the bitmap and
 * clears the extents. FindEdge then measures the left and right limits of each line and merges
 * them into m_Ext, remembering the lines on which the extremes occurred. GetRect and CalcSkewAngle
 * only read those extents, so their results are meaningful once a scan has found something.
 */
#include "scankit/SkewWand.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace imgtk {

namespace {

// 180 / 3.1415926: the degrees per radian the angle has always been given
// in; a "more exact" pi would shift every reported angle.
constexpr double kDegPerRad = 57.295780490442965;

// Y (in percent) at and below which CIE lightness is linear.
constexpr double kLinearLimit = 0.8856;

} // namespace

// CIE lightness, 0 to 100, of one pixel. Each byte is first cut down to a whole percentage, so
// nearby values can share a result: 128 becomes 50, and a pixel of three such bytes gives Y = 50
// and a lightness of about 76.
double CSkewWand::Lightness(uint8_t b0, uint8_t b1, uint8_t b2) {
    const int p0 = b0 * 100 / 255;
    const int p1 = b1 * 100 / 255;
    const int p2 = b2 * 100 / 255;
    const double Y = 0.2896 * p0 + 0.6058 * p1 + 0.1046 * p2;
    const double y = Y * 0.01;
    if (Y > kLinearLimit)
        return 116.0 * std::pow(y, 1.0 / 3.0) - 16.0;
    return 903.3 * y;
}

int CSkewWand::Reset(CDib* dib, int16_t startLine, int16_t runLength, int16_t threshold) {
    m_nRunLength = runLength;
    m_nThreshold = threshold;
    m_nFound = 0;
    m_Ext = Extents{};
    // Until a line is accepted, topLine doubles as the line where the scan starts.
    m_Ext.topLine = startLine;
    m_Ext.bottomLine = startLine;
    if (!BindDibs(dib, nullptr)) {
        UnbindDibs();
        return 0;
    }
    return 1;
}

int CSkewWand::FindEdge(const uint8_t* lines, int32_t nLines) {
    if (m_pSrcDib == nullptr || m_pSrcDib->GetInfoHeader() == nullptr)
        return 0;
    if (m_pSrcDib->GetNBit() != 24)
        return 0;
    return FindEdge24(lines, nLines);
}

int CSkewWand::FindEdge24(const uint8_t* lines, int32_t nLines) {
    bool lightness = false;
    if (m_nThreshold < 0) {
        // The magnitude becomes the lightness limit for good; -32768 has
        // none in 16 bits, but any limit above 100 behaves the same.
        m_nThreshold = static_cast<int16_t>(std::min(-int32_t(m_nThreshold), 32767));
        m_nRunLength = 3;
        lightness = true;
    }
    const int32_t width = m_pSrcDib->GetWidth();
    const int32_t stride = m_pSrcDib->GetLineByte();
    if (lines == nullptr || width <= 0)
        return 1;
    const int32_t threshold = m_nThreshold;
    const int32_t runLength = m_nRunLength;

    // A hit is a background pixel: lighter than the limit in lightness mode, otherwise one with
    // all three bytes below the threshold.
    auto isHit = [&](const uint8_t* px) {
        if (lightness)
            return Lightness(px[0], px[1], px[2]) > threshold;
        return px[0] < threshold && px[1] < threshold && px[2] < threshold;
    };

    const int32_t first = std::max<int32_t>(m_Ext.topLine, 0);
    for (int32_t i = first; i < nLines; ++i) {
        const uint8_t* line = LineAt(lines, i, stride);
        int32_t f = 0, h = width;
        int32_t leftCount = 0, rightCount = 0;
        // Both ends are searched in one pass, and each side stops after runLength consecutive
        // pixels that are not background. A hit restarts the count and moves the limit just past
        // itself, so specks shorter than the run are ignored. With runLength 3, hits at 0, 1 and 3
        // and none after, f ends as 4.
        for (int32_t s = 0; s < width; ++s) {
            const bool left = leftCount < runLength;
            const bool right = rightCount < runLength;
            if (!left && !right)
                break;
            if (left) {
                if (isHit(line + static_cast<ptrdiff_t>(s) * 3)) {
                    f = s + 1;
                    leftCount = 0;
                } else {
                    ++leftCount;
                }
            }
            if (right) {
                const int32_t x = width - 1 - s;
                if (isHit(line + static_cast<ptrdiff_t>(x) * 3)) {
                    h = x - 1;
                    rightCount = 0;
                } else {
                    ++rightCount;
                }
            }
        }
        // Lines whose span is no wider than the run do not count. A line of nothing but hits ends
        // with f = width and h = -1, so its span is negative.
        if (h - f + 1 <= runLength)
            continue;

        Extents& e = m_Ext;
        // The first accepted line seeds every extent, so the comparisons below have real values to
        // work against.
        if (!m_nFound) {
            e.leftEdge = e.topLineLeft = e.bottomLineLeft = f;
            e.rightEdge = e.topLineRight = e.bottomLineRight = h;
            e.topLine = e.leftEdgeFirstLine = e.leftEdgeLastLine = i;
            e.rightEdgeFirstLine = e.rightEdgeLastLine = i;
            e.bottomLine = i + 1;
            m_nFound = 1;
            continue;
        }
        // A new minimum restarts the range of lines touching the left edge; an equal value only
        // extends it. CalcSkewAngle needs both ends of that range, one for the top corner and one
        // for the bottom.
        if (f < e.leftEdge) {
            e.leftEdge = f;
            e.leftEdgeFirstLine = e.leftEdgeLastLine = i;
        } else if (f == e.leftEdge) {
            e.leftEdgeLastLine = i;
        }
        e.bottomLineLeft = f;
        if (h > e.rightEdge) {
            e.rightEdge = h;
            e.rightEdgeFirstLine = e.rightEdgeLastLine = i;
            e.bottomLine = i + 1;
        } else if (h == e.rightEdge) {
            e.rightEdgeLastLine = i;
            e.bottomLine = i + 1;
        } else {
            e.bottomLine = i;
        }
        e.bottomLineRight = h;
    }
    return 1;
}

void CSkewWand::GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                        int16_t margin) const {
    const int32_t width = m_pSrcDib ? m_pSrcDib->GetWidth() : 0;
    const int32_t height = m_pSrcDib ? m_pSrcDib->GetHeight() : 0;
    const Extents& e = m_Ext;

    int32_t l = e.leftEdge;
    if (l <= 0)
        l = 0;
    int32_t t = e.topLine;
    // The margin widens only top and bottom, and only where the outline's end line spans more than
    // one pixel. The clamp follows it: topLine 2 with margin 4 gives -2 and is returned as 0.
    if (margin != 0 && e.topLineRight - e.topLineLeft > 1)
        t = e.topLine - margin;
    if (t <= 0)
        t = 0;
    int32_t r = e.rightEdge;
    if (r >= width)
        r = width;
    int32_t b = e.bottomLine;
    if (margin != 0 && e.bottomLineRight - e.bottomLineLeft > 1)
        b = e.bottomLine + margin;
    if (b >= height)
        b = height;

    if (left)
        *left = l;
    if (top)
        *top = t;
    if (right)
        *right = r;
    if (bottom)
        *bottom = b;
}

// Treats the outline as a tilted rectangle and measures the slope, in lines over pixels, from each
// end line to the extreme on either side. If the top line starts at column 100 and the left edge,
// column 0, is first reached 10 lines lower, a1 is atan2(10, 100), about 5.7 degrees; if it is the
// flattest, the result is about -5.7. A corner with no offset either way gives 0.
double CSkewWand::CalcSkewAngle() const {
    const Extents& e = m_Ext;
    const double a1 =
        std::atan2(double(e.leftEdgeFirstLine - e.topLine), double(e.topLineLeft - e.leftEdge));
    const double a2 =
        std::atan2(double(e.rightEdgeFirstLine - e.topLine), double(e.rightEdge - e.topLineRight));
    const double a3 = std::atan2(double(e.bottomLine - e.leftEdgeLastLine),
                                 double(e.bottomLineLeft - e.leftEdge));
    const double a4 = std::atan2(double(e.bottomLine - e.rightEdgeLastLine),
                                 double(e.rightEdge - e.bottomLineRight));
    // The flattest edge; ties go to the later one in the order a1 ... a4.
    double chosen;
    if (std::min({a1, a2, a3}) >= a4)
        chosen = a4;
    else if (std::min(a1, a2) >= a3)
        chosen = a3;
    else if (a1 >= a2)
        chosen = a2;
    else
        chosen = a1;
    // Zero is returned as such below, since negating it would give -0.0.
    const double degrees = chosen * kDegPerRad;
    // The top-left and bottom-right edges run the other way round.
    if (chosen == a1 || chosen == a4)
        return degrees == 0.0 ? 0.0 : -degrees;
    return degrees;
}

} // namespace imgtk
