// Every shuffle path of the flip kernels against the portable loop, on
// random bytes at widths around the 16-pixel and 32-byte vector sizes, and
// the 180-degree turn against HFlip then VFlip.
#include "imgtk/FlipKernels.h"
#include "scankit/Rotate.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using imgtk::kernels::Isa;

std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<Isa> FastPaths() {
    std::vector<Isa> paths;
    if (imgtk::kernels::BestIsa() != Isa::kPortable)
        paths.push_back(Isa::kSse41);
    if (imgtk::kernels::BestIsa() == Isa::kAvx2)
        paths.push_back(Isa::kAvx2);
    return paths;
}

constexpr size_t kWidths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 100, 5100};

TEST(FlipKernels, EveryPathEqualsThePortableLoop) {
    ASSERT_FALSE(FastPaths().empty()) << "this machine runs only the portable path";
    for (const Isa isa : FastPaths())
        for (const size_t w : kWidths) {
            SCOPED_TRACE(testing::Message() << "isa " << int(isa) << " width " << w);
            const std::vector<uint8_t> in = Random(w * 3 + 8, unsigned(w));
            // Red/blue exchange in place; the bytes past the pixels stay.
            std::vector<uint8_t> a(in), b(in);
            imgtk::kernels::SwapRedBlue(a.data(), w, Isa::kPortable);
            imgtk::kernels::SwapRedBlue(b.data(), w, isa);
            EXPECT_EQ(a, b);
            // Mirrored copy into a buffer with a guard band.
            std::vector<uint8_t> ra(w * 3 + 8, 0xA5), rb(ra);
            imgtk::kernels::ReverseCopy24(in.data(), ra.data(), w, Isa::kPortable);
            imgtk::kernels::ReverseCopy24(in.data(), rb.data(), w, isa);
            EXPECT_EQ(ra, rb);
            // Byte swap of two ranges.
            std::vector<uint8_t> x(in), y = Random(in.size(), unsigned(w + 99));
            std::vector<uint8_t> x2(x), y2(y);
            imgtk::kernels::SwapBytes(x.data(), y.data(), w * 3 + 5, Isa::kPortable);
            imgtk::kernels::SwapBytes(x2.data(), y2.data(), w * 3 + 5, isa);
            EXPECT_EQ(x, x2);
            EXPECT_EQ(y, y2);
        }
}

TEST(FlipKernels, PortableLoopsDoWhatTheySay) {
    const uint8_t in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t out[9];
    imgtk::kernels::ReverseCopy24(in, out, 3, Isa::kPortable);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9),
              (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    uint8_t p[6] = {1, 2, 3, 4, 5, 6};
    imgtk::kernels::SwapRedBlue(p, 2, Isa::kPortable);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

// Lines with spare bytes past the pixels, odd and even line counts, and a
// data width that is not whole pixels (the unit mirror's own path).
TEST(FlipKernels, HalfTurnIsTheHorizontalThenTheVerticalFlip) {
    struct Case {
        int32_t lines, stride, lineBytes;
    };
    for (const Case c : {Case{1, 52, 51}, Case{2, 48, 48}, Case{7, 112, 99},
                         Case{8, 3 * 33 + 1, 99}, Case{5, 52, 50}}) {
        SCOPED_TRACE(testing::Message() << c.lines << " x " << c.lineBytes << " / " << c.stride);
        const std::vector<uint8_t> img =
            Random(size_t(c.lines) * size_t(c.stride), unsigned(c.stride));
        std::vector<uint8_t> want(img), got(img);
        imgtk::CRotate::HFlip(want.data(), 24, c.lines, c.stride, c.lineBytes);
        imgtk::CRotate::VFlip(want.data(), c.lines, c.stride);
        EXPECT_EQ(imgtk::CRotate::Rotate180(got.data(), 24, c.lines, c.stride, c.lineBytes), 1);
        EXPECT_EQ(want, got);
    }
}

} // namespace
