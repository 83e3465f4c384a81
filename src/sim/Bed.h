// The bed under the sensor: calibration strips beneath the home position,
// then the glass with the document. Reflectances are 8-bit values (0 black,
// 255 perfect white) on a grid of one sensor pixel across and 1/1200 inch
// along the carriage travel; the same grid feeds the sensor and the ground
// truth, so a scan and its ideal image see the same bed.
//
// Built-in chart (inches from its top-left corner, 8.5 x 11.0, paper 235):
// dark border 0.15 wide; neutral ramp 0..255 at y 0.5-1.3; eleven gray
// steps 0, 25, ..., 250 at y 1.5-2.1; six colour patches at y 2.4-3.4;
// vertical line pairs of 16, 8, 4, 2 and 1 sensor pixels at y 3.8-4.8;
// horizontal line pairs of 32 ... 2 bed rows at y 5.1-6.1; a dark field
// with an edge slanted by 5 degrees at x 1.0-4.0, y 6.5-9.5; a black patch
// at x 5.0-7.5, y 6.5-9.0. Glass not covered by the document shows the
// lid (232, or 20 for a black lid); the frame outside the glass is dark
// (30).
//
// Encoding: the document's values are what its file holds. With
// document_encoding=srgb they are sRGB-encoded, and the light the bed
// reflects there is their decoded, linear value (LightRow); the strips,
// the lid and the frame are linear reflectances in every scenario.
//
// Realism on the bed: dust specks (seeded position, radius 1.5-4 pixels,
// 30-70 % dark) and one scratch (1.2 pixels wide, 45 % dark, 2-5 inches
// along the strip, slightly slanted) on the white strip; a soft shadow on the lid just outside the
// document's edges, depth x exp(-distance / width); a bitmap document may
// be turned by doc_skew about its top-left corner (nearest-pixel sampling).
#pragma once

#include "sim/BmpImage.h"
#include "sim/Scenario.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Bed {
public:
    static constexpr int kRowsPerInch = 1200;
    // Fails when the scenario's document cannot be read (`error` says why).
    static std::unique_ptr<Bed> Create(const Scenario& scenario, std::string* error = nullptr);

    int Width() const { return width_; }
    // Bed row index of a position in inches from home (floor).
    static int RowAt(double inchesFromHome);
    // Renders one bed row across the whole sensor into three planes (red,
    // green, blue), each Width() bytes, as stored: the document's pixels
    // in its own encoding. `doc` (when given) receives the sensor pixels
    // [first, last) the document covers in this row (empty: first == last).
    struct Span {
        int first = 0, last = 0;
    };
    void RenderRow(int row, uint8_t* red, uint8_t* green, uint8_t* blue, Span* doc = nullptr) const;
    // The light the row reflects: three planes of Width() linear
    // reflectances (255 = perfect white), the document's pixels decoded
    // from its encoding. `raw` is scratch of 3 x Width() bytes.
    void LightRow(int row, uint8_t* raw, float* planes) const;
    // Linear reflectance (0..255) to a value in the document's encoding,
    // unrounded.
    double EncodeLikeDocument(double linear) const;

    // Ideal image of an area given in inches on the glass (x from the glass
    // edge at the scenario's glass start pixel, y from the glass top; a
    // negative y reaches the strips): box averages of the bed grid, rows of
    // blue, green, red bytes, top-down. Empty for an invalid request.
    std::vector<uint8_t> GroundTruth(double left, double top, double width, double height, int xdpi,
                                     int ydpi) const;
    // The same area means over rows that `source` renders: it fills three
    // planes (red, green, blue) of Width() values for a bed row.
    using RowSource = std::function<void(int row, float* planes)>;
    // With `encode`, the means of linear light are given in the
    // document's encoding (EncodeLikeDocument).
    std::vector<uint8_t> AreaImage(double left, double top, double width, double height, int xdpi,
                                   int ydpi, const RowSource& source, bool encode = false) const;

private:
    explicit Bed(const Scenario& s) : s_(s) {}
    Span RenderChartRow(double dy, int chartRow, int p0, int p1, uint8_t* r, uint8_t* g,
                        uint8_t* b) const;
    Span RenderBmpRow(double dy, int p0, int p1, uint8_t* r, uint8_t* g, uint8_t* b) const;
    Span RenderSkewedRow(double dy, int p0, int p1, uint8_t* r, uint8_t* g, uint8_t* b) const;
    void RenderDefects(double y, uint8_t* r, uint8_t* g, uint8_t* b) const;
    void RenderShadow(double dy, int p0, int p1, uint8_t* r, uint8_t* g, uint8_t* b) const;

    struct Speck {
        double x, y, rx, ry, keep; // centre (pixel, inches), radii (pixels, inches)
    };
    Scenario s_;
    double docW_ = 0, docH_ = 0; // document size in inches
    double cos_ = 1, sin_ = 0;
    std::vector<Speck> specks_;
    double scratchX0_ = 0, scratchX1_ = 0;   // pixels
    double scratchY_ = 0, scratchSlope_ = 0; // inches at x0, inches per pixel
    std::vector<float> shadowKeep_;          // 1 - depth x exp(-d / width), d in steps
    double shadowStep_ = 0;
    int width_ = 0;
    std::unique_ptr<BmpImage> bmp_;
    std::vector<int> bmpColumn_; // sensor pixel -> bitmap column, -1 outside
    Span bmpSpan_;               // the pixels with a bitmap column
    float decode_[256];          // document value -> linear reflectance (0..255)
};

} // namespace sim
