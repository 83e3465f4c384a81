// CScalingTable and CScaling: tables, targets, resampled values, block
// invariance in both directions, padding and unhandled depths.
#include "scankit/Scaling.h"
#include "scankit/Dib.h"
#include "scankit/ScalingTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using imgtk::CDib;
using imgtk::CScaling;
using imgtk::CScalingTable;

namespace {

// Reads the first n entries through operator[] into a vector, so that a whole table is compared,
// and printed on failure, in one EXPECT_EQ.
std::vector<int32_t> Entries(CScalingTable& t, int32_t n) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i)
        v.push_back(t[i]);
    return v;
}

// One call of Reset(src, dst, count) with its expected result. For a reduction the entries are the
// source indices that are kept, so there are `length` of them; for an enlargement they are the
// destination position of each source element, so there are `count` of them.
struct TableCase {
    uint16_t src, dst;
    int32_t count;
    int32_t length;
    std::vector<int32_t> entries;
};

// An image of random bytes in its stride layout.
std::vector<uint8_t> RandomLines(int32_t stride, int32_t lines, unsigned seed) {
    // A fixed seed gives the same bytes on each run. The stride padding is random too, so padding
    // that leaks into the data bytes can show up as a difference.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size_t(stride) * lines);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// The value the interpolation gives `back` places before `base` on the way
// to `other`, written out as the running single-precision step.
uint8_t Fill(int base, int other, int gap, int back) {
    // The quotient equals (base - other) / gap, so subtracting it walks from base towards other.
    // Rounding it to float before widening is part of the expected result: over a long gap the
    // small error adds up in the loop below.
    const double step = static_cast<float>(double(other - base) / double(-gap));
    double x = base;
    for (int k = 0; k < back; ++k)
        x -= step;
    // Adding 0.5 before the truncation rounds halves up. With base 9, other 0, gap 2 and back 1
    // the step is 4.5, x becomes 4.5 and the result is 5.
    return static_cast<uint8_t>(static_cast<int>(x + 0.5));
}

// Feeds `src` (lines at stride) through a fresh scaler in blocks of the
// given sizes (cycled) in a buffer sized by CalcSrcBNLine; returns the
// destination lines concatenated with their data bytes only.
std::vector<uint8_t> ScaleInBlocks(CDib& srcDib, const std::vector<uint8_t>& src, int16_t dpi,
                                   int16_t mode, int average, const std::vector<int32_t>& blocks) {
    CScaling s;
    CDib dst;
    // A fatal ASSERT_ cannot be used here, because it returns without a value and this function
    // returns a vector. After a failed check the run therefore goes on.
    EXPECT_EQ(1, s.Reset(&srcDib, &dst, dpi, mode, average));
    const int32_t sStride = srcDib.GetLineByte();
    const int32_t dStride = dst.GetLineByte();
    const int32_t h = srcDib.GetHeight();
    std::vector<uint8_t> out;
    int32_t done = 0;
    size_t b = 0;
    while (done < h) {
        // The list of sizes starts over when it runs out, and the last block is cut to what is
        // left. With {7, 1, 4} and 29 lines the blocks are 7, 1, 4, 7, 1, 4 and 5.
        const int32_t n = std::min(blocks[b++ % blocks.size()], h - done);
        // room for the largest enlargement of the cases (below 8x)
        const int32_t cap = 8 * n + 8;
        // The buffer is new for each block, so a line that the scaler needs from the previous
        // block has to come from its own state. The larger of the two strides is used because
        // source and destination lines share this memory.
        std::vector<uint8_t> buf(size_t(cap) * std::max(sStride, dStride), 0xEE);
        std::memcpy(buf.data(), src.data() + size_t(done) * sStride, size_t(n) * sStride);
        // The null first argument makes the conversion work in place. The result is the number of
        // destination lines this block completed, which can differ from n, and the final 1 says
        // that lines lie at their strides.
        const int32_t got = s.Convert(nullptr, buf.data(), n, 1);
        for (int32_t i = 0; i < got; ++i)
            out.insert(out.end(), buf.begin() + size_t(i) * dStride,
                       buf.begin() + size_t(i) * dStride + dst.GetWByte());
        done += n;
    }
    // However the image was split, the blocks together must yield the full destination height.
    EXPECT_EQ(size_t(dst.GetHeight()) * dst.GetWByte(), out.size());
    return out;
}

} // namespace

// The reduction entries follow a running sum that starts at the ratio less 1, rounded with halves
// up: 300 to 200 gives 0.5, 2, 3.5, 5, 6.5, 8 and so 1, 2, 4, 5, 7, 8. Enlargement starts at 0:
// 200 to 300 gives 0, 1.5, 3, 4.5, 6 and so 0, 2, 3, 5, 6.
TEST(ScalingTable, ReductionAndInterpolationTables) {
    const TableCase cases[] = {
        {300, 150, 10, 5, {1, 3, 5, 7, 9}},
        {300, 200, 9, 6, {1, 2, 4, 5, 7, 8}},
        // the running sum adds the single-precision 3.3333332538604736 to
        // the start value 2.333... of the double ratio
        {300, 90, 20, 6, {2, 6, 9, 12, 16, 19}},
        {100, 300, 4, 10, {0, 3, 6, 9}},
        {200, 300, 5, 7, {0, 2, 3, 5, 6}},
        {300, 300, 3, 3, {0, 1, 2}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst << " over " << c.count);
        CScalingTable t;
        // Reset returns the destination length. For an enlargement that is the last entry plus 1,
        // as nothing is filled in after the last source element: entries 0, 3, 6, 9 give 10.
        EXPECT_EQ(c.length, t.Reset(c.src, c.dst, c.count));
        EXPECT_EQ(c.entries, Entries(t, int32_t(c.entries.size())));
        EXPECT_EQ(0, t[int32_t(c.entries.size())]); // the entry after the last stays 0
    }
}

TEST(ScalingTable, RefusesWhatItCannotBuild) {
    CScalingTable t;
    EXPECT_EQ(0, t.Reset(0, 300, 10));
    EXPECT_EQ(0, t.Reset(300, 0, 10));
    EXPECT_EQ(0, t.Reset(300, 150, 0));
    // The last element would land at 39999 * 65535, about 2.62 billion, which an int32_t cannot
    // hold.
    EXPECT_EQ(0, t.Reset(1, 65535, 40000)); // destination beyond 32 bits
    // Indices below or far beyond the table read as 0 instead of touching memory outside it.
    EXPECT_EQ(0, t[-1]);
    EXPECT_EQ(0, t[1 << 30]);
}

TEST(ScalingTable, KeepMask) {
    uint8_t mask[12];
    // The non-zero filler proves that the call also clears the places it does not mark.
    std::memset(mask, 7, sizeof mask);
    // Marks stand at the offset plus each table entry: offset 1 with entries 1, 3, 5, 7, 9 gives
    // 2, 4, 6, 8, 10. The return value is the number of elements kept.
    EXPECT_EQ(5, CScalingTable::GetScalingBit(mask, 300, 150, 12, 1, 10, 0));
    const uint8_t front[12] = {0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(front, mask, 12));
    // With the last argument set, offset and entries count from the end of the mask, so a mark
    // stands at 11 - offset - entry. Offset 1 with entries 1 to 9 gives 9, 7, 5, 3, 1.
    EXPECT_EQ(5, CScalingTable::GetScalingBit(mask, 300, 150, 12, 1, 10, 1));
    const uint8_t back[12] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(back, mask, 12));
    EXPECT_EQ(3, CScalingTable::GetScalingBit(mask, 300, 300, 12, 2, 3, 1));
    const uint8_t same[12] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(same, mask, 12));
    // marks past the mask are not written
    EXPECT_EQ(4, CScalingTable::GetScalingBit(mask, 300, 300, 12, 10, 4, 0));
    // Four elements from place 10 on would reach 13, and just 10 and 11 exist. Both must be 1, so
    // their sum less 1 is 1, while the returned count still includes the two that did not fit.
    EXPECT_EQ(1, mask[10] + mask[11] - 1);
}

// Enlarged sizes are (n - 1) * ratio + 1, so 10 by 4 at three times the resolution becomes 28 by
// 10. A direction that the mode forbids keeps its source size.
TEST(Scaling, TargetsByMode) {
    struct Case {
        uint16_t srcDpi;
        int16_t dpi, mode;
        int32_t width, height;
    };
    const Case cases[] = {
        {300, 600, CScaling::kReduceOnly, 10, 4},   {600, 300, CScaling::kEnlargeOnly, 10, 4},
        {300, 150, CScaling::kExact, 5, 2},         {300, 150, CScaling::kReduceOnly, 5, 2},
        {100, 300, CScaling::kEnlargeOnly, 28, 10}, {300, 150, 300, 5, 4}, // x to dpi, y to mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcDpi << " dpi " << c.dpi << " mode " << c.mode);
        CDib src, dst;
        // NewPixelBmp takes the height before the width: this source is 10 wide and 4 high.
        ASSERT_EQ(1, src.NewPixelBmp(8, 4, 10, c.srcDpi, c.srcDpi));
        CScaling s;
        ASSERT_EQ(1, s.Reset(&src, &dst, c.dpi, c.mode, 0));
        EXPECT_EQ(c.width, dst.GetWidth());
        EXPECT_EQ(c.height, dst.GetHeight());
        const bool same = c.width == 10 && c.height == 4;
        // When neither size changes, both queries have to be false; otherwise at least one must be
        // true. The null arguments show that the queries work without output pointers.
        EXPECT_EQ(!same, s.IsReduce(nullptr, nullptr) || s.IsInterpolate(nullptr, nullptr));
    }
}

TEST(Scaling, HorizontalReductionWithAndWithoutAveraging) {
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(8, 2, 10, 300, 300));
    for (int average : {0, 1}) {
        CScaling s;
        ASSERT_EQ(1, s.Reset(&src, &dst, 150, 0, average));
        ASSERT_EQ(5, dst.GetWidth());
        // Ten data bytes plus two bytes of padding make the 12-byte stride. The padding values
        // differ from the pixels, so a mean that ran past the last pixel would be noticed.
        uint8_t line[12] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0xA1, 0xA2};
        // two lines at 300 dpi keep line 1
        uint8_t buf[24];
        std::memcpy(buf, line, 12);
        std::memcpy(buf + 12, line, 12);
        ASSERT_EQ(1, s.Convert(nullptr, buf, 2, 1));
        const uint8_t plain[5] = {10, 30, 50, 70, 90};
        // Each mean covers the pixels from one kept index up to, but not including, the next:
        // indices 1 and 2 give (10 + 20) / 2 = 15. The last kept pixel has no next index to end
        // its range.
        const uint8_t mean[5] = {15, 35, 55, 75, 90}; // no averaging for the last pixel
        EXPECT_EQ(0, std::memcmp(average ? mean : plain, buf, 5)) << "average " << average;
    }
}

TEST(Scaling, ColourInterpolationValues) {
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(24, 1, 2, 100, 100));
    CScaling s;
    ASSERT_EQ(1, s.Reset(&src, &dst, 300, 300, 0)); // x 100 -> 300, y 100 -> 300
    ASSERT_EQ(4, dst.GetWidth());
    ASSERT_EQ(1, dst.GetHeight());
    // The 12 bytes of output are longer than the 8-byte source line, so the in-place buffer has to
    // be sized for the result.
    std::vector<uint8_t> buf(64, 0);
    const uint8_t in[6] = {0, 0, 0, 30, 60, 90};
    std::memcpy(buf.data(), in, 6);
    ASSERT_EQ(1, s.Convert(nullptr, buf.data(), 1, 1));
    // Every channel is interpolated on its own. The two pixels land at 0 and 3, and the channels
    // rise in steps of 10, 20 and 30 between them.
    const uint8_t want[12] = {0, 0, 0, 10, 20, 30, 20, 40, 60, 30, 60, 90};
    EXPECT_EQ(0, std::memcmp(want, buf.data(), 12));
}

// Two source lines land at rows 0 and 2, and row 1 lies between them. It can be computed once the
// second line has arrived, by which time the first may belong to an earlier block.
TEST(Scaling, VerticalInterpolationCarriesTheLastLineAcrossBlocks) {
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(8, 2, 4, 100, 100));
    const uint8_t l0[4] = {0, 100, 200, 255};
    const uint8_t l1[4] = {9, 0, 201, 0};
    uint8_t mean[4];
    for (int x = 0; x < 4; ++x)
        mean[x] = Fill(l1[x], l0[x], 2, 1);
    EXPECT_EQ(5, mean[0]); // (9 + 0 + 1) / 2, rounded up
    // exact mode with y = 150: entries 0, 2
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "two blocks" : "one block");
        CScaling s;
        ASSERT_EQ(1, s.Reset(&src, &dst, 100, 150, 0));
        ASSERT_EQ(3, dst.GetHeight());
        std::vector<uint8_t> buf(3 * 4);
        std::vector<uint8_t> out;
        if (!split) {
            std::memcpy(buf.data(), l0, 4);
            std::memcpy(buf.data() + 4, l1, 4);
            ASSERT_EQ(3, s.Convert(nullptr, buf.data(), 2, 1));
            out = buf;
        } else {
            std::memcpy(buf.data(), l0, 4);
            // The first line alone yields one row, because the row after it still waits for its
            // lower neighbour.
            ASSERT_EQ(1, s.Convert(nullptr, buf.data(), 1, 1));
            out.assign(buf.begin(), buf.begin() + 4);
            std::memcpy(buf.data(), l1, 4);
            // This block yields the interpolated row and then its own line. The first line has
            // just been overwritten in buf, so its values must come from the scaler.
            ASSERT_EQ(2, s.Convert(nullptr, buf.data(), 1, 1));
            out.insert(out.end(), buf.begin(), buf.begin() + 8);
        }
        EXPECT_EQ(0, std::memcmp(l0, out.data(), 4));
        EXPECT_EQ(0, std::memcmp(mean, out.data() + 4, 4));
        EXPECT_EQ(0, std::memcmp(l1, out.data() + 8, 4));
        // past the last destination line a block yields nothing
        EXPECT_EQ(0, s.Convert(nullptr, buf.data(), 1, 1));
    }
}

TEST(Scaling, InterpolatedValuesFollowTheSinglePrecisionStep) {
    // Gaps of 2, 3 and 4 (and mixed ones) compared with the running step.
    for (uint16_t dpi : {150, 200, 300, 400, 350, 7000}) {
        SCOPED_TRACE(testing::Message() << "100 -> " << dpi);
        CDib src, dst;
        ASSERT_EQ(1, src.NewPixelBmp(8, 1, 9, 100, 100));
        CScaling s;
        // The mode value 100 equals the source resolution, which leaves the vertical direction
        // unchanged.
        ASSERT_EQ(1, s.Reset(&src, &dst, dpi, 100, 0)); // horizontal only
        CScalingTable t;
        // A separate table supplies the positions at which source pixels are expected, such as 0,
        // 4, 7, 11 for 100 to 350.
        t.Reset(100, dpi, 9);
        const std::vector<uint8_t> in = RandomLines(12, 1, dpi);
        std::vector<uint8_t> buf(dst.GetLineByte() + 16);
        std::memcpy(buf.data(), in.data(), 12);
        ASSERT_EQ(1, s.Convert(nullptr, buf.data(), 1, 1));
        for (int i = 0; i + 1 < 9; ++i) {
            // Source pixels must arrive unchanged at their table positions. The places between are
            // checked counting back from the right-hand pixel, the direction in which the running
            // step rounds; a gap of 1 has none.
            EXPECT_EQ(in[i], buf[t[i]]);
            const int gap = t[i + 1] - t[i];
            for (int back = 1; back < gap; ++back)
                ASSERT_EQ(Fill(in[i + 1], in[i], gap, back), buf[t[i + 1] - back])
                    << "pixel " << i << " back " << back;
        }
        // The last pixel has no right-hand neighbour, so the loop over pairs does not reach it.
        EXPECT_EQ(in[8], buf[t[8]]);
    }
}

TEST(Scaling, OneBitLines) {
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(1, 1, 10, 100, 100));
    {
        CScaling s;
        ASSERT_EQ(1, s.Reset(&src, &dst, 300, 100, 0));
        ASSERT_EQ(28, dst.GetWidth());                   // entries 0, 3, ..., 27
        // The highest bit is the leftmost pixel. Pixel 0 fills places 0 to 2, pixel 2 fills 6 to 8
        // and pixel 9 sets just place 27, which gives 0xE3, 0x80, 0x00, 0x10.
        uint8_t buf[8] = {0xA0, 0x40, 0, 0, 0, 0, 0, 0}; // pixels 0, 2, 9 on
        ASSERT_EQ(1, s.Convert(nullptr, buf, 1, 1));
        // each position takes its left placed neighbour; spare bits cleared
        const uint8_t want[4] = {0xE3, 0x80, 0x00, 0x10};
        EXPECT_EQ(0, std::memcmp(want, buf, 4));
    }
    {
        CScaling s;
        ASSERT_EQ(1, s.Reset(&src, &dst, 50, 100, 1)); // 100 -> 50, keeps 1, 3, 5, 7, 9
        // Odd pixels are on and even ones off. Averaging is requested, yet the five kept pixels
        // must come out as plain picks: five set bits followed by three cleared spare bits, 0xF8.
        uint8_t buf[4] = {0x55, 0x40, 0x11, 0x22};
        ASSERT_EQ(1, s.Convert(nullptr, buf, 1, 1));
        EXPECT_EQ(0xF8, buf[0]);
        EXPECT_EQ(0x11, buf[2]); // padding untouched
    }
}

// The count is scaled by destination stride over source stride and truncated. 50 pixels of 3 bytes
// are 150, padded to 152, so 1, 7 and 100 give 0, 3 and 50.
TEST(Scaling, CalcSrcBNLineWithHorizontalReduction) {
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(24, 10, 100, 300, 300));
    CScaling s;
    ASSERT_EQ(1, s.Reset(&src, &dst, 150, 300, 0));
    ASSERT_EQ(300, src.GetLineByte());
    ASSERT_EQ(152, dst.GetLineByte());
    for (int32_t n : {1, 7, 100})
        EXPECT_EQ(n * 152 / 300, s.CalcSrcBNLine(n));
}

TEST(Scaling, BlocksGiveTheSameImageAsOneBlock) {
    struct Case {
        uint16_t nBit;
        int32_t width, height;
        uint16_t srcDpi;
        int16_t dpi, mode;
        int average;
    };
    const Case cases[] = {
        {8, 37, 29, 600, 300, 0, 1},   {24, 37, 29, 600, 300, 0, 1},  {24, 13, 20, 300, 90, 0, 0},
        {8, 23, 17, 200, 300, 0, 0},   {24, 23, 17, 100, 150, 0, 0},  {24, 11, 9, 100, 700, 0, 0},
        {1, 45, 19, 300, 450, 0, 0},   {1, 45, 19, 300, 200, 0, 0},   {16, 7, 15, 200, 200, 300, 0},
        {8, 31, 21, 300, 600, 150, 1}, {24, 9, 21, 150, 100, 600, 0}, {32, 5, 12, 300, 300, 200, 0},
    };
    // (depths 16 and 32 have no horizontal resampling: vertical only)
    const std::vector<std::vector<int32_t>> splits = {{1}, {2}, {3, 5}, {7, 1, 4}, {16}};
    // The result for the image in one block is the standard, and each split must reproduce it byte
    // for byte. Blocks of one line put a boundary after each source line, which tests the carried
    // state hardest.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.nBit << " width " << c.width << " "
                                        << c.srcDpi << " -> " << c.dpi << "/" << c.mode);
        CDib src;
        ASSERT_EQ(1, src.NewPixelBmp(c.nBit, c.height, c.width, c.srcDpi, c.srcDpi));
        const std::vector<uint8_t> img = RandomLines(src.GetLineByte(), c.height, c.width);
        const std::vector<uint8_t> whole =
            ScaleInBlocks(src, img, c.dpi, c.mode, c.average, {c.height});
        for (const auto& split : splits)
            EXPECT_EQ(whole, ScaleInBlocks(src, img, c.dpi, c.mode, c.average, split))
                << "first block " << split[0];
    }
}

TEST(Scaling, PaddingAndUnhandledDepths) {
    // Horizontal passes write the data bytes of each output line only.
    for (uint16_t nBit : {8, 24}) {
        CDib src, dst;
        ASSERT_EQ(1, src.NewPixelBmp(nBit, 3, 7, 300, 300));
        for (uint16_t dpi : {200, 500}) {
            SCOPED_TRACE(testing::Message() << "depth " << nBit << " to " << dpi);
            CScaling s;
            ASSERT_EQ(1, s.Reset(&src, &dst, dpi, 300, 0));
            const int32_t stride = std::max(src.GetLineByte(), dst.GetLineByte());
            // Two different fillers tell the buffers apart: a changed padding byte in out is
            // caught whether it was copied from the input or written by the pass.
            std::vector<uint8_t> buf(size_t(stride) * 4, 0xC3);
            std::vector<uint8_t> out(buf.size(), 0x5A);
            // With a first argument that is not null, the result goes to that separate buffer.
            ASSERT_EQ(3, s.Convert(out.data(), buf.data(), 3, 1));
            for (int32_t i = 0; i < 3; ++i)
                for (int32_t x = dst.GetWByte(); x < dst.GetLineByte(); ++x)
                    ASSERT_EQ(0x5A, out[size_t(i) * dst.GetLineByte() + x]) << i << "," << x;
        }
    }
    // Depth 16 has no horizontal resampling: the bytes stay as they were.
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(16, 2, 5, 300, 300));
    CScaling s;
    // Reset accepts this depth and describes the reduced width, even though Convert will not
    // resample the pixels.
    ASSERT_EQ(1, s.Reset(&src, &dst, 150, 300, 0));
    EXPECT_EQ(2, dst.GetWidth()); // keeps pixels 1 and 3
    std::vector<uint8_t> buf = RandomLines(src.GetLineByte(), 2, 5);
    const std::vector<uint8_t> before = buf;
    // The return value still counts both lines, so it does not reveal that the horizontal pass did
    // nothing.
    EXPECT_EQ(2, s.Convert(nullptr, buf.data(), 2, 1));
    EXPECT_EQ(before, buf);
}

TEST(Scaling, RefusesMissingDescriptors) {
    CScaling s;
    CDib empty, dst;
    EXPECT_EQ(0, s.Reset(nullptr, &dst, 300, 0, 0));
    EXPECT_EQ(0, s.Reset(&empty, &dst, 300, 0, 0));
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // No Reset has succeeded, so Convert reports no lines and leaves the buffer alone.
    EXPECT_EQ(0, s.Convert(nullptr, buf, 1, 1));
    EXPECT_EQ(5, buf[4]);
    EXPECT_EQ(9, s.CalcSrcBNLine(9)); // without descriptors
}

namespace {

// A straightforward rendering of the scaling formulas for one whole image
// of 8- or 24-bit lines: vertical pass first, then horizontal, every fill
// value from the running single-precision step. Returns the data bytes of
// the destination lines.
std::vector<uint8_t> ReferenceScale(const std::vector<uint8_t>& img, uint16_t nBit, int32_t width,
                                    int32_t height, uint16_t srcDpi, uint16_t dstX, uint16_t dstY,
                                    int average) {
    const int32_t ch = nBit / 8;
    // Lines are padded to a multiple of 4 bytes: 37 pixels of 3 bytes are 111, stored as 112.
    const int32_t stride = (width * ch + 3) & ~3;
    CScalingTable v, h;
    int32_t outH = v.Reset(srcDpi, dstY, height);
    std::vector<std::vector<uint8_t>> rows;
    auto line = [&](int32_t i) {
        return std::vector<uint8_t>(img.begin() + size_t(i) * stride,
                                    img.begin() + size_t(i) * stride + width * ch);
    };
    // A vertical reduction picks whole lines; `average` has no effect in this direction.
    if (dstY < srcDpi) {
        for (int32_t j = 0; j < outH; ++j)
            rows.push_back(line(v[j]));
    } else if (dstY > srcDpi) {
        // Rows are set by destination position and not in rising order, so they must exist
        // beforehand.
        rows.resize(outH);
        for (int32_t i = 0; i < height; ++i) {
            rows[v[i]] = line(i);
            if (i == 0)
                continue;
            const int32_t d = v[i - 1], upper = v[i];
            for (int32_t k = 1; k < upper - d; ++k) {
                std::vector<uint8_t> r(width * ch);
                for (int32_t x = 0; x < width * ch; ++x)
                    r[x] = Fill(rows[upper][x], rows[d][x], upper - d, k);
                rows[upper - k] = r;
            }
        }
    } else {
        for (int32_t i = 0; i < height; ++i)
            rows.push_back(line(i));
    }
    std::vector<uint8_t> out;
    // At equal resolution h is never built, and the branch for that case below does not read it.
    const int32_t outW = dstX == srcDpi ? width : h.Reset(srcDpi, dstX, width);
    for (const std::vector<uint8_t>& r : rows) {
        std::vector<uint8_t> o(size_t(outW) * ch);
        for (int32_t c = 0; c < ch; ++c) {
            auto px = [&](int32_t i) { return int(r[size_t(i) * ch + c]); };
            if (dstX < srcDpi) {
                for (int32_t j = 0; j < outW; ++j) {
                    const int32_t k = h[j];
                    int value = px(k);
                    // The range runs up to the next kept index, so the last pixel stays a plain
                    // pick. The check for equal entries keeps the divisor below from being zero.
                    if (average && j + 1 < outW && h[j + 1] != k) {
                        int sum = 0;
                        for (int32_t t = k; t < h[j + 1]; ++t)
                            sum += px(t);
                        // The integer division drops the fraction: 10 and 25 average to 17.
                        value = sum / (h[j + 1] - k);
                    }
                    o[size_t(j) * ch + c] = uint8_t(value);
                }
            } else if (dstX > srcDpi) {
                for (int32_t i = 0; i < width; ++i) {
                    o[size_t(h[i]) * ch + c] = uint8_t(px(i));
                    // Fill values depend on the next source pixel, so nothing is filled after the
                    // last one.
                    if (i + 1 < width)
                        for (int32_t back = 1; back < h[i + 1] - h[i]; ++back)
                            o[size_t(h[i + 1] - back) * ch + c] =
                                Fill(px(i + 1), px(i), h[i + 1] - h[i], back);
                }
            } else {
                for (int32_t j = 0; j < outW; ++j)
                    o[size_t(j) * ch + c] = uint8_t(px(j));
            }
        }
        out.insert(out.end(), o.begin(), o.end());
    }
    return out;
}

} // namespace

TEST(Scaling, MatchesTheReferenceOverRandomShapes) {
    // The fixed seed makes the shapes repeat from run to run. The order of the draws matters: one
    // more or one fewer changes the shapes that follow.
    std::mt19937 rng(2024);
    // Fixed ratios of the specialised line loops (1.5, 2, gaps of 1 and 2,
    // 2:1 averaging) first, then random ones.
    const uint16_t fixedDst[][2] = {{600, 600},   {300, 600}, {600, 300}, {500, 700},
                                    {800, 400},   {450, 300}, {300, 150}, {700, 90},
                                    {1000, 1000}, {200, 200}, {200, 800}};
    for (int round = 0; round < 160; ++round) {
        const uint16_t nBit = (round & 1) ? 24 : 8;
        const uint16_t srcDpi = 400;
        uint16_t dstX, dstY;
        // Two successive rounds share a pair of resolutions, so each of the 11 fixed pairs runs at
        // 8 and at 24 bits in rounds 0 to 21.
        const bool fixed = round / 2 < int(std::size(fixedDst));
        if (fixed) {
            dstX = fixedDst[round / 2][0];
            dstY = fixedDst[round / 2][1];
        } else {
            // The values stay below 1660, about 4.15 times the source resolution, which fits the
            // room for 8x that ScaleInBlocks allows.
            dstX = static_cast<uint16_t>(60 + rng() % 1600);
            dstY = static_cast<uint16_t>(60 + rng() % 1600);
        }
        const int32_t width = 1 + int32_t(rng() % 90);
        const int32_t height = 1 + int32_t(rng() % 24);
        const int average = fixed ? 1 : int(rng() % 2);
        SCOPED_TRACE(testing::Message() << "depth " << nBit << " " << width << "x" << height
                                        << " 400 -> " << dstX << "/" << dstY << " avg " << average);
        CDib src;
        ASSERT_EQ(1, src.NewPixelBmp(nBit, height, width, srcDpi, srcDpi));
        const std::vector<uint8_t> img = RandomLines(src.GetLineByte(), height, unsigned(round));
        const std::vector<uint8_t> want =
            ReferenceScale(img, nBit, width, height, srcDpi, dstX, dstY, average);
        const int32_t split = 1 + int32_t(rng() % 6);
        // mode dstY: x scales to dpi, y to the mode value
        ASSERT_EQ(want, ScaleInBlocks(src, img, int16_t(dstX), int16_t(dstY), average,
                                      {round % 3 == 0 ? height : split}));

        // Horizontally only, with the lines packed at their data widths, in place.
        CScaling packed;
        CDib dst;
        // Passing the source resolution as the mode switches off vertical scaling, so the line
        // count stays the same.
        ASSERT_EQ(1, packed.Reset(&src, &dst, int16_t(dstX), int16_t(srcDpi), average));
        const int32_t srcBytes = src.GetWByte(), dstBytes = dst.GetWByte();
        // Source and result share the buffer, so it needs the wider of the two line widths for
        // each line.
        std::vector<uint8_t> buf(size_t(std::max(srcBytes, dstBytes)) * height);
        for (int32_t i = 0; i < height; ++i)
            std::memcpy(buf.data() + size_t(i) * srcBytes,
                        img.data() + size_t(i) * src.GetLineByte(), srcBytes);
        // The final 0 says that lines follow each other without stride padding, both going in and
        // coming out.
        ASSERT_EQ(height, packed.Convert(nullptr, buf.data(), height, 0));
        // After a reduction the result is shorter than the source, and the leftover bytes must go
        // before the vectors are compared.
        buf.resize(size_t(dstBytes) * height);
        EXPECT_EQ(ReferenceScale(img, nBit, width, height, srcDpi, dstX, srcDpi, average), buf);
    }
}
