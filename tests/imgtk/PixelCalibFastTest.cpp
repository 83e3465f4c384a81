// The fixed-point correction (vectorised where the processor has it, the
// portable loop elsewhere and under SCANKIT_ISA=portable) against the
// table path on random
// references (whites below, equal to and above the blacks), random target
// levels, both modes, gray and colour lines of widths around the vector
// size, and the fixed-point form alone against the formula.
#include "imgtk/CalibKernels.h"
#include "imgtk/IsaPaths.h"
#include "scankit/Dib.h"
#include "scankit/PixelCalibrate.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(PixelCalibFast, FixedPointEqualsTheTruncatedQuotient) {
    // Every black, gain numerator and denominator of the positive case.
    for (uint32_t d = 1; d < 256; ++d)
        for (uint32_t a = 1; a < 256; ++a) {
            const uint64_t M = ((uint64_t(a) << 16) + d - 1) / d;
            for (uint32_t x = 0; x < 256; ++x)
                ASSERT_EQ((x * uint32_t(M >> 16)) + ((x * uint32_t(M & 0xFFFF)) >> 16), x * a / d)
                    << a << "/" << d << " x " << x;
        }
}

TEST(PixelCalibFast, EqualsTheTablePathByteForByte) {
    std::mt19937 rng(27);
    for (const int32_t width : {1, 5, 15, 16, 17, 33, 100, 1021}) {
        for (const uint16_t nBit : {8, 24}) {
            for (int blackOnly = 0; blackOnly < 2; ++blackOnly) {
                const int16_t gray = int16_t(rng() % 4);
                SCOPED_TRACE(testing::Message() << "width " << width << " bits " << nBit
                                                << " black-only " << blackOnly << " gray " << gray);
                const int32_t refStride = imgtk::CDib::StrideOf(width * 3);
                std::vector<uint8_t> ref(size_t(refStride) * 2);
                for (int32_t i = 0; i < width * 3; ++i) {
                    ref[size_t(i)] = uint8_t(rng() % 120);
                    // Mostly a sensible white; sometimes equal to or below the black.
                    const uint32_t r = rng() % 10;
                    ref[size_t(refStride + i)] =
                        r == 0 ? ref[size_t(i)] : uint8_t(r == 1 ? rng() % 100 : 100 + rng() % 156);
                }
                const int16_t whites[4] = {int16_t(150 + rng() % 106), int16_t(150 + rng() % 106),
                                           int16_t(rng() % 256), int16_t(200 + rng() % 56)};
                const int16_t black = int16_t(rng() % 40);
                imgtk::CDib image;
                ASSERT_TRUE(image.NewPixelBmp(nBit, 9, width, 600, 600));
                imgtk::CPixelCalibrate fast, table;
                table.UseFastPath(false);
                std::vector<uint8_t> in;
                for (imgtk::CPixelCalibrate* c : {&fast, &table}) {
                    std::vector<uint8_t> r(ref);
                    c->SetRefBW(black, whites);
                    ASSERT_TRUE(c->SetBlackWhite(r.data(), width, 600));
                    ASSERT_TRUE(c->Reset(&image, 0, gray, blackOnly));
                }
                std::vector<uint8_t> a(size_t(image.GetLineByte()) * 9);
                for (uint8_t& b : a)
                    b = uint8_t(rng());
                std::vector<uint8_t> b(a);
                fast.Convert(a.data(), 9);
                table.Convert(b.data(), 9);
                ASSERT_EQ(a, b);
            }
        }
    }
    // The fixed-point rows took the portable loop: SCANKIT_ISA=portable
    // or a processor without SSE4.1.
    if (imgtk_test::VectorPaths().empty())
        GTEST_SKIP() << imgtk_test::kNoVectorPath << "SSE4.1";
}

} // namespace
