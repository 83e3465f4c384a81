// Synthetic test strips for the measurement tests: images drawn in
// floating point, one function per channel, with the defects of the
// measured kind at known sizes, saved as 24-bit bitmaps through the
// toolkit.
#pragma once

#include "imgtk/TestImage.h"
#include "platform/File.h"
#include "scankit/Dib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace iq_test {

using imgtk_test::ReadAll;
using imgtk_test::TempDir;

// A 24-bit image, top line first, pixels red, green, blue.
class Rgb {
public:
    Rgb(int32_t w, int32_t h) : m_w(w), m_h(h), m_px(size_t(w) * size_t(h) * 3, 0) {}
    int32_t W() const { return m_w; }
    int32_t H() const { return m_h; }
    uint8_t& At(int32_t x, int32_t y, int32_t c) { return m_px[(size_t(y) * m_w + x) * 3 + c]; }
    void Set(int32_t x, int32_t y, int32_t r, int32_t g, int32_t b) {
        At(x, y, 0) = Clamp(r);
        At(x, y, 1) = Clamp(g);
        At(x, y, 2) = Clamp(b);
    }
    void Fill(int32_t r, int32_t g, int32_t b) {
        for (int32_t y = 0; y < m_h; ++y)
            for (int32_t x = 0; x < m_w; ++x)
                Set(x, y, r, g, b);
    }
    // value(x, y, channel) in levels, rounded and clipped.
    void Draw(const std::function<double(int32_t, int32_t, int32_t)>& value) {
        for (int32_t y = 0; y < m_h; ++y)
            for (int32_t x = 0; x < m_w; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    At(x, y, c) = Clamp(int32_t(std::lround(value(x, y, c))));
    }
    // Adds deterministic noise of +-amplitude levels.
    void Noise(int32_t amplitude, uint32_t seed) {
        for (size_t i = 0; i < m_px.size(); ++i) {
            const int32_t n =
                int32_t(imgtk_test::PatternByte(seed, uint32_t(i)) % uint32_t(2 * amplitude + 1)) -
                amplitude;
            m_px[i] = Clamp(m_px[i] + n);
        }
    }
    // Writes a 24-bit bitmap of the given resolution.
    void Save(const std::string& path, uint16_t dpi) const {
        imgtk::CDib dib;
        ASSERT_EQ(1, dib.NewPixelBmp(24, m_h, m_w, dpi, dpi));
        ASSERT_EQ(1, dib.AllocBuffer(m_h));
        for (int32_t y = 0; y < m_h; ++y) {
            uint8_t* row = dib.GetImgBuf() + size_t(m_h - 1 - y) * size_t(dib.GetLineByte());
            for (int32_t x = 0; x < m_w; ++x) {
                const uint8_t* p = &m_px[(size_t(y) * m_w + x) * 3];
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
            }
        }
        platform::File f;
        ASSERT_TRUE(f.Open(path, platform::File::Mode::Create));
        ASSERT_EQ(1, dib.WriteBmp(f));
    }

private:
    static uint8_t Clamp(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }
    int32_t m_w, m_h;
    std::vector<uint8_t> m_px;
};

// Mean over the pixel [x, x + 1) of a step from 0 to 1 at `edge` blurred
// by a Gaussian of `sigma` pixels: what an area-sampling sensor behind
// slightly soft optics records.
inline double SoftStep(double x, double edge, double sigma) {
    auto psi = [&](double t) {
        const double u = t / sigma;
        const double cdf = 0.5 * std::erfc(-u / std::sqrt(2.0));
        const double pdf = std::exp(-0.5 * u * u) / std::sqrt(2.0 * M_PI);
        return t * cdf + sigma * pdf;
    };
    return psi(x + 1 - edge) - psi(x - edge);
}

// Coverage of pixel x by the interval [a, b), soft-edged.
inline double SoftSpan(double x, double a, double b, double sigma) {
    return SoftStep(x, a, sigma) - SoftStep(x, b, sigma);
}

// The flare target at 300 dpi, 8.5 inches wide: the left half of the strip
// dark (12), the right half bright (210); each measurement window (0.125
// inch square at 2.53 and 5.88 inches) holds a dark half and a bright half,
// window 2's at the given levels.
inline Rgb FlareTarget(int32_t lines, double dark2, double bright2) {
    Rgb doc(2550, lines);
    doc.Draw([&](int32_t x, int32_t, int32_t) {
        const bool w1 = x >= 740 && x < 816, w2 = x >= 1745 && x < 1821;
        if (w1)
            return x < 778 ? 12.0 : 210.0;
        if (w2)
            return x < 1783 ? dark2 : bright2;
        return x < 1275 ? 12.0 : 210.0;
    });
    return doc;
}

// A bitmap file that is not 24-bit (8-bit gray, 4 x 4).
inline void SaveGray8(const std::string& path) {
    imgtk::CDib dib;
    ASSERT_EQ(1, dib.NewPixelBmp(8, 4, 4, 300, 300));
    ASSERT_EQ(1, dib.AllocBuffer(4));
    platform::File f;
    ASSERT_TRUE(f.Open(path, platform::File::Mode::Create));
    ASSERT_EQ(1, dib.WriteBmp(f));
}

} // namespace iq_test
