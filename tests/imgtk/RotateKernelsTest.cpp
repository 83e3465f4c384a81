// The rendering of rotated lines on every path (the portable loop always,
// AVX2 where the processor has it) against the nearest pixel, on rings
// that wrap, line counts around the 8 lanes and widths around the
// 4-pixel steps, with start points inside and outside the rows held; and
// no byte written past a line's pixels.
#include "imgtk/RotateKernels.h"

#include "imgtk/IsaPaths.h"
#include "imgtk/TestImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using imgtk::kernels::Isa;
using imgtk::kernels::RotateSource;

// cap rows of width pixels in a ring whose row `first` sits at slot head.
struct Ring {
    std::vector<uint8_t> bytes;
    std::vector<const uint8_t*> rows;
    RotateSource src;

    Ring(int32_t width, int32_t stride, int32_t cap, int32_t head, int32_t first, int32_t count,
         uint32_t seed)
        : bytes(size_t(cap) * size_t(stride) + 4), rows(size_t(count)) {
        imgtk_test::Fill(bytes.data(), bytes.size(), seed);
        for (int32_t k = 0; k < count; ++k)
            rows[size_t(k)] = bytes.data() + size_t((head + k) % cap) * size_t(stride);
        src = {rows.data(), bytes.data(), stride, cap, head, first, count, width};
    }
};

// Every line rendered by the path into its own buffer with a guard band.
std::vector<std::vector<uint8_t>> Render(const Ring& ring, double angle,
                                         const std::vector<double>& row,
                                         const std::vector<double>& col, int32_t n, Isa isa) {
    const double rad = angle * 0.017453292222222222;
    std::vector<std::vector<uint8_t>> lines(row.size(),
                                            std::vector<uint8_t>(3 * size_t(n) + 16, 0xA5));
    std::vector<uint8_t*> out;
    for (auto& l : lines)
        out.push_back(l.data());
    imgtk::kernels::RotateLines24(ring.src, std::sin(rad), std::cos(rad), row.data(), col.data(),
                                  out.data(), int32_t(row.size()), n, isa);
    return lines;
}

// What a line should hold: the pixel nearest to each walked point (the
// coordinates accumulated the same way), white outside the rows held.
std::vector<std::vector<uint8_t>> Nearest(const Ring& ring, double angle,
                                          const std::vector<double>& row,
                                          const std::vector<double>& col, int32_t n) {
    const double rad = angle * 0.017453292222222222;
    const double sn = std::sin(rad), cs = std::cos(rad);
    const RotateSource& s = ring.src;
    std::vector<std::vector<uint8_t>> lines(row.size(),
                                            std::vector<uint8_t>(3 * size_t(n) + 16, 0xA5));
    for (size_t l = 0; l < row.size(); ++l) {
        double r = row[l], c = col[l];
        for (int32_t i = 0; i < n; ++i, r += sn, c += cs) {
            const double y = std::floor(r + 0.5) - s.first, x = std::floor(c + 0.5);
            uint8_t* o = lines[l].data() + 3 * size_t(i);
            if (y >= 0 && y < s.count && x >= 0 && x < s.width)
                std::copy_n(s.rowPtr[size_t(y)] + 3 * size_t(x), 3, o);
            else
                std::fill_n(o, 3, uint8_t(0xFF));
        }
    }
    return lines;
}

TEST(RotateKernels, EveryPathPicksTheNearestPixel) {
    const bool vector = imgtk::kernels::BestIsa() == Isa::kAvx2;
    std::mt19937 rng(27);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int32_t widths[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 13, 31, 64, 257};
    for (const int32_t n : widths)
        for (int32_t lines = 1; lines <= 17; ++lines)
            for (const double angle : {2.0, -2.0, 37.0, -59.5}) {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " lines " << lines << " angle " << angle);
                // A tight stride (the last pixel's 4-byte load needs the
                // ring's spare bytes) and rows from a wrapped ring.
                const int32_t width = 40, cap = 23, count = 19, first = 7;
                const int32_t head = int32_t(rng() % uint32_t(cap));
                const Ring ring(width, 3 * width, cap, head, first, count,
                                uint32_t(n * 31 + lines));
                std::vector<double> row, col;
                const double rad = angle * 0.017453292222222222;
                // Start points around and beyond the rows held (outside on
                // every side, crossing in and out along the line).
                const double r0 = first - 6.0 + unit(rng) * (count + 12.0);
                const double c0 = -8.0 + unit(rng) * (width + 16.0);
                for (int32_t l = 0; l < lines; ++l) {
                    row.push_back(r0 + l * std::cos(rad));
                    col.push_back(c0 - l * std::sin(rad));
                }
                // The guard band of the expected lines checks that no
                // path writes past a line's pixels.
                const auto want = Nearest(ring, angle, row, col, n);
                ASSERT_EQ(want, Render(ring, angle, row, col, n, Isa::kPortable));
                if (vector) {
                    ASSERT_EQ(want, Render(ring, angle, row, col, n, Isa::kAvx2));
                }
            }
    if (!vector)
        GTEST_SKIP() << imgtk_test::kNoVectorPath << "AVX2";
}

// Coordinates one rounding step either side of a pixel boundary (x.5 and
// its neighbouring doubles), where a path that computed the coordinates
// any other way would pick the other pixel.
TEST(RotateKernels, PixelBoundariesRoundAsThePortableLoop) {
    const Ring ring(64, 192, 16, 5, 0, 16, 3);
    std::vector<double> row, col;
    for (const double r : {3.5, 0.5, -0.5, 15.5})
        for (const double c : {10.5, 0.5, -0.5, 63.5}) {
            row.push_back(std::nextafter(r, -10.0));
            col.push_back(c);
            row.push_back(r);
            col.push_back(std::nextafter(c, 100.0));
        }
    const bool vector = imgtk::kernels::BestIsa() == Isa::kAvx2;
    for (const double angle : {1e-9, 0.001, 45.0}) {
        SCOPED_TRACE(angle);
        const auto want = Nearest(ring, angle, row, col, 70);
        EXPECT_EQ(want, Render(ring, angle, row, col, 70, Isa::kPortable));
        if (vector) {
            EXPECT_EQ(want, Render(ring, angle, row, col, 70, Isa::kAvx2));
        }
    }
    if (!vector)
        GTEST_SKIP() << imgtk_test::kNoVectorPath << "AVX2";
}

} // namespace
