// Scan engine: line layouts, the analog chain and the chart against its
// ground truth, all through the wire protocol.
#include "SimWire.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace simtest;

namespace {

// Bytes per chip line as the driver computes them for a window of n pixels.
uint32_t DriverBpl(bool colour, int layout, int bits, uint32_t n) {
    uint32_t bpl;
    if (bits == 1)
        bpl = ((n >> 4) * 2);
    else if (colour && layout == 3)
        bpl = bits == 16 ? 6 * n : 3 * ((((3 * bits * n) >> 4) * 2) / 3);
    else
        bpl = bits == 16 ? 2 * n : ((bits * n) >> 4) * 2;
    bpl += 2;
    return colour && layout == 1 ? 3 * bpl : bpl;
}

// Bytes of the one line a scan with pause limit 0 holds once stopped.
uint32_t OneLineBytes(Wire& w, ScanSetup s) {
    s.pause = 0;
    if (!StartScan(w, s))
        return 0;
    platform::Clock::Advance(2000);
    w.Set(0x07, 0);
    const uint8_t hdr[4] = {1, 0, 0xFF, 0xFF};
    uint32_t n = 0, got = 0;
    std::vector<uint8_t> buf(0xFFFF);
    if (w.File().Write(hdr, 4, n) != win32::kSuccess)
        return 0;
    w.File().Read(buf.data(), 0xFFFF, got);
    return got;
}

class ScanTest : public ::testing::Test {
protected:
    void Open(const std::string& scenarioText) {
        path_ = WriteScenario("scan_" + std::to_string(counter_++) + ".sim", scenarioText);
        sim_ = Fresh(path_);
        ASSERT_NE(sim_, nullptr);
        wire_ = std::make_unique<Wire>("sim:" + path_);
        ASSERT_TRUE(wire_->Ok());
    }
    // Mean of every `stride`-th 16-bit sample from `first`, over all lines.
    static double Mean16(const std::vector<uint8_t>& d, size_t first, size_t stride, size_t count,
                         size_t bpl) {
        double sum = 0;
        size_t n = 0;
        for (size_t line = 0; line + bpl <= d.size(); line += bpl)
            for (size_t k = 0; k < count; ++k) {
                const size_t at = line + 2 * (first + k * stride);
                sum += ((d[at] << 8) | d[at + 1]) >> 2;
                ++n;
            }
        return n ? sum / n : 0;
    }
    static int counter_;
    std::string path_;
    sim::Simulator* sim_ = nullptr;
    std::unique_ptr<Wire> wire_;
};
int ScanTest::counter_ = 0;

TEST_F(ScanTest, EveryModeAndFormatGivesTheLineLengthTheDriverComputes) {
    Open("base=ideal\nchip=lm9832\nnoise=0\nwarmup_ms=0\n");
    struct Case {
        uint8_t mode, format;
        uint16_t dps, dpe;
        bool colour;
        int layout, bits;
        double hdiv;
    };
    const Case cases[] = {
        {0x00, 0x18, 100, 5200, true, 3, 8, 1},    // pixel-rate colour, 8-bit
        {0x00, 0x18, 100, 201, true, 3, 8, 1},     // odd pixel count
        {0x00, 0x38, 100, 1300, true, 3, 16, 1},   // pixel-rate colour, 16-bit
        {0x01, 0x1A, 100, 2100, true, 1, 8, 2},    // line-rate colour, divider 2
        {0x01, 0x3B, 100, 1000, true, 1, 16, 3},   // line-rate colour 16-bit
        {0x0C, 0x19, 100, 2651, false, 1, 8, 1.5}, // gray (green), divider 1.5
        {0x0C, 0x3F, 100, 5200, false, 1, 16, 12}, // gray 16-bit, divider 12
        {0x04, 0x00, 100, 5100, false, 1, 1, 1},   // line art
        {0x04, 0x07, 100, 5300, false, 1, 1, 12},  // line art, divider 12
    };
    for (const Case& c : cases) {
        ScanSetup s;
        s.mode = c.mode;
        s.format = c.format;
        s.dps = c.dps;
        s.dpe = c.dpe;
        const uint32_t n = uint32_t((c.dpe - c.dps) / c.hdiv);
        EXPECT_EQ(OneLineBytes(*wire_, s), DriverBpl(c.colour, c.layout, c.bits, n))
            << "mode " << int(c.mode) << " format " << int(c.format) << " window " << c.dps << ".."
            << c.dpe;
    }
}

TEST_F(ScanTest, AnalogChainAppliesOffsetGainDarkWhiteAndGammaAsEncoded) {
    Open("base=ideal\nchip=lm9832\nnoise=0\nwarmup_ms=0\n");
    Wire& w = *wire_;
    ScanSetup s; // motor off at home: the white strip
    s.format = 0x38;
    s.dps = 200;
    s.dpe = 300; // 100 pixels
    const uint32_t bpl = 6 * 100 + 2;
    auto scan = [&](const ScanSetup& x) { return ScanLines(w, x, bpl, 4); };
    auto mean = [&](const std::vector<uint8_t>& d, int c) {
        return Mean16(d, size_t(c), 3, 100, bpl);
    };
    const auto base = scan(s);
    ASSERT_EQ(base.size(), 4 * bpl);
    const double v0 = mean(base, 1);
    ASSERT_GT(v0, 3000);

    // Gain 0.93 + 0.067 code, times 3 with bit 5 (on a dimmer lamp, so
    // that the largest gain stays below full scale).
    ScanSetup dim = s;
    dim.lampOffPos = uint16_t(kLineLength / 4);
    const double v1 = mean(scan(dim), 1);
    for (uint8_t code : {16, 31, 0x20 | 10}) {
        ScanSetup g = dim;
        g.gain[1] = code;
        const double expect = (0.93 + 0.067 * (code & 0x1F)) * (code & 0x20 ? 3 : 1) / 0.93;
        EXPECT_NEAR(mean(scan(g), 1) / v1, expect, 0.002 * expect) << int(code);
    }
    // Offset: sign and magnitude steps, seen on a dark sensor.
    ScanSetup dark = s;
    dark.lampOn = false;
    const double d0 = mean(scan(dark), 0);
    ASSERT_GT(d0, 100);
    struct Off {
        uint8_t reg;
        int steps;
    };
    for (Off o : {Off{0x00, 0}, Off{0x05, 5}, Off{0x23, -3}, Off{0x21, -1}}) {
        ScanSetup x = dark;
        x.offset[0] = o.reg;
        EXPECT_NEAR(mean(scan(x), 0) - d0, o.steps * 32 * 0.93, 1.0) << int(o.reg);
    }
    // Dark subtraction from bank 0 (14-bit value << 2, high byte first).
    std::vector<uint8_t> darkTable(200);
    for (size_t i = 0; i < darkTable.size(); i += 2) {
        darkTable[i] = uint8_t((1000 * 4) >> 8);
        darkTable[i + 1] = uint8_t((1000 * 4) & 0xFF);
    }
    for (int c = 0; c < 3; ++c)
        ASSERT_TRUE(w.WriteMemory(0, c, darkTable));
    ScanSetup ds = s;
    ds.memCfg = 0x24;
    EXPECT_NEAR(mean(scan(ds), 1), v0 - 1000, 0.5);
    // Shading gain from bank 1: 0x6000 = 1.5, after the dark subtraction.
    std::vector<uint8_t> white(200);
    for (size_t i = 0; i < white.size(); i += 2) {
        white[i] = 0x60;
        white[i + 1] = 0x00;
    }
    for (int c = 0; c < 3; ++c)
        ASSERT_TRUE(w.WriteMemory(1, c, white));
    ScanSetup ws = s;
    ws.memCfg = 0x26;
    EXPECT_NEAR(mean(scan(ws), 1), std::min(16383.0, (v0 - 1000) * 1.5), 1.0);

    // 8-bit output maps the top 12 bits through the gamma bank, per colour.
    std::vector<uint8_t> g16 = scan(s);
    std::vector<uint8_t> gamma[3];
    for (int c = 0; c < 3; ++c) {
        gamma[c].resize(4096);
        for (int i = 0; i < 4096; ++i)
            gamma[c][size_t(i)] = uint8_t(c == 0 ? 255 - i / 16 : c == 1 ? i / 16 : (i * 7) & 0xFF);
        ASSERT_TRUE(w.WriteMemory(2, c, gamma[c]));
    }
    ScanSetup e = s;
    e.format = 0x18;
    const uint32_t bpl8 = 3 * 100 + 2;
    const auto g8 = ScanLines(w, e, bpl8, 4);
    ASSERT_EQ(g8.size(), 4 * bpl8);
    for (uint32_t line = 0; line < 4; ++line)
        for (uint32_t i = 0; i < 300; ++i) {
            const size_t at = line * bpl + 2 * i;
            const int v14 = ((g16[at] << 8) | g16[at + 1]) >> 2;
            ASSERT_EQ(g8[line * bpl8 + i], gamma[i % 3][size_t(v14 >> 2)]) << line << " " << i;
        }
}

TEST_F(ScanTest, RawChartLinesMatchTheGroundTruthThroughTheInverseModel) {
    Open("base=ideal\nchip=lm9832\nnoise=0\nwarmup_ms=0\n");
    Wire& w = *wire_;
    // 600 dpi pixel-rate colour, 16-bit, x 0.5..7.5 in of the glass.
    ScanSetup s;
    s.format = 0x38;
    s.dps = 100 + 300;
    s.dpe = 100 + 4500;
    const uint32_t n = 4200, bpl = 6 * n + 2, lines = 40;
    const auto white = ScanLines(w, s, bpl, 8);
    ScanSetup dark = s;
    dark.lampOn = false;
    const auto black = ScanLines(w, dark, bpl, 8);
    ASSERT_EQ(white.size(), 8 * bpl);
    ASSERT_EQ(black.size(), 8 * bpl);
    auto at = [&](const std::vector<uint8_t>& d, uint32_t line, uint32_t i, int c) {
        const size_t k = size_t(line) * bpl + 2 * (3 * i + uint32_t(c));
        return double(((d[k] << 8) | d[k + 1]) >> 2);
    };
    // The chart's colour patches and gray steps: glass y 1.45 .. 2.5 in.
    const double top = 1.9;
    ScanSetup img = s;
    img.motor = true;
    img.sts = uint16_t(420 + top * 600); // glass top is 420 steps from home
    const uint32_t extra = 16;           // the lagging red row needs 16 more lines
    const auto raw = ScanLines(w, img, bpl, lines + extra);
    ASSERT_EQ(raw.size(), (lines + extra) * bpl);
    const auto truth = sim_->GroundTruth(0.5, top, 7.0, lines / 600.0, 600, 600);
    ASSERT_EQ(truth.size(), size_t(n) * lines * 3);
    const double stripWhite = 250.0;
    int compared = 0, bad = 0;
    for (uint32_t j = 0; j < lines; ++j)
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                const uint32_t lag = uint32_t(8 * (2 - c)); // blue leads, red trails
                double wsum = 0, bsum = 0;
                for (uint32_t k = 0; k < 8; ++k) {
                    wsum += at(white, k, i, c);
                    bsum += at(black, k, i, c);
                }
                const double wv = wsum / 8, bv = bsum / 8;
                const double est = stripWhite * (at(raw, j + lag, i, c) - bv) / (wv - bv);
                const uint8_t gt = truth[(size_t(j) * n + i) * 3 + size_t(2 - c)];
                ++compared;
                if (std::fabs(est - gt) > 1.0)
                    ++bad;
            }
    EXPECT_EQ(compared, int(n * lines * 3));
    EXPECT_EQ(bad, 0);
    // And the area really holds the chart: gray steps and patches differ.
    uint8_t lo = 255, hi = 0;
    for (uint8_t v : truth) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, 40);
    EXPECT_GT(hi, 200);
}

TEST_F(ScanTest, ColourModesSampleTheirChannels) {
    Open("base=ideal\nchip=lm9831\nnoise=0\nwarmup_ms=0\n");
    Wire& w = *wire_;
    std::vector<uint8_t> identity(4096);
    for (int i = 0; i < 4096; ++i)
        identity[size_t(i)] = uint8_t(i / 16);
    for (int c = 0; c < 3; ++c)
        ASSERT_TRUE(w.WriteMemory(2, c, identity));
    // A window inside the red patch (chart x 0.6..1.4, y 2.5..).
    ScanSetup s;
    s.dps = 100 + 360;
    s.dpe = 100 + 840; // 480 pixels
    s.motor = true;
    s.sts = uint16_t(420 + 2.6 * 600);
    s.gain[0] = s.gain[1] = s.gain[2] = 16;
    auto meanOf = [](const std::vector<uint8_t>& d, size_t from, size_t step, size_t count) {
        double sum = 0;
        for (size_t k = 0; k < count; ++k)
            sum += d[from + k * step];
        return sum / double(count);
    };
    // Line-rate colour: red run, green run, blue run.
    ScanSetup lr = s;
    lr.mode = 0x01;
    const uint32_t run = 480 + 2;
    const auto l = ScanLines(w, lr, 3 * run, 1);
    ASSERT_EQ(l.size(), 3 * run);
    const double r = meanOf(l, 0, 1, 480), g = meanOf(l, run, 1, 480),
                 b = meanOf(l, 2 * run, 1, 480);
    EXPECT_GT(r, 2.5 * g);
    EXPECT_GT(r, 2.5 * b);
    // One channel: gray channel bits 4..3 pick red (0) or blue (2).
    ScanSetup red = s, blue = s;
    red.mode = 0x04;
    blue.mode = 0x04 | (2 << 3);
    const auto lr8 = ScanLines(w, red, run, 1), lb8 = ScanLines(w, blue, run, 1);
    ASSERT_EQ(lr8.size(), run);
    ASSERT_EQ(lb8.size(), run);
    EXPECT_NEAR(meanOf(lr8, 0, 1, 480), r, 2.0);
    EXPECT_NEAR(meanOf(lb8, 0, 1, 480), b, 2.0);
    // Line art: 1 bit a pixel from the gamma map's top bit, first pixel in
    // bit 7: white strip all ones, dark sensor all zeros.
    ScanSetup art;
    art.mode = 0x04;
    art.format = 0x00;
    art.dps = 100;
    art.dpe = 100 + 1600;
    art.gain[0] = 0x20 | 16; // red, the gray channel of 0x26 = 4, at full scale
    const auto ones = ScanLines(w, art, 200 + 2, 1);
    art.lampOn = false;
    const auto zeros = ScanLines(w, art, 200 + 2, 1);
    ASSERT_EQ(ones.size(), 202u);
    ASSERT_EQ(zeros.size(), 202u);
    for (size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(ones[i], 0xFF) << i;
        EXPECT_EQ(zeros[i], 0x00) << i;
    }
}

TEST_F(ScanTest, DataComeOnlyAsFastAsLinesAreMadeAndPausesAreSeamless) {
    Open("base=ideal\nchip=lm9831\nseed=7\n");
    Wire& w = *wire_;
    ScanSetup s;
    s.mclk = 10; // divider 6: a 600 dpi colour line takes 5420 x 24 x 6 / 48 MHz
    s.dps = 100;
    s.dpe = 5200;
    s.motor = true;
    s.sts = 500;
    const double lineMs = kLineLength * 24.0 * 6.0 / 48000.0;
    const uint32_t bpl = 3 * 5100 + 2, lines = 60;
    ASSERT_TRUE(StartScan(w, s));
    EXPECT_EQ(w.Get(0x01), 0); // the start steps come first
    EXPECT_EQ(w.Get(0x07), 3);
    const uint32_t t0 = platform::Clock::TickCount();
    std::vector<uint8_t> a;
    ASSERT_EQ(w.Read(0x00, bpl * lines, a), win32::kSuccess);
    const uint32_t elapsed = platform::Clock::TickCount() - t0;
    EXPECT_GE(elapsed, uint32_t(lines * lineMs));
    ASSERT_TRUE(w.Set(0x07, 0));
    // The carriage moved the start steps and a step per line.
    EXPECT_GE(sim_->CarriagePosition(), int32_t(500 + lines));
    // A small pause limit stops the carriage while the buffer is full; the
    // lines after the pause continue where they left off.
    sim_->Reset();
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> id(4096);
        for (int i = 0; i < 4096; ++i)
            id[size_t(i)] = uint8_t(i / 16);
        ASSERT_TRUE(w.WriteMemory(2, c, id));
    }
    auto scanWithPause = [&](uint8_t pause) {
        ScanSetup p = s;
        p.pause = pause;
        p.reverse = 20;
        std::vector<uint8_t> out;
        EXPECT_TRUE(Home(w));
        EXPECT_TRUE(StartScan(w, p));
        platform::Clock::Advance(5000); // engine fills the buffer, then waits
        if (pause == 8) {
            EXPECT_LE(w.Get(0x01), 16 + 15); // 8 x 2 KB plus at most a line
        }
        EXPECT_EQ(w.Read(0x00, bpl * lines, out), win32::kSuccess);
        w.Set(0x07, 0);
        return out;
    };
    const auto paused = scanWithPause(8), free = scanWithPause(0xFF);
    ASSERT_EQ(paused.size(), bpl * lines);
    EXPECT_TRUE(paused == free);
}

} // namespace
