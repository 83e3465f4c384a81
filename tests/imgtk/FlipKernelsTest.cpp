// Every path of the flip kernels (the portable loop on every machine, the
// shuffle paths where the processor has them) against what the kernel
// means, on random bytes at widths around the 16-pixel and 32-byte vector
// sizes, and the 180-degree turn against HFlip then VFlip.
#include "imgtk/FlipKernels.h"
#include "imgtk/IsaPaths.h"
#include "scankit/Rotate.h"

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr size_t kWidths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 100, 5100};

// Each kernel on one path against the plain meaning of it: pixels
// reversed, bytes 0 and 2 exchanged, ranges swapped; the bytes past the
// pixels stay.
void ExpectEveryKernelRight(Isa isa) {
    for (const size_t w : kWidths) {
        SCOPED_TRACE(testing::Message() << "isa " << int(isa) << " width " << w);
        const std::vector<uint8_t> in = Random(w * 3 + 8, unsigned(w));
        std::vector<uint8_t> swapped(in), got(in);
        for (size_t k = 0; k < w; ++k)
            std::swap(swapped[3 * k], swapped[3 * k + 2]);
        imgtk::kernels::SwapRedBlue(got.data(), w, isa);
        EXPECT_EQ(swapped, got);
        // Pixels that end their buffer: a vector step reaching past them
        // is an access out of bounds (the sanitizer build reports it).
        std::vector<uint8_t> exact(in.begin(), in.begin() + ptrdiff_t(w * 3));
        imgtk::kernels::SwapRedBlue(exact.data(), w, isa);
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), swapped.begin()));
        // Mirrored copy into a buffer with a guard band.
        std::vector<uint8_t> mirrored(w * 3 + 8, 0xA5), out(mirrored);
        for (size_t k = 0; k < w; ++k)
            std::copy_n(in.begin() + ptrdiff_t(3 * (w - 1 - k)), 3,
                        mirrored.begin() + ptrdiff_t(3 * k));
        imgtk::kernels::ReverseCopy24(in.data(), out.data(), w, isa);
        EXPECT_EQ(mirrored, out);
        // Byte swap of two ranges.
        const size_t n = w * 3 + 5;
        std::vector<uint8_t> x(in), y = Random(in.size(), unsigned(w + 99));
        std::vector<uint8_t> x2(x), y2(y);
        std::swap_ranges(x.begin(), x.begin() + ptrdiff_t(n), y.begin());
        imgtk::kernels::SwapBytes(x2.data(), y2.data(), n, isa);
        EXPECT_EQ(x, x2);
        EXPECT_EQ(y, y2);
    }
}

TEST(FlipKernels, EveryPathDoesWhatItSays) {
    ExpectEveryKernelRight(Isa::kPortable);
    const std::vector<Isa> vector = imgtk_test::VectorPaths();
    if (vector.empty())
        GTEST_SKIP() << imgtk_test::kNoVectorPath << "SSE4.1";
    for (const Isa isa : vector)
        ExpectEveryKernelRight(isa);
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
