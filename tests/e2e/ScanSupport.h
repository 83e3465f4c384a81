// Whole scans through the SH_ exports and the measurements that judge them
// against the simulator's ground truth: edge positions along a column or a
// row of the chart, per colour, to a fraction of a pixel.
#pragma once

#include "scankit/Srgb.h"
#include "scankit/sh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace e2e {

inline SH_ScanRequest ChartRequest(int16_t type, int16_t dpi, float left, float top, float right,
                                   float bottom, int16_t channel = 2) {
    SH_ScanRequest q;
    std::memset(&q, 0, sizeof q);
    q.padLines = 1;
    q.lampOn = 1;
    q.motorOn = 1;
    q.imageType = type;
    q.resolution = dpi;
    q.imageChannel = channel;
    q.threshold = 128;
    q.left = left;
    q.top = top;
    q.right = right;
    q.bottom = bottom;
    return q;
}

inline int32_t HeaderWord(const uint8_t* header, size_t offset) {
    int32_t v;
    std::memcpy(&v, header + offset, 4);
    return v;
}

// A delivered image: rows of `bpl` bytes, top line first.
struct Scanned {
    int32_t width = 0, height = 0, bitCount = 0, bpl = 0;
    std::vector<uint8_t> data;
    int32_t calls = 0; // SH_Scan calls that delivered lines
    int32_t rows = 0;  // lines delivered
    bool ok = false;
};

// Starts a scan and reads it with SH_Scan in blocks of `block` lines until
// it returns 0. `between` runs after every block (a slow host, a cancel).
// Returns with the scan ended unless `end` is false.
inline Scanned ScanAll(const SH_ScanRequest& req, int32_t block,
                       const std::function<bool(const Scanned&)>& between = {}, bool end = true) {
    Scanned s;
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    int32_t bpl = 0, order = 0;
    if (!SH_ScanInit(&req, header, &bpl, &order))
        return s;
    s.width = HeaderWord(header, 4);
    s.height = HeaderWord(header, 8);
    s.bitCount = header[14] | (header[15] << 8);
    s.bpl = bpl;
    EXPECT_EQ(order, 1);
    s.data.assign(size_t(s.height) * size_t(bpl), 0);
    std::vector<uint8_t> buf(size_t(block) * size_t(bpl) + 16);
    int32_t rows = 0;
    for (;;) {
        const int32_t n = SH_Scan(buf.data(), block);
        if (n <= 0)
            break;
        EXPECT_LE(n, block);
        if (rows + n > s.height) {
            ADD_FAILURE() << "more lines than the header announces";
            break;
        }
        std::memcpy(s.data.data() + size_t(rows) * size_t(bpl), buf.data(), size_t(n) * bpl);
        rows += n;
        ++s.calls;
        if (between && !between(s))
            break;
    }
    s.ok = rows == s.height;
    s.rows = rows;
    if (end) {
        EXPECT_EQ(SH_ScanEnd(), 1);
    }
    return s;
}

// Sample (x, y) of channel c (0 red, 1 green, 2 blue) of a 24-bit image
// in bitmap order (blue, green, red) or of a gray image (c ignored).
inline double Sample(const Scanned& s, int x, int y, int c) {
    const uint8_t* row = s.data.data() + size_t(y) * size_t(s.bpl);
    switch (s.bitCount) {
    case 24:
        return row[3 * x + (2 - c)];
    case 8:
        return row[x];
    case 1:
        return ((row[x / 8] >> (7 - x % 8)) & 1) ? 255.0 : 0.0;
    case 42: // 16-bit samples, high byte first, blue green red
        return ((row[6 * x + 2 * (2 - c)] << 8) | row[6 * x + 2 * (2 - c) + 1]) / 256.0;
    case 14:
        return ((row[2 * x] << 8) | row[2 * x + 1]) / 256.0;
    default:
        return 0;
    }
}

// The ground truth (24-bit, blue green red, unpadded) as a Scanned.
inline Scanned Truth(const std::vector<uint8_t>& bgr, int32_t width, int32_t height) {
    Scanned s;
    s.width = width;
    s.height = height;
    s.bitCount = 24;
    s.bpl = 3 * width;
    s.data = bgr;
    s.ok = !bgr.empty();
    return s;
}

// The position (in pixels, 0 = the top or left edge of the first pixel) of
// the edge inside [from, to) along y at columns x0..x1 (or along x at rows
// x0..x1 when `alongX`), where the profile crosses the middle between its
// levels at both ends of the window. NaN when there is no crossing.
// `light`: the samples are sRGB-encoded and the crossing is taken in the
// light they stand for. A blur spreads light symmetrically about the edge,
// so only there does the half-way point stay on it; in encoded values it
// moves toward the dark side by a good part of the blur's width.
inline double EdgeAt(const Scanned& s, int c, bool alongX, int x0, int x1, int from, int to,
                     bool light = false) {
    auto value = [&](int p) {
        double sum = 0;
        for (int q = x0; q < x1; ++q) {
            const double v = alongX ? Sample(s, p, q, c) : Sample(s, q, p, c);
            sum += light ? 255.0 * srgb::Decode(v / 255.0) : v;
        }
        return sum / (x1 - x0);
    };
    const int limit = alongX ? s.width : s.height;
    from = std::max(0, from);
    to = std::min(limit, to);
    if (to - from < 6)
        return NAN;
    const double a = (value(from) + value(from + 1)) / 2;
    const double b = (value(to - 1) + value(to - 2)) / 2;
    const double mid = (a + b) / 2;
    for (int p = from; p + 1 < to; ++p) {
        const double v0 = value(p), v1 = value(p + 1);
        if ((v0 - mid) * (v1 - mid) <= 0 && v0 != v1)
            return p + 0.5 + (mid - v0) / (v1 - v0);
    }
    return NAN;
}

} // namespace e2e
