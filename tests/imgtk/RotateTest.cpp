// CRotate: rotation as a line filter, and the static flips.
#include "scankit/Rotate.h"
#include "imgtk/IsaPaths.h"
#include "imgtk/TestImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using imgtk::CDib;
using imgtk::CRotate;
using imgtk_test::Fill;

namespace {

// The rotation written out the plain way from the start point the filter
// reports: coordinates accumulated pixel by pixel and line by line,
// nearest source pixel (rounded half up), white outside.
std::vector<uint8_t> ReferenceRotate(const std::vector<uint8_t>& src, int32_t w, int32_t h,
                                     double angle, int32_t outW, int32_t outH, double col,
                                     double row) {
    // The factor is 3.1415926 / 180 and departs from pi / 180 in the ninth significant digit.
    // Results are compared for exact equality, so a finer constant here could move a point near a
    // pixel boundary into the neighbouring pixel.
    const double rad = angle * 0.017453292222222222;
    const double c = std::cos(rad), s = std::sin(rad);
    // Both strides round up to a multiple of 4 bytes: 5 pixels take 15 bytes and a stride of 16.
    // The output starts as zeros and only pixels are written, so comparing whole buffers also
    // requires zero padding from the filter.
    const int32_t ss = (3 * w + 3) / 4 * 4, ds = (3 * outW + 3) / 4 * 4;
    std::vector<uint8_t> out(size_t(ds) * outH, 0);
    for (int32_t j = 0; j < outH; ++j) {
        double r = row, cc = col;
        for (int32_t i = 0; i < outW; ++i) {
            // Half up means that -0.5 becomes 0 and counts as inside, while w - 0.5 becomes w and
            // is outside. The values stay double until the range test has passed, so no negative
            // coordinate is converted to size_t.
            const double y = std::floor(r + 0.5), x = std::floor(cc + 0.5);
            uint8_t* o = &out[size_t(j) * ds + 3 * i];
            if (y >= 0 && y < h && x >= 0 && x < w)
                std::memcpy(o, &src[size_t(y) * ss + 3 * size_t(x)], 3);
            else
                o[0] = o[1] = o[2] = 255;
            // One pixel to the right moves the source point by (cos, sin). Adding the step, rather
            // than multiplying it by i, carries the same rounding along the line as the
            // accumulation under test.
            r += s;
            cc += c;
        }
        // The next line starts one step at right angles to the walk, (-sin, cos), again by
        // addition from the previous line's start.
        row += c;
        col -= s;
    }
    return out;
}

// The tests take sizes, depth and resolution from src and dst; the pixels travel through image and
// the buffers handed to Rotate. dst gets its format from Reset.
struct Rotation {
    CDib src, dst;
    CRotate rot;
    std::vector<uint8_t> image; // source lines, top first
};

// The fill seed depends on the size alone, so two Rotations of equal size hold the same image; the
// comparisons between block splits and between paths rest on that. Row padding is filled as well,
// so padding taken for pixels would show in the output. A failed ASSERT returns only from Prepare,
// and the calling test goes on.
void Prepare(Rotation& t, int32_t w, int32_t h, double angle) {
    ASSERT_EQ(1, t.src.NewPixelBmp(24, h, w, 300, 300));
    t.image.assign(size_t(t.src.GetLineByte()) * h, 0);
    Fill(t.image.data(), t.image.size(), uint32_t(w * 31 + h));
    ASSERT_EQ(1, t.rot.Reset(&t.src, &t.dst, angle));
}

// Runs the image through in blocks of the given sizes (cycled; the whole
// image for {0}), then makes the one final call with 0 lines. Every call
// stays within the room CalcSrcBNLine asked for, the final call delivers
// what CalcSrcBNLine(0) announced, and nothing is left after it.
std::vector<uint8_t> RotateInBlocks(Rotation& t, const std::vector<int32_t>& blocks) {
    const int32_t h = t.src.GetHeight(), ss = t.src.GetLineByte(), ds = t.dst.GetLineByte();
    std::vector<uint8_t> out;
    auto run = [&](const uint8_t* lines, int32_t n) {
        // The limit has to be asked for before Rotate, because its answer changes as lines are
        // delivered. With margin 0 the lines pass through and CalcSrcBNLine gives 0, so the limit
        // is then the n lines handed in.
        const int32_t limit = t.rot.GetMargin() ? t.rot.CalcSrcBNLine(n) : n;
        // Rotate works in place, so the buffer must hold the larger of input and output. For
        // 100x50 at 10 degrees in one call that is max(50 * 300, 66 * 328) = 21648 bytes.
        const size_t room = std::max(size_t(n) * ss, size_t(limit) * ds);
        // The extra byte at the end is the guard checked after the call. It also keeps the buffer
        // non-empty when nothing goes in and nothing is announced.
        std::vector<uint8_t> buf(room + 1, 0xEE);
        if (n > 0)
            std::memcpy(buf.data(), lines, size_t(n) * ss);
        const int32_t got = t.rot.Rotate(buf.data(), n);
        EXPECT_LE(got, limit);
        EXPECT_EQ(0xEE, buf[room]) << "wrote past the room CalcSrcBNLine asked for";
        out.insert(out.end(), buf.begin(), buf.begin() + size_t(got) * ds);
        return std::make_pair(got, limit);
    };
    size_t b = 0;
    for (int32_t done = 0; done < h;) {
        // The sizes repeat until the image is used up, and the last block is cut to what remains:
        // 40 lines in blocks of {3, 17, 1, 40, 8} go in as 3, 17, 1 and 19.
        const int32_t want = blocks[b++ % blocks.size()];
        const int32_t n = std::min(want > 0 ? want : h, h - done);
        run(t.image.data() + size_t(done) * ss, n);
        done += n;
    }
    // A pass-through filter holds nothing back and gets no final call. For a real rotation the
    // announced count is an upper limit while lines go in, but must be exact once the input has
    // ended.
    if (t.rot.GetMargin()) {
        const auto [got, announced] = run(nullptr, 0);
        EXPECT_EQ(got, announced);
        EXPECT_EQ(0, run(nullptr, 0).first) << "a second final call found lines left";
    }
    return out;
}

std::vector<uint8_t> RotateInBlocks(Rotation& t, int32_t block) {
    return RotateInBlocks(t, std::vector<int32_t>{block});
}

// The start point comes from the filter itself, so this checks the walk and the pixel choice, not
// where the image lies on the canvas; NoSourcePixelFallsOffTheCanvas covers that. Tests call it
// before or after the run, so the start point must keep its value from Reset.
std::vector<uint8_t> Reference(const Rotation& t, double angle) {
    double col = 0, row = 0;
    t.rot.GetStartPoint(&col, &row);
    return ReferenceRotate(t.image, t.src.GetWidth(), t.src.GetHeight(), angle, t.dst.GetWidth(),
                           t.dst.GetHeight(), col, row);
}

} // namespace

TEST(Rotate, ResetComputesTheRotatedSizeAndMargin) {
    Rotation t;
    Prepare(t, 100, 50, 10.0);
    // With cos 0.985 and sin 0.174, 100 * sin is 17.36 for a margin of 17, the width is 98.48 +
    // 8.68 + 2 = 109.16, and the height is 49.24 + 17 = 66.24, each truncated.
    EXPECT_EQ(17, t.rot.GetMargin());
    EXPECT_EQ(109, t.dst.GetWidth());
    EXPECT_EQ(66, t.dst.GetHeight());
    EXPECT_EQ(24, t.dst.GetNBit());
    uint16_t x = 0, y = 0;
    t.dst.GetDPI(&x, &y);
    EXPECT_EQ(300, x);
    EXPECT_EQ(66, t.rot.CalcSrcBNLine(50));
    EXPECT_EQ(66, t.rot.CalcSrcBNLine(0)); // a final call now would deliver all
    RotateInBlocks(t, 0);
    EXPECT_EQ(0, t.rot.CalcSrcBNLine(0));
}

TEST(Rotate, AnglesBeyondSixtyDegreesAndUnrotatableFormatsAreRefused) {
    CDib src, dst;
    ASSERT_EQ(1, src.NewPixelBmp(24, 10, 10, 100, 100));
    CRotate rot;
    EXPECT_EQ(1, rot.Reset(&src, &dst, 60.0));
    EXPECT_EQ(1, rot.Reset(&src, &dst, -60.0));
    EXPECT_EQ(0, rot.Reset(&src, &dst, 60.5));
    EXPECT_EQ(0, rot.Reset(&src, &dst, -60.5));
    // Every ordered comparison with NaN is false, so a plain test for an angle above the limit
    // would let it through; the refusal has to cover it explicitly.
    EXPECT_EQ(0, rot.Reset(&src, &dst, std::nan("")));
    EXPECT_EQ(0, rot.Reset(nullptr, &dst, 0.0));
    EXPECT_EQ(0, rot.Reset(&src, nullptr, 0.0));
    CDib gray;
    ASSERT_EQ(1, gray.NewPixelBmp(8, 10, 10, 100, 100));
    EXPECT_EQ(0, rot.Reset(&gray, &dst, 10.0)) << "only 24-bit lines rotate";
    // At angle 0 the lines are passed on without being read as pixels, so the depth restriction
    // does not apply.
    EXPECT_EQ(1, rot.Reset(&gray, &dst, 0.0));
    EXPECT_EQ(10, dst.GetWidth());
}

TEST(Rotate, ZeroAndNegligibleAnglesPassLinesThrough) {
    // Over 20 pixels, 0.2 degrees shifts the line by 20 * 0.0035 = 0.07 pixel, which leaves a
    // margin of 0.
    for (double angle : {0.0, 0.2}) { // 0.2 degrees moves less than a pixel over 20 pixels
        SCOPED_TRACE(angle);
        Rotation t;
        Prepare(t, 20, 9, angle);
        EXPECT_EQ(0, t.rot.GetMargin());
        EXPECT_EQ(20, t.dst.GetWidth());
        EXPECT_EQ(9, t.dst.GetHeight());
        // In pass-through the announced count is 0 although Rotate returns all 9 lines. A caller
        // sizing its buffer must therefore look at GetMargin first, as RotateInBlocks does.
        EXPECT_EQ(0, t.rot.CalcSrcBNLine(9));
        std::vector<uint8_t> buf = t.image;
        EXPECT_EQ(9, t.rot.Rotate(buf.data(), 9));
        EXPECT_EQ(t.image, buf);
    }
}

TEST(Rotate, WholeImageCallFollowsTheInverseMapping) {
    const struct {
        int32_t w, h;
        double angle;
    } cases[] = {{40, 17, 2.0},  {23, 17, -7.0},  {40, 9, 10.0}, {9, 40, 45.0},
                 {31, 12, 60.0}, {31, 12, -60.0}, {5, 1, 30.0},  {100, 50, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.angle);
        Rotation t;
        Prepare(t, c.w, c.h, c.angle);
        const std::vector<uint8_t> whole = RotateInBlocks(t, 0);
        EXPECT_EQ(Reference(t, c.angle), whole);
    }
}

TEST(Rotate, BlockSequencesGiveTheWholeImageResult) {
    const struct {
        int32_t w, h;
        double angle;
    } cases[] = {{90, 17, 2.0},  {23, 17, -7.0},  {40, 30, 10.0}, {12, 40, 45.0},
                 {31, 25, 60.0}, {31, 25, -60.0}, {64, 64, -3.5}};
    for (const auto& c : cases) {
        Rotation whole;
        Prepare(whole, c.w, c.h, c.angle);
        const std::vector<uint8_t> expect = RotateInBlocks(whole, 0);
        // The blocks together must deliver exactly the canvas the header reports; without this
        // check, two equally short outputs would compare equal below.
        ASSERT_EQ(size_t(whole.dst.GetLineByte()) * whole.dst.GetHeight(), expect.size());
        // Small blocks can be shorter than the margin, so a call may have little or nothing to
        // deliver. A block of 16 leaves the 17-line images a last block of a single line.
        for (int32_t block : {1, 2, 3, 7, 16}) {
            SCOPED_TRACE(testing::Message()
                         << c.w << "x" << c.h << " at " << c.angle << " block " << block);
            Rotation t;
            Prepare(t, c.w, c.h, c.angle);
            EXPECT_EQ(expect, RotateInBlocks(t, block));
        }
    }
}

// Random block sequences, the kind that once needed several closing calls
// or came out short: one final call completes every stream.
TEST(Rotate, RandomStreamsNeedOneFinalCall) {
    const struct {
        int32_t w, h;
        double angle;
    } cases[] = {{14, 115, 7.3}, {14, 115, -7.3}, {60, 33, 25.0}, {7, 90, 59.0}, {120, 10, -1.5}};
    uint32_t seed = 12345;
    // Returns 1 to most from a fixed seed, so a failing stream can be repeated. The shift drops
    // the low bits, which have short periods in a generator modulo 2^32.
    auto next = [&seed](int32_t most) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(most)) + 1;
    };
    for (const auto& c : cases) {
        Rotation whole;
        Prepare(whole, c.w, c.h, c.angle);
        const std::vector<uint8_t> expect = Reference(whole, c.angle);
        ASSERT_EQ(expect, RotateInBlocks(whole, 0));
        for (int stream = 0; stream < 40; ++stream) {
            // Eight sizes are drawn and then cycled. Odd streams use 1 to 4 lines a call, even
            // ones up to 40, which can take a whole 33-line image at once.
            std::vector<int32_t> blocks(8);
            for (int32_t& n : blocks)
                n = next(stream % 2 ? 4 : 40);
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.angle << " stream "
                                            << stream << " first " << blocks[0]);
            Rotation t;
            Prepare(t, c.w, c.h, c.angle);
            ASSERT_EQ(expect, RotateInBlocks(t, blocks));
        }
    }
}

// Every source pixel's centre, rotated, lands on the canvas the header
// reports: i in [-0.5, W' - 0.5) and j in [-0.5, H' - 0.5), the area of
// the canvas pixels. The canvas keeps the formula's size,
// integer(W |cos| + H |sin| + 2) by integer(H |cos| + margin), plus one line
// where those truncations leave it short of the rotated image.
TEST(Rotate, NoSourcePixelFallsOffTheCanvas) {
    // The case 40x17 at 2 degrees shows the added line: 17 cos is 16.99, plus a margin of 1 gives
    // 17.99, truncated to 17. The pixel centres span 39 sin + 16 cos = 17.35 lines, so 18 are
    // needed.
    const struct {
        int32_t w, h;
        double angle;
        int32_t outW, outH;
    } cases[] = {
        {100, 50, 10.0, 109, 66},    {1000, 400, -30.0, 1068, 846}, {1000, 400, 30.0, 1068, 846},
        {600, 800, 60.0, 994, 919},  {14, 115, 7.3, 30, 115},       {40, 17, 2.0, 42, 18},
        {9, 40, 45.0, 36, 34},       {31, 12, -60.0, 27, 32},       {5, 1, 30.0, 6, 2},
        {200, 2000, 2.0, 271, 2005}, {2550, 60, -0.5, 2552, 82},    {3, 2, 60.0, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.angle);
        CDib src, dst;
        ASSERT_EQ(1, src.NewPixelBmp(24, c.h, c.w, 300, 300));
        CRotate rot;
        ASSERT_EQ(1, rot.Reset(&src, &dst, c.angle));
        EXPECT_EQ(c.outW, dst.GetWidth());
        EXPECT_EQ(c.outH, dst.GetHeight());
        double c0 = 0, r0 = 0;
        rot.GetStartPoint(&c0, &r0);
        const double rad = c.angle * 0.017453292222222222;
        const double co = std::cos(rad), si = std::sin(rad);
        int64_t off = 0;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                // This inverts the filter's walk: output pixel (i, j) reads source (c0 + i cos - j
                // sin, r0 + i sin + j cos), and the transposed matrix leads from a source centre
                // back to the canvas.
                const double i = (x - c0) * co + (y - r0) * si;
                const double j = -(x - c0) * si + (y - r0) * co;
                // Negating the whole range test makes a NaN coordinate count as off the canvas.
                // Misses are summed because a case has up to 480000 pixels, and one message per
                // pixel would bury the result.
                off += !(i >= -0.5 && i < dst.GetWidth() - 0.5 && j >= -0.5 &&
                         j < dst.GetHeight() - 0.5);
            }
        EXPECT_EQ(0, off) << "source pixels off the canvas";
    }
}

TEST(Rotate, ResetStartsANewImage) {
    Rotation t;
    Prepare(t, 30, 20, 5.0);
    const std::vector<uint8_t> first = RotateInBlocks(t, 4);
    // The filter has just finished a complete stream, so stored lines or positions that survived
    // Reset would change the second output. The differing block sizes do not matter, since the
    // result is independent of the split.
    ASSERT_EQ(1, t.rot.Reset(&t.src, &t.dst, 5.0));
    EXPECT_EQ(first, RotateInBlocks(t, 6));
}

TEST(Rotate, StreamingMemoryFollowsTheBlockNotTheImage) {
    Rotation t;
    Prepare(t, 200, 2000, 2.0);
    const int32_t margin = t.rot.GetMargin();
    RotateInBlocks(t, 16);
    // The bound contains no image height: with a margin of 6 it comes to 52 lines for an image of
    // 2000. The count is read after the stream has ended.
    EXPECT_LE(t.rot.GetStoreLines(), 2 * (16 + margin + 4));
}

// A whole image in one call: the filter copies the block only as far as
// the delivered lines need it, so it keeps the lines one output line spans
// and the rows the (wider) output lines run ahead of the input, a group of
// 8 lines apart, not the image.
TEST(Rotate, AWholeImageInOneCallKeepsOnlyTheSpanOfALine) {
    Rotation t;
    Prepare(t, 1275, 2000, 2.0);
    const int32_t margin = t.rot.GetMargin();
    const int64_t ss = t.src.GetLineByte(), ds = t.dst.GetLineByte();
    // Output overwrites the same buffer the input arrives in. Expressed in input lines, rounded
    // up, the output takes about 2156, so it runs some 156 lines ahead, and source rows must be
    // stored before they are overwritten.
    const int32_t ahead = int32_t((t.dst.GetHeight() * ds + ss - 1) / ss) - 2000;
    const std::vector<uint8_t> out = RotateInBlocks(t, 0);
    EXPECT_EQ(Reference(t, 2.0), out);
    EXPECT_LE(t.rot.GetStoreLines(), 2 * (margin + ahead + 8 + 4));
    // The bound above comes to more than 400 lines here, so this fixed limit is the tighter of the
    // two.
    EXPECT_LT(t.rot.GetStoreLines(), 200);
}

// The rotation's output recorded before its vector path and its copying
// of the source on demand: FNV-1a hashes of every delivered line (padding
// included) for angles, sizes and source widths around the vector steps.
// Both paths and every block split give exactly these bytes.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    // Starting value and multiplier are those of 64-bit FNV-1a, which takes in the byte before
    // multiplying. The product is meant to wrap modulo 2^64.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// The hashes also depend on Fill, the seed in Prepare, the degree factor and the zero row padding.
// Changing any of these alters them even when the rotation itself still picks the right pixels.
TEST(Rotate, OutputsStayTheRecordedBytesOnEveryPathAndBlockSplit) {
    const struct {
        int32_t w, h;
        double angle;
        int32_t outW, outH;
        uint64_t hash;
    } cases[] = {
        {40, 17, 2, 42, 18, 0x893ef0bbd57ed0e6ull},
        {23, 17, -7, 26, 19, 0x63dff11264eb2df1ull},
        {9, 40, 45, 36, 34, 0x27abce585d1d4b0aull},
        {31, 12, 60, 27, 32, 0xecf91c1df540469full},
        {31, 12, -60, 27, 32, 0xe46784e9dcc4c6adull},
        {5, 1, 30, 6, 2, 0x3332a4fa99bc2db2ull},
        {3, 2, 60, 5, 3, 0xf136b0e4d7eec4a8ull},
        {257, 131, 2, 263, 139, 0x6944cd62628e1e2full},
        {257, 131, -2, 263, 139, 0xf4020d2ddb977479ull},
        {300, 97, 0.7, 303, 100, 0x8b7234cf674d4bacull},
        {300, 97, -0.5, 302, 99, 0xd58c6b2ea72affd8ull},
        {199, 203, 13.3, 242, 243, 0x44232847895f386bull},
        {64, 64, -33, 90, 88, 0xa23a17c6aaf1c0d5ull},
        {211, 150, 59.99, 237, 257, 0x23fe92aa2140b40bull},
        {150, 211, -44.5, 256, 255, 0x9b8f7e0dcffd74bdull},
        {1021, 40, 1.1, 1023, 59, 0x7ac2b2d2ecf3d911ull},
        {37, 500, 3, 65, 501, 0x447190123f5670baull},
        {500, 300, -17, 567, 432, 0x68df5e4ac0e41e3cull},
        {1275, 330, 2, 1287, 374, 0x238b0692d405bba6ull},
        {5100, 120, 2, 5103, 297, 0xd049a438dd240bc8ull},
        {5100, 96, -1.3, 5102, 211, 0xff23bd08fbddf1fdull},
        {333, 777, 0.25, 338, 778, 0xa964a3639ca80068ull},
        {17, 3, -60, 13, 15, 0x8b91afa9cc63f33eull},
        {2, 9, 45, 9, 7, 0x02e4bba46c4eb505ull},
    };
    const std::vector<std::vector<int32_t>> splits = {{0}, {1}, {5}, {16}, {64}, {3, 17, 1, 40, 8}};
    for (const auto& c : cases)
        for (const bool fast : {true, false})
            for (const auto& split : splits) {
                SCOPED_TRACE(testing::Message()
                             << c.w << "x" << c.h << " at " << c.angle
                             << (fast ? " vector" : " portable") << " block " << split[0]);
                Rotation t;
                Prepare(t, c.w, c.h, c.angle);
                // The switch is made after Reset and before the first line goes in, so it must
                // take effect on a filter already prepared. Without AVX2 both settings run the
                // portable loop and must still give the recorded hash.
                t.rot.UseFastPath(fast);
                ASSERT_EQ(c.outW, t.dst.GetWidth());
                ASSERT_EQ(c.outH, t.dst.GetHeight());
                EXPECT_EQ(c.hash, Fnv1a(RotateInBlocks(t, split)));
            }
}

// Random angles, sizes and block splits: the vector path gives the
// portable loop's bytes.
TEST(Rotate, VectorPathEqualsThePortableLoop) {
    // Without AVX2 both sides would run the portable loop, which
    // OutputsStayTheRecordedBytesOnEveryPathAndBlockSplit checks.
    if (imgtk::kernels::BestIsa() != imgtk::kernels::Isa::kAvx2)
        GTEST_SKIP() << imgtk_test::kNoVectorPath << "AVX2";
    uint32_t seed = 2027;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int run = 0; run < 60; ++run) {
        // Every third run may be up to 700 pixels wide; the others stay within 90, where short
        // lines and leftover pixels after the vector steps weigh more.
        const int32_t w = 1 + int32_t(next(run % 3 ? 90 : 700));
        const int32_t h = 1 + int32_t(next(120));
        // The draw 0 to 1200000 becomes -60.0000 to 60.0000 in steps of 0.0001, both ends being
        // angles that Reset accepts; a draw of 1000000 gives 40 degrees.
        const double angle = (double(next(1200001)) - 600000.0) / 10000.0;
        std::vector<int32_t> blocks(6);
        for (int32_t& b : blocks)
            b = 1 + int32_t(next(run % 2 ? 12 : 70));
        SCOPED_TRACE(testing::Message()
                     << w << "x" << h << " at " << angle << " first block " << blocks[0]);
        Rotation portable, vector;
        Prepare(portable, w, h, angle);
        Prepare(vector, w, h, angle);
        portable.rot.UseFastPath(false);
        ASSERT_EQ(RotateInBlocks(portable, blocks), RotateInBlocks(vector, blocks));
    }
}

// --- flips ---------------------------------------------------------------------

TEST(Flip, VFlipReversesTheLineOrder) {
    for (int32_t n : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(n);
        const int32_t stride = 8;
        // The four bytes after the last line are a guard, and keep the buffer non-empty for n = 0.
        // Odd counts leave a middle line that must stay as it is.
        std::vector<uint8_t> buf(size_t(stride) * n + 4);
        Fill(buf.data(), buf.size(), uint32_t(n));
        std::vector<uint8_t> orig = buf;
        ASSERT_EQ(1, CRotate::VFlip(buf.data(), n, stride));
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(0, std::memcmp(&buf[size_t(i) * stride], &orig[size_t(n - 1 - i) * stride],
                                     stride));
        EXPECT_TRUE(std::equal(orig.end() - 4, orig.end(), buf.end() - 4));
    }
}

TEST(Flip, HFlipExamples) {
    uint8_t a[4] = {0x01, 0xAA, 0xAA, 0xAA};
    CRotate::HFlip(a, 1, 1, 4, 1);
    EXPECT_EQ(0x80, a[0]);
    EXPECT_EQ(0xAA, a[1]);
    // At 4 bits the units are half bytes: 1 2 3 4 becomes 4 3 2 1, so bytes change places and
    // their halves are swapped too.
    uint8_t b[4] = {0x12, 0x34, 0xAA, 0xAA};
    CRotate::HFlip(b, 4, 1, 4, 2);
    EXPECT_EQ(0x43, b[0]);
    EXPECT_EQ(0x21, b[1]);
    // At 16 bits the two units change places, but the bytes inside each keep their order.
    uint8_t c[4] = {1, 2, 3, 4};
    CRotate::HFlip(c, 16, 1, 4, 4);
    EXPECT_EQ((std::vector<uint8_t>{3, 4, 1, 2}), std::vector<uint8_t>(c, c + 4));
    // The outer bytes are each other's bit reversal, so exchanging them gives the same values back
    // and only the middle byte visibly changes, 0x01 to 0x80.
    uint8_t d[3] = {0x0F, 0x01, 0xF0}; // a middle byte is reversed in place
    CRotate::HFlip(d, 1, 1, 4, 3);
    EXPECT_EQ((std::vector<uint8_t>{0x0F, 0x80, 0xF0}), std::vector<uint8_t>(d, d + 3));
}

namespace {

// Unit u of a line of `bits`-bit units (bits < 8: packed from the high bits).
uint32_t GetUnit(const uint8_t* line, int bits, int u) {
    // For 1-bit units, u = 10 reads byte 1 with a shift of 8 - 1 - 2 = 5, the third bit from the
    // top.
    if (bits < 8)
        return (line[u * bits / 8] >> (8 - bits - (u * bits) % 8)) & ((1 << bits) - 1);
    uint32_t v = 0;
    // Bytes are joined in storage order, so a flip that also reversed the bytes within a unit
    // would not compare equal.
    for (int k = 0; k < bits / 8; ++k)
        v = v << 8 | line[u * bits / 8 + k];
    return v;
}

} // namespace

TEST(Flip, HFlipMirrorsEveryAcceptedDepthAndKeepsPadding) {
    for (uint16_t nBit : {1, 4, 8, 16, 24, 32}) {
        for (int32_t units : {1, 2, 3, 5, 8, 13}) {
            SCOPED_TRACE(testing::Message() << "code " << nBit << " units " << units);
            // Lines of whole bytes: 1- and 4-bit lines mirror their spare bits too.
            const int32_t lineBytes = nBit < 8 ? units : units * nBit / 8;
            const int32_t nUnits = lineBytes * 8 / nBit;
            // The added 4 bytes guarantee padding on every line: 13 units of 24 bits take 39
            // bytes, rounded to 40, and the stride is 44.
            const int32_t stride = (lineBytes + 3) / 4 * 4 + 4;
            const int32_t lines = 3;
            std::vector<uint8_t> buf(size_t(stride) * lines);
            Fill(buf.data(), buf.size(), nBit * 100u + units);
            const std::vector<uint8_t> orig = buf;
            ASSERT_EQ(1, CRotate::HFlip(buf.data(), nBit, lines, stride, lineBytes));
            for (int32_t l = 0; l < lines; ++l) {
                const uint8_t* o = &orig[size_t(l) * stride];
                const uint8_t* n = &buf[size_t(l) * stride];
                for (int32_t u = 0; u < nUnits; ++u)
                    ASSERT_EQ(GetUnit(o, nBit, u), GetUnit(n, nBit, nUnits - 1 - u)) << u;
                EXPECT_TRUE(std::equal(o + lineBytes, o + stride, n + lineBytes)) << "padding";
            }
            // Mirroring twice must restore the whole buffer, padding included.
            ASSERT_EQ(1, CRotate::HFlip(buf.data(), nBit, lines, stride, lineBytes));
            EXPECT_EQ(orig, buf);
        }
    }
}

TEST(Flip, HFlipLeavesOtherDepthsAlone) {
    // The list includes 2, which would pack evenly into bytes but is not an accepted depth. Only
    // the buffer is checked, not the return value.
    for (uint16_t nBit : {14, 42, 2, 0}) {
        std::vector<uint8_t> buf(24);
        Fill(buf.data(), buf.size(), nBit);
        const std::vector<uint8_t> orig = buf;
        CRotate::HFlip(buf.data(), nBit, 2, 12, 12);
        EXPECT_EQ(orig, buf) << nBit;
    }
}

TEST(Flip, RBFlipExchangesRedAndBlueOnly) {
    // The line is 4 bytes long and holds one pixel; the 9 is padding and must stay.
    uint8_t px[4] = {1, 2, 3, 9};
    CRotate::RBFlip(px, 1, 4, 1);
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 9}), std::vector<uint8_t>(px, px + 4));
    for (int32_t w : {1, 2, 5}) {
        const int32_t stride = (3 * w + 3) / 4 * 4;
        std::vector<uint8_t> buf(size_t(stride) * 3);
        Fill(buf.data(), buf.size(), uint32_t(w));
        const std::vector<uint8_t> orig = buf;
        CRotate::RBFlip(buf.data(), 3, stride, w);
        for (int32_t l = 0; l < 3; ++l) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t p = size_t(l) * stride + 3 * x;
                ASSERT_EQ(orig[p + 2], buf[p]);
                ASSERT_EQ(orig[p + 1], buf[p + 1]);
                ASSERT_EQ(orig[p], buf[p + 2]);
            }
            for (int32_t k = 3 * w; k < stride; ++k)
                ASSERT_EQ(orig[size_t(l) * stride + k], buf[size_t(l) * stride + k]);
        }
    }
    // More pixels than a line holds: refused, nothing touched (the last
    // line would otherwise be exchanged past the end of the buffer).
    uint8_t two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two pixels need 6 bytes, but the stride is 4. On the second line, pixel 1 would exchange
    // bytes 7 and 9 of an 8-byte buffer.
    EXPECT_EQ(CRotate::RBFlip(two, 2, 4, 2), 0);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}), std::vector<uint8_t>(two, two + 8));
}
