// CHistogram: a 256-bin histogram of one channel over the lines of an
// image, the automatic threshold derived from it, and the target densities
// that histogram matching reshapes an image towards.
//
// Channels: -1 counts nothing, 0 the luminance
// 0.17697 R + 0.8124 G + 0.01063 B (truncated), 1 red (byte 2), 2 green
// (byte 1), 3 blue (byte 0); gray (depth 8) lines count every byte whatever
// the channel (apart from -1). Counts accumulate across Count calls until
// Reset or ResetTable.
#pragma once

#include "scankit/LineFilter.h"
#include "scankit/export.h"

#include <cstdint>

namespace imgtk {

constexpr int kHistoBins = 256;

class SCANKIT_API CHistogram : public CLineFilter {
public:
    CHistogram();
    ~CHistogram();
    CHistogram(const CHistogram& other) = default;
    CHistogram& operator=(const CHistogram& other) = default;

    void SetChannel(int16_t channel) { m_nChannel = channel; }
    int16_t GetChannel() const { return m_nChannel; }
    // Copy 256 bins in or out; a null pointer copies nothing.
    void SetTable(const double* bins);
    void GetTable(double* bins) const;
    double* GetTable() { return m_Histo; }
    const double* GetTable() const { return m_Histo; }
    void ResetTable();

    // Refuses (0) depth 1, 4 or 8 images that are not gray, and images
    // without a header; otherwise records the format, clears the histogram
    // and returns 1.
    int Reset(CDib* dib);
    // Adds the samples of the lines; 1 for depths 8, 24 and 32, 0 for other
    // depths (nothing counted). A channel outside -1 to 3 counts nothing.
    int Count(const uint8_t* lines, int32_t nLines);

    // Midpoint of the highest bin below the mean and the highest bin at or
    // above it; 0 for an empty histogram.
    uint8_t CalcAutoThreshold() const;

    // Target densities, 256 entries each.
    static void CalcLinear(double* density, double a, double b);
    static void CalcGaussian(double* density, double a, double b);
    static void CalcExponential(double* density, double a, double b);
    static void CalsRayleight(double* density, double a, double b);
    static void CalsHyperbolicCubicRoot(double* density, double a, double b);
    static void CalcHyperbolicLog(double* density, double a, double b);

protected:
    int CountGray8(const uint8_t* lines, int32_t nLines);
    int Count24(const uint8_t* lines, int32_t nLines);
    int Count32(const uint8_t* lines, int32_t nLines);

    int16_t m_nChannel = 0;
    double m_Histo[kHistoBins];

private:
    int CountPixels(const uint8_t* lines, int32_t nLines, int bytesPerPixel);
};

} // namespace imgtk
