// Colour registration from the neutral edges of a scan.
//
// The three rows of a colour sensor see a line of the document at
// different times (along the scan) and, through the optics, at slightly
// different places along the line (across it). After the driver has
// aligned them, what is left shows at every black/white edge as the red
// and blue edges lying beside the green one. The meter finds sharp,
// isolated, neutral edges that run perpendicular to the direction
// measured, places each channel's edge at the centroid of its differences
// across the edge (exact for any blur the channels share, and sub-pixel
// for area-sampled edges), and averages the red-green and blue-green
// offsets robustly.
#pragma once

#include "iq/MeasureImage.h"

#include <cstdint>

namespace iq {

struct ShiftReading {
    double red = 0;
    double blue = 0;
    double redSpread = 0;
    double blueSpread = 0;
    int32_t count = 0;
};

class RegistrationMeter {
public:
    // Largest shift, in pixels, the coarse search looks for.
    static constexpr int32_t kMaxShift = 8;

    explicit RegistrationMeter(const MeasureImage& image) : m_img(image) {}
    // Shifts along the image lines (x), from edges across them.
    ShiftReading Across() const { return Measure(true); }
    // Shifts down the image (y), from edges along the lines.
    ShiftReading Along() const { return Measure(false); }

private:
    ShiftReading Measure(bool across) const;

    const MeasureImage& m_img;
};

} // namespace iq
