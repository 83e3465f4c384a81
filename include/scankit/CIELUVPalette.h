// CCIELUVPalette: an optimal 16- or 256-colour palette for a true-colour
// image, computed in CIE LUV space over two passes of its lines (init,
// count every block, conclude).
//
// Histogram method (process_init, process_count, process_conclude): pixels
// are summed into 10000 colour bins (50 lightness x 20 u x 10 v) plus one
// dark class (L < 40); the fullest bins, merged down to the palette size by
// nearest lightness, give the colours.
// Extent method (process_init1, process_count1, process_conclude1): the
// extreme colours and the u and v range of each of 256 lightness levels
// give interpolated colours (16) or grids band by band in lightness (256).
//
// Formats: init and conclude take a depth 8 source with a 256-entry colour
// table and nBit 4, or a depth 16, 24 or 32 source with nBit 4 or 8.
// process_count takes depths 16, 24, 32; process_count1 also depth 8 with
// nBit 4 (its colour table is counted, not its pixels). Anything else
// writes "Wrong application of CIELUVPalette!" to the standard error stream
// and returns 0.
//
// The palette receives 16 or 256 four-byte entries (blue, green, red; the
// fourth byte is not written); free entries are white.
#pragma once

#include "scankit/Dib.h"
#include "scankit/export.h"

#include <cstdint>
#include <vector>

namespace imgtk {

constexpr int kLuvBins = 10000;
constexpr int kLuvLevels = 256;

class SCANKIT_API CCIELUVPalette {
public:
    // Lightness bands of the 256-colour extent method.
    struct BandLayout {
        int nu;    // u divisions: 2 when the u range exceeds 31, else 1
        int nv;    // v divisions: 4 above 69, 3 above 23, else 1
        int P;     // levels per band, nu x nv
        int bands; // 256 / P
        int r;     // leftover levels, given to band 0
    };
    static BandLayout CalcBandLayout(double uRange, double vRange);
    // Levels of band b: first ... last (band 0 also covers 0 ... r - 1).
    static int BandFirstLevel(const BandLayout& layout, int b);
    static int BandLastLevel(const BandLayout& layout, int b);
    static double BandLightness(const BandLayout& layout, int b);

    CCIELUVPalette();
    ~CCIELUVPalette();
    CCIELUVPalette(const CCIELUVPalette& other) = default;
    CCIELUVPalette& operator=(const CCIELUVPalette& other) = default;

    int process_init(const CDib* src, int16_t nBit);
    int process_count(const uint8_t* lines, int32_t nLines, const CDib* src, int16_t nBit);
    int process_conclude(uint8_t* palette, const CDib* src, int16_t nBit);

    int process_init1(const CDib* src, int16_t nBit);
    int process_count1(const uint8_t* lines, int32_t nLines, const CDib* src, int16_t nBit);
    int process_conclude1(uint8_t* palette, const CDib* src, int16_t nBit);

protected:
    struct LuvPoint {
        double L, u, v;
    };
    struct Bin {
        double L, u, v;
        int32_t count;
    };
    enum Extreme { kMinL, kMaxL, kMinU, kMaxU, kMinV, kMaxV, kExtremes };

    // Sorts bins first ... last by pixel count, largest first.
    void QuickSort(int first, int last);
    // The bytes of a LUV colour when its RGB is usable (0 < R <= 255.5,
    // 0 < G <= 255.5, 0 <= B <= 255.5); 0 and nothing written otherwise.
    int LUVtorgb(double L, double u, double v, uint8_t& red, uint8_t& green, uint8_t& blue) const;

    LuvPoint m_Extreme[kExtremes];
    double m_MinU[kLuvLevels];
    double m_MaxU[kLuvLevels];
    double m_MinV[kLuvLevels];
    double m_MaxV[kLuvLevels];
    // kLuvBins colour bins and one spare, always empty: the sort takes the
    // bin just past the occupied ones into its range.
    std::vector<Bin> m_Bins;
    Bin m_Dark;

private:
    static bool FormatOk(const CDib* src, int16_t nBit, bool allowPalette);
    static void Misuse();
    void ClearExtents();
    void CountExtent(uint32_t r, uint32_t g, uint32_t b);
    // Candidates of the 256-colour extent method with sub-bands of s
    // levels; written to palette (at most 256) when it is not null.
    int ExtentCandidates(const BandLayout& layout, int s, uint8_t* palette) const;
};

} // namespace imgtk
