// Synthetic scans for the calibration, skew and dark-edge tests: a light
// rectangle on a black bed, turned by a known angle.
#pragma once

#include "scankit/Dib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace calib_test {

constexpr uint8_t kBed = 12;    // the black bed around the document
constexpr uint8_t kPaper = 220; // the document
constexpr uint8_t kInk = 30;    // dark marks printed on the document

// A rectangle of w x h pixels centred at (cx, cy), turned by `degrees`
// (positive: clockwise on screen, image lines counted downward). Pixel
// centres decide what is inside.
struct TurnedRect {
    double cx, cy, w, h, degrees;

    // Position of pixel (x, y) in the rectangle's own axes.
    void Local(int x, int y, double& u, double& v) const {
        const double a = degrees * M_PI / 180.0;
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        u = dx * std::cos(a) + dy * std::sin(a);
        v = -dx * std::sin(a) + dy * std::cos(a);
    }
    bool Inside(int x, int y) const {
        double u, v;
        Local(x, y, u, v);
        return std::fabs(u) <= w / 2 && std::fabs(v) <= h / 2;
    }
    // Inside, and at least `d` pixels from every edge.
    bool Deep(int x, int y, double d) const {
        double u, v;
        Local(x, y, u, v);
        return std::fabs(u) <= w / 2 - d && std::fabs(v) <= h / 2 - d;
    }
};

// 24-bit image, lines top first in `lines` (one stride apart); the
// document carries a grid of ink dots well inside its edges.
struct Scan {
    imgtk::CDib dib;
    std::vector<uint8_t> lines;
    int32_t width = 0, height = 0, stride = 0;

    uint8_t* Px(int x, int y) { return lines.data() + size_t(y) * stride + size_t(x) * 3; }
};

inline bool IsInkDot(const TurnedRect& r, int x, int y) {
    return r.Deep(x, y, 12) && x % 17 == 0 && y % 13 == 0;
}

inline Scan MakeScan(int32_t width, int32_t height, const TurnedRect& r) {
    Scan s;
    EXPECT_EQ(s.dib.NewPixelBmp(24, height, width, 300, 300), 1);
    s.width = width;
    s.height = height;
    s.stride = s.dib.GetLineByte();
    s.lines.assign(size_t(s.stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t v = kBed;
            if (r.Inside(x, y))
                v = IsInkDot(r, x, y) ? kInk : kPaper;
            std::memset(s.Px(x, y), v, 3);
        }
    return s;
}

} // namespace calib_test
