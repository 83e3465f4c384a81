// Line delivery: colour alignment and Y resampling of raw chip lines (the
// converters on synthetic lines whose samples name their raw line), and the
// block reads of Scan on the fake chip (padding, the end of the scan, scan
// end without a running chip).
#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/LineConverter.h"

#include <vector>

namespace reg = chipdrv::reg;
using chipdrv::LineLayout;
using chipdrv::LinePositions;
using chipdrv::RawFormat;

namespace chiptest {
namespace {

// Raw lines numbered from `first`: every sample of raw line j is
// value(j, colour) (8-bit).
std::vector<uint8_t> RawLines(const LineLayout& l, uint32_t first, uint32_t count,
                              uint8_t (*value)(uint32_t, int)) {
    std::vector<uint8_t> raw(size_t(count) * l.scanBPL, 0);
    for (uint32_t j = 0; j < count; ++j) {
        uint8_t* line = raw.data() + size_t(j) * l.scanBPL;
        for (uint32_t i = 0; i < l.desiredPPL; ++i) {
            if (l.format == RawFormat::PixelColor) {
                for (int c = 0; c < 3; ++c)
                    line[3 * i + c] = value(first + j, c);
            } else if (l.format == RawFormat::LineColor) {
                for (int c = 0; c < 3; ++c)
                    line[c * (l.scanBPL / 3) + i] = value(first + j, c);
            } else {
                line[i] = value(first + j, 0);
            }
        }
    }
    return raw;
}

// Colour c of raw line j: 10 j + c, so a sample names both.
uint8_t Named(uint32_t j, int c) {
    return static_cast<uint8_t>(10 * j + c);
}
uint8_t Twice(uint32_t j, int) {
    return static_cast<uint8_t>(2 * j);
}

LineLayout Colour(RawFormat f, double red, double green, double blue, double yScale, bool bgr) {
    LineLayout l;
    l.format = f;
    l.desiredPPL = 4;
    l.desiredBPL = 12;
    l.scanBPL = f == RawFormat::LineColor ? 3 * (4 + 2) : 12 + 2;
    l.yScale = yScale;
    l.bgr = bgr;
    l.offset[0] = red;
    l.offset[1] = green;
    l.offset[2] = blue;
    return l;
}

// Output line `k` of a separate output buffer, pixel 0, slot `slot`.
uint8_t Out(const std::vector<uint8_t>& out, const LineLayout& l, uint32_t k, int slot) {
    return out[size_t(k) * l.desiredBPL + size_t(slot)];
}

TEST(LineConverterTest, ColourAlignmentTable) {
    struct Case {
        const char* name;
        RawFormat format;
        double red, green, blue, yScale;
        bool bgr;
        uint32_t k;
        // expected red, green, blue of output line 0 and of line 1
        uint8_t line0[3], line1[3];
    };
    const Case cases[] = {
        // Offsets 0 / 4 / 8: K = 9; red from raw 1, green 5, blue 9.
        {"offsets 0 4 8",
         RawFormat::PixelColor,
         0,
         4,
         8,
         1.0,
         false,
         9,
         {10, 51, 92},
         {20, 61, 102}},
        {"line colour", RawFormat::LineColor, 0, 4, 8, 1.0, false, 9, {10, 51, 92}, {20, 61, 102}},
        // Image format 1: the same samples in blue, green, red order.
        {"bgr order", RawFormat::PixelColor, 0, 4, 8, 1.0, true, 9, {10, 51, 92}, {20, 61, 102}},
        // The rows of the simulated sensor: blue leads by 8 and 16 lines.
        {"blue leads",
         RawFormat::PixelColor,
         16,
         8,
         0,
         1.0,
         false,
         17,
         {170, 91, 12},
         {180, 101, 22}},
        // Y scale 2: every output line advances two raw lines and samples
        // their centre (line 0 stands for raw 1 and 2: 1.5).
        {"y scale 2", RawFormat::PixelColor, 0, 0, 0, 2.0, false, 1, {15, 16, 17}, {35, 36, 37}},
        // Y scale 1.5: line 0 at raw 1.25, line 1 at 2.75.
        {"y scale 1.5", RawFormat::PixelColor, 0, 0, 0, 1.5, false, 1, {12, 13, 14}, {27, 28, 29}},
        // A fractional offset interpolates that colour.
        {"fraction", RawFormat::PixelColor, 0, 0.5, 1, 1.0, false, 2, {10, 16, 22}, {20, 26, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineLayout l = Colour(c.format, c.red, c.green, c.blue, c.yScale, c.bgr);
        EXPECT_EQ(chipdrv::CarriedLines(l), c.k);
        LinePositions st;
        chipdrv::InitLinePositions(l, st);
        const auto raw = RawLines(l, 1, 40, Named);
        std::vector<uint8_t> out(64 * l.desiredBPL);
        ASSERT_GT(chipdrv::ConvertLines(l, st, raw.data(), 40, out.data(), 64, false), 1);
        for (int colour = 0; colour < 3; ++colour) {
            const int slot = c.bgr ? 2 - colour : colour;
            EXPECT_EQ(Out(out, l, 0, slot), c.line0[colour]) << "colour " << colour;
            EXPECT_EQ(Out(out, l, 1, slot), c.line1[colour]) << "colour " << colour;
        }
    }
}

// Batches carry their last lines to the next: any cut of the raw stream
// gives the lines one batch gives, and a gray position between two
// batches interpolates across them instead of repeating a line.
TEST(LineConverterTest, BatchesJoinWithoutRepeatsOrGaps) {
    struct Case {
        const char* name;
        LineLayout layout;
    };
    LineLayout gray;
    gray.format = RawFormat::Gray;
    gray.desiredPPL = gray.desiredBPL = 5;
    gray.scanBPL = 8;
    gray.yScale = 1.5;
    LineLayout art = gray;
    art.format = RawFormat::LineArt;
    art.yScale = 1.96;
    const Case cases[] = {
        {"gray 1.5", gray},
        {"line art 1.96", art},
        {"colour 1.96", Colour(RawFormat::PixelColor, 3.92, 1.96, 0, 1.96, false)},
        {"colour 0.998", Colour(RawFormat::PixelColor, 16, 8, 0, 0.998, false)},
    };
    const uint32_t total = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineLayout& l = c.layout;
        const auto raw = RawLines(l, 1, total, Twice);
        LinePositions whole;
        chipdrv::InitLinePositions(l, whole);
        std::vector<uint8_t> expect(size_t(256) * l.desiredBPL);
        const int64_t n =
            chipdrv::ConvertLines(l, whole, raw.data(), total, expect.data(), 256, false);
        ASSERT_GT(n, 50);
        for (uint32_t cut : {7u, 19u, 33u}) {
            LinePositions st;
            chipdrv::InitLinePositions(l, st);
            std::vector<uint8_t> got;
            uint32_t next = 1; // first raw line not yet handed to a batch
            uint32_t carried = 0;
            while (next <= total) {
                const uint32_t fresh = std::min(cut, total - next + 1);
                const uint32_t first = next - carried;
                ASSERT_EQ(st.first, first);
                std::vector<uint8_t> out(size_t(256) * l.desiredBPL);
                const uint32_t count = carried + fresh;
                const int64_t m =
                    chipdrv::ConvertLines(l, st, raw.data() + size_t(first - 1) * l.scanBPL, count,
                                          out.data(), 256, false);
                ASSERT_GE(m, 0);
                got.insert(got.end(), out.begin(), out.begin() + m * l.desiredBPL);
                next += fresh;
                carried = std::min(chipdrv::CarriedLines(l), count);
            }
            ASSERT_EQ(got.size(), size_t(n) * l.desiredBPL) << "cut " << cut;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expect.begin())) << "cut " << cut;
        }
        // The lines follow the raw stream at the Y scale: 2 x position.
        if (l.format == RawFormat::Gray) {
            for (int64_t k = 0; k < n; ++k)
                EXPECT_EQ(expect[size_t(k) * l.desiredBPL],
                          static_cast<uint8_t>(2 * (1 + 1.5 * double(k))))
                    << "line " << k;
        }
    }
}

// In place, output lines never overwrite raw lines still to convert: a
// scan that would make more output lines than the raw area's room is
// refused, not corrupted.
TEST(LineConverterTest, InPlaceConversionRefusesToOverrun) {
    LineLayout l = Colour(RawFormat::PixelColor, 0, 0, 0, 0.5, false);
    l.scanBPL = l.desiredBPL; // no spare bytes per raw line
    std::vector<uint8_t> buf(size_t(41) * l.scanBPL);
    LinePositions st;
    chipdrv::InitLinePositions(l, st);
    EXPECT_EQ(
        chipdrv::ConvertLines(l, st, buf.data() + l.desiredBPL, 40, buf.data(), UINT32_MAX, true),
        -1);
    l.yScale = 1.0;
    chipdrv::InitLinePositions(l, st);
    EXPECT_EQ(
        chipdrv::ConvertLines(l, st, buf.data() + l.desiredBPL, 40, buf.data(), UINT32_MAX, true),
        40);
}

// The fixed-point path gives the bytes of the double interpolation for
// every layout, sample size, colour order and scale, and so do the vector
// double lines of the positions that have no weight (near a fraction of
// small denominator, as at 1/3 and 2/3): random samples, so every
// difference between two lines occurs, and enough lines that the positions
// pass through many fractions, in place as a scan converts. Besides the
// listed scales every layout runs two drawn at random.
TEST(LineConverterTest, FastPathGivesThePortableBytes) {
    struct Case {
        RawFormat format;
        bool wide;
        bool bgr;
        double yScale;
    };
    std::vector<Case> cases = {
        {RawFormat::PixelColor, false, false, 1.0},
        {RawFormat::PixelColor, false, false, 0.99922},
        {RawFormat::PixelColor, false, false, 0.5},
        {RawFormat::PixelColor, false, false, 1.5},
        {RawFormat::PixelColor, false, false, 2.0 / 3},
        {RawFormat::PixelColor, false, false, 3.999},
        {RawFormat::PixelColor, false, true, 0.99922},
        {RawFormat::PixelColor, false, true, 1.0},
        {RawFormat::PixelColor, false, true, 2.0 / 3},
        {RawFormat::PixelColor, true, false, 0.99922},
        {RawFormat::PixelColor, true, false, 1.0},
        {RawFormat::PixelColor, true, false, 2.0 / 3},
        {RawFormat::PixelColor, true, false, 3.999},
        {RawFormat::PixelColor, true, true, 0.99922},
        {RawFormat::PixelColor, true, true, 1.0 / 3},
        {RawFormat::LineColor, false, false, 0.99922},
        {RawFormat::LineColor, false, false, 1.0},
        {RawFormat::LineColor, false, false, 2.0 / 3},
        {RawFormat::LineColor, false, true, 1.5},
        {RawFormat::LineColor, true, false, 0.99922},
        {RawFormat::LineColor, true, false, 1.0},
        {RawFormat::LineColor, true, true, 0.27},
        {RawFormat::Gray, false, false, 0.99922},
        {RawFormat::Gray, false, false, 0.27},
        {RawFormat::Gray, false, false, 1.0 / 3},
        {RawFormat::Gray, true, false, 0.75},
        {RawFormat::Gray, true, false, 0.99922},
        {RawFormat::Gray, true, false, 1.0 / 3},
    };
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (const RawFormat format : {RawFormat::PixelColor, RawFormat::LineColor, RawFormat::Gray})
        for (const bool wide : {false, true})
            for (const bool bgr : {false, true})
                for (int r = 0; r < 2 && !(bgr && format == RawFormat::Gray); ++r)
                    cases.push_back({format, wide, bgr, 0.25 + 3.75 * (next() % 10000) / 10000.0});
    using chipdrv::ConvertLines;
    using imgtk::kernels::Isa;
    for (const Case& k : cases) {
        LineLayout l;
        l.format = k.format;
        l.wide = k.wide;
        l.bgr = k.bgr;
        l.yScale = k.yScale;
        const uint32_t samples = k.format == RawFormat::Gray ? 1 : 3;
        l.desiredPPL = 101; // the vector loop and its scalar tail
        l.desiredBPL = samples * l.desiredPPL * (k.wide ? 2 : 1);
        l.scanBPL = l.desiredBPL + (k.format == RawFormat::LineColor ? 6 : 2);
        if (samples == 3) {
            l.offset[0] = 8.3 * k.yScale;
            l.offset[1] = 4.1 * k.yScale;
        }
        const uint32_t count = 200;
        std::vector<uint8_t> start(size_t(l.desiredBPL) * 4 * count + size_t(count) * l.scanBPL);
        for (auto& b : start)
            b = static_cast<uint8_t>(next());
        // Below AVX2 the fixed-point lines run the scalar loop, which every
        // machine has.
        const Isa isas[3] = {Isa::kPortable, Isa::kSse41, imgtk::kernels::BestIsa()};
        std::vector<uint8_t> results[3];
        int64_t made[3] = {};
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> buf = start;
            LinePositions st;
            chipdrv::InitLinePositions(l, st);
            const size_t rawAt = size_t(l.desiredBPL) * 4 * count;
            made[i] = ConvertLines(l, st, buf.data() + rawAt, count, buf.data(), UINT32_MAX, true,
                                   isas[i]);
            results[i].assign(buf.begin(),
                              buf.begin() + std::max<int64_t>(made[i], 0) * l.desiredBPL);
        }
        SCOPED_TRACE(testing::Message() << "format " << int(k.format) << " wide " << k.wide
                                        << " bgr " << k.bgr << " scale " << k.yScale);
        EXPECT_GT(made[0], 0);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(made[0], made[i]) << "path " << i;
            EXPECT_TRUE(results[0] == results[i]) << "path " << i;
        }
    }
}

// The weights hold for every difference two samples can have, not only for
// those random samples happen to show: gray lines that alternate between
// two patterns, so that the interpolation from one line to the next meets
// every difference d (from 0 and from the largest sample for d >= 0, from
// both ends of the difference for d < 0), at scales that put the
// positions at fractions near 1/3 (no weight: the vector double lines),
// close together between two raw lines, and where a long scan has carried
// them.
TEST(LineConverterTest, FastPathGivesThePortableBytesForEveryDifference) {
    struct Case {
        bool wide;
        double yScale;
        uint32_t rawLines;
    };
    const Case cases[] = {
        {false, 0.99922, 60}, {false, 1.0 / 3, 30}, {false, 1.0 / 41.7, 3}, {false, 0.27, 30},
        {true, 0.99922, 60},  {true, 1.0 / 3, 30},  {true, 1.0 / 41.7, 3},  {true, 0.27, 30},
    };
    using imgtk::kernels::Isa;
    for (const Case& k : cases) {
        const uint32_t values = k.wide ? 65536 : 256;
        LineLayout l;
        l.format = RawFormat::Gray;
        l.wide = k.wide;
        l.yScale = k.yScale;
        l.desiredPPL = 2 * values;
        l.desiredBPL = l.scanBPL = l.desiredPPL * (k.wide ? 2 : 1);
        std::vector<uint8_t> raw(size_t(k.rawLines) * l.scanBPL);
        for (uint32_t j = 0; j < k.rawLines; ++j)
            for (uint32_t i = 0; i < l.desiredPPL; ++i) {
                // Even lines: 0, then the largest sample; odd lines: every
                // sample once in each half.
                const uint32_t v = j % 2 ? i % values : i < values ? 0 : values - 1;
                uint8_t* p = raw.data() + size_t(j) * l.scanBPL + size_t(i) * (k.wide ? 2 : 1);
                if (k.wide) {
                    p[0] = static_cast<uint8_t>(v >> 8);
                    p[1] = static_cast<uint8_t>(v);
                } else {
                    p[0] = static_cast<uint8_t>(v);
                }
            }
        const uint32_t maxLines = uint32_t(k.rawLines / k.yScale) + 2;
        const Isa isas[3] = {Isa::kPortable, Isa::kSse41, imgtk::kernels::BestIsa()};
        std::vector<uint8_t> out[3];
        int64_t made[3] = {};
        for (int i = 0; i < 3; ++i) {
            out[i].assign(size_t(maxLines) * l.desiredBPL, 0);
            LinePositions st;
            chipdrv::InitLinePositions(l, st);
            made[i] = chipdrv::ConvertLines(l, st, raw.data(), k.rawLines, out[i].data(), maxLines,
                                            false, isas[i]);
        }
        SCOPED_TRACE(testing::Message() << "wide " << k.wide << " scale " << k.yScale);
        EXPECT_GT(made[0], int64_t(k.rawLines) - 2);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(made[0], made[i]) << "path " << i;
            EXPECT_TRUE(out[0] == out[i]) << "path " << i;
        }
    }
}

// --- Scan on the fake chip ----------------------------------------------------------

class ScanDeliveryTest : public FakeChipTest {
protected:
    // A started gray scan of `lines` lines of `ppl` pixels, as ScanInit
    // leaves it (the fake chip's data are byte counters).
    chipdrv::CLM9831& Started(uint32_t ppl, uint32_t lines) {
        auto& d = Make();
        chipdrv::ScanPlan plan = d.CurrentPlan();
        plan.LastParam.nSampleType = chipdrv::kSampleGray;
        plan.LastParam.bMotorOn = 1;
        plan.nSampleLayout = 1;
        plan.nDesiredPPL = plan.nDesiredBPL = ppl;
        plan.nScanBPL = ppl + 3;
        plan.nDesiredLines = plan.nScanLines = lines;
        plan.dwTotalBytes = lines * plan.nScanBPL;
        plan.nYResDesired = plan.nYResActual = 60; // one lead line to drop
        plan.dYScale = 1.0;
        d.ApplyPlan(plan);
        DriverTestAccess::AsStarted(d, ppl, (ppl + 3) / 4 * 4);
        chip.script[reg::kDataReady] = {1};
        EXPECT_EQ(d.StartScan(0), 1);
        chip.ClearRecords();
        return d;
    }
};

TEST_F(ScanDeliveryTest, PaddedGrayLinesAndTheEndOfTheScan) {
    auto& d = Started(1001, 10);
    std::vector<uint8_t> buf(16 * 1004, 0);
    ASSERT_EQ(d.Scan(buf.data(), 4), 4);
    for (int l = 0; l < 4; ++l) {
        const uint8_t* line = buf.data() + l * 1004;
        // Gray lines are copied raw line for raw line; the fake chip counts
        // the bytes of each read, so pixel 0 of line l is the read offset
        // of its raw line (after the dropped lead line) modulo 256.
        EXPECT_EQ(line[1001], 0xFF) << "padding";
        EXPECT_EQ(line[1003], 0xFF) << "padding";
        EXPECT_EQ(line[1], static_cast<uint8_t>(line[0] + 1));
    }
    // Past the end: the remaining lines, then 0 (and the chip stopped).
    EXPECT_EQ(d.Scan(buf.data(), 16), 6);
    EXPECT_EQ(d.Scan(buf.data(), 16), 0);
    EXPECT_EQ(d.ScanState(), 0);
    EXPECT_EQ(chip.WritesTo(reg::kCommand), std::vector<uint8_t>{reg::kCmdStop});
    EXPECT_EQ(d.DeliveredLines(), 10u);
}

TEST_F(ScanDeliveryTest, BadCountsAndNoScanTouchNothing) {
    auto& d = Started(64, 10);
    std::vector<uint8_t> buf(16 * 64);
    EXPECT_EQ(d.Scan(buf.data(), 0), 0);
    EXPECT_EQ(d.Scan(buf.data(), -3), 0);
    EXPECT_EQ(d.Scan(nullptr, 3), 0);
    EXPECT_TRUE(chip.reads.empty());
    EXPECT_TRUE(DriverTestAccess::LineBufferEmpty(d)) << "no buffer for a refused call";

    // After ScanEnd (a cancel) nothing is read any more; a second ScanEnd
    // has no running chip and writes nothing.
    EXPECT_EQ(d.ScanEnd(), 1);
    chip.ClearRecords();
    EXPECT_EQ(d.Scan(buf.data(), 3), 0);
    EXPECT_EQ(d.ScanEnd(), 1);
    EXPECT_TRUE(chip.writes.empty());
    EXPECT_TRUE(chip.frames.empty());
}

// A request the scan computation refuses (here: settings that cannot
// describe a scan) never reaches the chip.
TEST_F(ScanDeliveryTest, RefusedRequestNeverReachesTheChip) {
    WriteIni("model.ini", "[Scanner Info]\nOptical_Resolution=0\n");
    auto& d = Make();
    ASSERT_EQ(d.ReadScannerInfo(), 1);
    chip.ClearRecords();
    chipdrv::ScanRequest q{};
    q.bPadLines = 1;
    q.bLampOn = 1;
    q.bMotorOn = 1;
    q.nResolution = 300;
    q.fRight = 1.0f;
    q.fBottom = 1.0f;
    int32_t order = 7;
    EXPECT_EQ(d.ScanInit(q, nullptr, &order, 1), 0);
    EXPECT_EQ(order, 7);
    EXPECT_TRUE(chip.reads.empty());
    EXPECT_TRUE(chip.frames.empty());
    std::vector<uint8_t> buf(1024);
    EXPECT_EQ(d.Scan(buf.data(), 1), 0);
    EXPECT_TRUE(chip.reads.empty());
}

TEST_F(ScanDeliveryTest, ScanEndWithoutRunningChipWritesNothing) {
    auto& d = Make();
    DriverTestAccess::SetScanState(d, 3); // as a calibration pass leaves it
    EXPECT_EQ(d.ScanEnd(), 1);
    EXPECT_TRUE(chip.writes.empty());
}

} // namespace
} // namespace chiptest
