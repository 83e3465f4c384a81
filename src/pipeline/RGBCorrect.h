// CRGBCorrect: the colour correction of RGB scans. Each channel byte goes
// through its own input table (8-bit input onto a 10-bit scale), the three
// results through a 3 x 3 matrix in fixed point (4096 = 1.0), and each
// product through one output curve (gamma and highlight) back to a byte.
// Integer arithmetic and table lookups only.
//
// The tables and the matrix come from the model's correction file, a text
// of 777 pairs "word number" (the word is a label and ignored): 256 entries
// of each input table (stored as number x 4), then the nine coefficients
// (stored as number x 1048576). A file that is missing, short or holds
// anything but finite numbers of a usable size is refused as a whole, so a
// damaged file leaves the correction it found (the identity after
// construction) instead of half a matrix. Text after the 777 pairs is not
// read: a file may end with a note of how it was made.
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pipeline {

class SCANKIT_API CRGBCorrect : public imgtk::CLineFilter {
public:
    static constexpr int kTableSize = 256;
    static constexpr int kCurveSize = 8192;
    static constexpr int kCoefficients = 9;
    static constexpr int kFilePairs = 3 * kTableSize + kCoefficients;
    static constexpr int32_t kOne = 4096;
    // Correction files are a few kilobytes; anything far larger is not one.
    static constexpr size_t kMaxFileBytes = 1u << 20;

    CRGBCorrect();

    // The identity tables and the unit matrix (the curve is kept).
    void SetIdentity();
    // Reads a correction file. 1 when it was complete and sound; 0, with
    // nothing changed, for a file that cannot be opened or is damaged.
    // stateFile: a file of the state directory, which the scanner group may
    // share: read only as the driver's own (one name, no link, this user's
    // or root's).
    int Load(const std::string& path, bool stateFile = false);
    // The same from text in memory.
    int LoadText(const char* text, size_t size);
    // Output curve for gamma g and highlight h (entry i from i / 8191).
    void MakeOutputCurve(double gamma, double highlight);
    // The output curve of a model whose images are sRGB: entry i is the
    // sRGB code of linear light i / 8191, so the matrix works in linear
    // light (the input tables then decode to it).
    void MakeSrgbOutputCurve();
    bool IsSrgbCurve() const { return m_bSrgb; }
    // The output curve as a function: linear light (1.0 = input table
    // value 1024 times 4096) to the code's share of 255, unquantised.
    double Encode(double linear) const;

    // Takes the format of the lines (24-bit; borrowed). 0 without a header.
    int Reset(imgtk::CDib* dib);
    // Corrects n lines in place; 1, or 0 (unchanged) for a format that is
    // not 24-bit or no Reset.
    int Apply(uint8_t* lines, int32_t nLines);

    int IsIdentity() const { return m_bIdentity; }
    int32_t InputTable(int table, int entry) const { return m_Input[table][entry]; }
    int32_t Coefficient(int i) const { return m_Coef[i]; }
    uint8_t CurveEntry(int i) const { return m_Curve[i]; }
    double GetGamma() const { return m_dGamma; }
    double GetHighlight() const { return m_dHighlight; }

private:
    void UpdateIdentity();
    // The per-byte products of the current tables and matrix.
    void BuildProducts();
    uint8_t Out(int64_t y) const;

    double m_dGamma = 1.0;
    double m_dHighlight = 1.0;
    bool m_bSrgb = false;
    int32_t m_bIdentity = 1;
    std::array<uint8_t, kCurveSize> m_Curve{};
    // Table 1 serves the red byte, table 2 green, table 3 blue.
    std::array<std::array<int32_t, kTableSize>, 3> m_Input{};
    std::array<int32_t, kCoefficients> m_Coef{};
    // m_Product[k][j][b]: coefficient (k, j) times input table j at byte b,
    // in 64 bits so that no file can overflow the sums; rows k and columns
    // j in the order red, green, blue.
    std::array<std::array<std::array<int64_t, kTableSize>, 3>, 3> m_Product{};
    // Identity matrix: the whole correction of a channel is one lookup.
    std::array<std::array<uint8_t, kTableSize>, 3> m_Direct{};
};

} // namespace pipeline
