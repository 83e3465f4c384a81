// Finds a colour chart on a scan of the glass and reads its patches.
//
// The chart is found as the automatic area finds a document (CSkewWand),
// with the lightness test: the light lid is the margin, and the chart's
// dark outline (its frame) is the edge. Its rectangle and skew place every
// patch of the reference; the found outline must have the size the
// reference gives, or what lies on the glass is not that chart. Each patch
// is read over the middle 60 % of its rectangle, away from its edges and
// the blur and registration errors there, as the histogram of each
// channel's codes; a patch whose codes spread as no flat patch does means
// the chart is not where it was found, and is refused.
#pragma once

#include "pipeline/ColourReference.h"
#include "scankit/export.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pipeline {

// A 24-bit scan in bitmap order: rows top line first, `stride` bytes
// apart (a multiple of 4), pixels blue, green, red.
struct ScanImage {
    int32_t width = 0, height = 0, stride = 0;
    double dpi = 0;
    std::vector<uint8_t> lines;
    void Allocate(int32_t w, int32_t h, double resolution);
    uint8_t* Row(int32_t y) { return lines.data() + size_t(y) * size_t(stride); }
    const uint8_t* Row(int32_t y) const { return lines.data() + size_t(y) * size_t(stride); }
};

// One patch as scanned: per channel (red, green, blue) the count of each
// 8-bit code, and the means.
struct PatchReading {
    std::array<std::array<uint32_t, 256>, 3> histogram{};
    double mean[3] = {0, 0, 0};
    uint32_t pixels = 0;
};

class SCANKIT_API ChartReader {
public:
    // L* above which a pixel is taken for the lid (CSkewWand's lightness
    // test): between a white lid (L* above 85) and a black frame.
    static constexpr int16_t kLidLightness = 50;
    // Fewest pixels a patch's middle must cover at the scan's resolution.
    static constexpr uint32_t kMinPixels = 16;
    // Largest standard deviation of a flat patch's codes.
    static constexpr double kMaxSpread = 12.0;

    // Finds the chart the reference describes on the image. False, with
    // Error() a phrase naming what was seen, when it is not there.
    bool Locate(const ScanImage& image, const ColourReference& reference);
    // Reads every patch of the located chart on an image of the same
    // geometry (the scan itself, or the scan corrected). False with
    // Error() when a patch is off the image or not flat.
    bool Measure(const ScanImage& image, std::vector<PatchReading>& readings);

    // Where the chart was found: its centre in pixels and its turn in
    // degrees.
    double CentreX() const { return m_cx; }
    double CentreY() const { return m_cy; }
    double Angle() const { return m_angle; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(std::string what);

    const ColourReference* m_ref = nullptr;
    double m_cx = 0, m_cy = 0, m_angle = 0, m_scale = 0;
    std::string m_error;
};

} // namespace pipeline
