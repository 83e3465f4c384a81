// CSkewWand: where a light document lies in a colour image and how far it
// is turned.
//
// Line by line it finds the span between the dark margins: a scan from each
// end stops after runLength consecutive pixels that are not margin ("hits").
// The left end f is the pixel after the last hit of the left scan (0 without
// one); the right end h the pixel before the last hit of the right scan
// (width without one). A line qualifies when h - f + 1 > runLength. From
// the qualifying lines it keeps the extreme points (leftmost and rightmost
// ends, first and last lines), which give the bounding rectangle and the
// angle of the flattest of the four edges between them.
//
// Two tests for a hit: with threshold >= 0 a pixel whose three bytes are all
// below it (darkness); with a negative threshold a pixel whose CIE 1976
// lightness exceeds its magnitude (lightness), with runLength forced to 3.
//
// The whole image is passed to one FindEdge call per Reset: the object keeps
// no line offset from block to block. Line numbers count from the first line
// passed, columns from 0.
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>

namespace imgtk {

class SCANKIT_API CSkewWand : public CLineFilter {
public:
    // The extreme points found, in pixels and line numbers.
    struct Extents {
        int32_t leftEdge = 0;          // smallest left end
        int32_t leftEdgeFirstLine = 0; // line where leftEdge took its value
        int32_t leftEdgeLastLine = 0;  // last line whose left end equalled it
        int32_t topLine = 0;           // first qualifying line
        int32_t topLineLeft = 0;       // ends on topLine
        int32_t topLineRight = 0;
        int32_t rightEdge = 0;          // largest right end
        int32_t rightEdgeFirstLine = 0; // line where rightEdge took its value
        int32_t rightEdgeLastLine = 0;  // last line whose right end equalled it
        int32_t bottomLine = 0;         // last qualifying line (+1 if it reached rightEdge)
        int32_t bottomLineLeft = 0;     // ends on the last qualifying line
        int32_t bottomLineRight = 0;
    };

    CSkewWand() = default;
    CSkewWand(const CSkewWand&) = default;
    CSkewWand& operator=(const CSkewWand&) = default;
    ~CSkewWand() = default;

    // Records the image (borrowed) and the settings and clears the extents
    // (topLine = bottomLine = startLine). 0 when dib is null or has no
    // header.
    int Reset(CDib* dib, int16_t startLine, int16_t runLength, int16_t threshold);
    // 24-bit images only (returns 1); 0 for gray 8-bit images, every other
    // depth and without a Reset, the extents then unchanged. lines holds
    // nLines lines of the image from its first line, one stride apart.
    int FindEdge(const uint8_t* lines, int32_t nLines);
    // Bounding rectangle, widened by margin at top and bottom when the end
    // lines are more than one pixel wide, kept within the image. Null
    // pointers are skipped.
    void GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                 int16_t margin) const;
    // Angle of the flattest edge in degrees; negative when that is the
    // top-left or the bottom-right edge.
    double CalcSkewAngle() const;

    int32_t IsFound() const { return m_nFound; }
    int16_t GetThreshold() const { return m_nThreshold; }
    int16_t GetRunLength() const { return m_nRunLength; }
    const Extents& GetExtents() const { return m_Ext; }

    // CIE 1976 lightness of a pixel from its bytes in memory order, with
    // each byte first taken as a whole percentage of 255.
    static double Lightness(uint8_t b0, uint8_t b1, uint8_t b2);

protected:
    int FindEdge24(const uint8_t* lines, int32_t nLines);

    int32_t m_nFound = 0;
    int16_t m_nThreshold = 0;
    int16_t m_nRunLength = 0;
    Extents m_Ext;
};

} // namespace imgtk
