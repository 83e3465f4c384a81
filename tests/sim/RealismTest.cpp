// The realistic scenarios: every effect measured from raw output, the
// exact scenario as its zero, and determinism across scans and processes.
#include "SimWire.h"
#include "platform/ChildProcess.h"
#include "scankit/Srgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>

using namespace simtest;

namespace {

// Every realism key at zero (and the exact model's table noise back on).
constexpr const char* kAllOff = "base=lm9831\nnoise=6\nread_noise=0\nshot_noise=0\nprnu=0\n"
                                "dark_spread=0\nhot_pixels=0\ndead_pixels=0\nlamp_falloff=0\n"
                                "dust=0\nscratch=0\nmtf=1\nflare=0\ncrosstalk=0\nexposure=0\n"
                                "subline_timing=0\nresume_error=0\nbacklash=0\nusb_rate=0\n"
                                "document_encoding=linear\n";

struct Session {
    sim::Simulator* sim = nullptr;
    std::unique_ptr<Wire> wire;
};

// A fresh instance of a scenario file, with the gamma banks mapping the
// top 8 of the 12 bits straight through.
Session Open(const std::string& name, const std::string& text) {
    Session s;
    const std::string path = WriteScenario(name, text);
    s.sim = Fresh(path);
    s.wire = std::make_unique<Wire>("sim:" + path);
    std::vector<uint8_t> identity(4096);
    for (int i = 0; i < 4096; ++i)
        identity[size_t(i)] = uint8_t(i / 16);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(s.wire->WriteMemory(2, c, identity));
    return s;
}

// 16-bit sample `i` (of all samples of a line) of line `line`.
double At16(const std::vector<uint8_t>& d, uint32_t bpl, uint32_t line, uint32_t i) {
    const size_t k = size_t(line) * bpl + 2 * size_t(i);
    return double(((d[k] << 8) | d[k + 1]) >> 2);
}

// Per-sample mean over the lines of a 16-bit scan.
std::vector<double> LineMean(const std::vector<uint8_t>& d, uint32_t bpl, uint32_t samples) {
    std::vector<double> m(samples, 0.0);
    const uint32_t lines = uint32_t(d.size() / bpl);
    for (uint32_t l = 0; l < lines; ++l)
        for (uint32_t i = 0; i < samples; ++i)
            m[i] += At16(d, bpl, l, i) / lines;
    return m;
}

// Green samples of pixel-rate colour at the white strip (motor off at
// home) or on a dark sensor: the mean and the temporal sigma per pixel,
// averaged over pixels.
struct Flat {
    double mean = 0, sigma = 0;
    std::vector<double> residual; // one line minus the per-pixel means
};
Flat MeasureFlat(Wire& w, bool lampOn, uint32_t pixels, uint32_t lines) {
    ScanSetup s;
    s.format = 0x38;
    s.dps = 200;
    s.dpe = uint16_t(200 + pixels);
    s.lampOn = lampOn;
    const uint32_t bpl = 6 * pixels + 2;
    const auto d = ScanLines(w, s, bpl, lines);
    Flat f;
    if (d.size() != size_t(bpl) * lines)
        return f;
    const auto m = LineMean(d, bpl, 3 * pixels);
    double var = 0;
    for (uint32_t p = 0; p < pixels; ++p) {
        const uint32_t i = 3 * p + 1;
        f.mean += m[i] / pixels;
        double v = 0;
        for (uint32_t l = 0; l < lines; ++l)
            v += (At16(d, bpl, l, i) - m[i]) * (At16(d, bpl, l, i) - m[i]);
        var += v / (lines - 1) / pixels;
        f.residual.push_back(At16(d, bpl, 0, i) - m[i]);
    }
    f.sigma = std::sqrt(var);
    return f;
}

// A chart area scanned in 16-bit pixel-rate colour at 600 dpi with the
// carriage moving, every mode of pause and format the tests need.
ScanSetup ChartScan(double glassY, uint16_t dps = 400, uint16_t dpe = 1400) {
    ScanSetup s;
    s.format = 0x38;
    s.dps = dps;
    s.dpe = dpe;
    s.motor = true;
    s.sts = uint16_t(420 + glassY * 600);
    return s;
}

TEST(RealismTest, EveryEffectAtZeroIsByteIdenticalToIdeal) {
    const ScanSetup cases[] = {
        ChartScan(1.9), // colour 16-bit, moving
        [] {
            ScanSetup s = ChartScan(2.5, 100, 5200); // 8-bit line-rate colour
            s.mode = 0x01;
            s.format = 0x1A;
            return s;
        }(),
        [] {
            ScanSetup s = ChartScan(0.0); // gray at the strips, paused
            s.mode = 0x0C;
            s.format = 0x18;
            s.pause = 2;
            s.reverse = 10;
            return s;
        }(),
    };
    const uint32_t bpls[] = {6 * 1000 + 2, 3 * (2550 + 2), 1000 + 2};
    for (size_t k = 0; k < std::size(cases); ++k) {
        Session ideal = Open("ideal" + std::to_string(k) + ".sim", "base=ideal\n");
        const auto a = ScanLines(*ideal.wire, cases[k], bpls[k], 60);
        Session off = Open("off" + std::to_string(k) + ".sim", kAllOff);
        const auto b = ScanLines(*off.wire, cases[k], bpls[k], 60);
        ASSERT_EQ(a.size(), size_t(bpls[k]) * 60) << k;
        EXPECT_TRUE(a == b) << "case " << k;
        // And the realistic default really differs.
        Session real = Open("real" + std::to_string(k) + ".sim", "base=lm9831\n");
        EXPECT_FALSE(a == ScanLines(*real.wire, cases[k], bpls[k], 60)) << k;
    }
}

TEST(RealismTest, SameScenarioAndSeedGiveTheSameBytesInAnotherProcess) {
    const ScanSetup s = ChartScan(1.9);
    const uint32_t bpl = 6 * 1000 + 2;
    const std::string out = WriteScenario("child.bytes", "");
    platformtest::ChildProcess child([&](platformtest::ChildProcess::Channel&) {
        Session c = Open("child.sim", "base=lm9831\nseed=5\n");
        const auto bytes = ScanLines(*c.wire, s, bpl, 30);
        std::ofstream f(out, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return bytes.size() == size_t(bpl) * 30 && f.good() ? 0 : 1;
    });
    ASSERT_EQ(child.Join(), 0);
    Session p = Open("parent.sim", "base=lm9831\nseed=5\n");
    const auto mine = ScanLines(*p.wire, s, bpl, 30);
    std::ifstream f(out, std::ios::binary);
    const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
    EXPECT_TRUE(mine == theirs);
    // A second scan of the same place differs (noise is keyed by the scan
    // number), a reset starts the count again.
    const auto second = ScanLines(*p.wire, s, bpl, 30);
    EXPECT_FALSE(second == mine);
    p.sim->Reset();
    EXPECT_TRUE(ScanLines(*p.wire, s, bpl, 30) == mine);
}

TEST(RealismTest, NoiseSigmaAtDarkAndWhiteFollowsTheSettingAndNeverRepeats) {
    // Read noise 10 and shot noise 40 counts (14-bit, unit gain); gain
    // code 0 is 0.93. At white the variance is g^2 read^2 + g shot^2 x
    // signal / 8200 (green's white at unit gain), the signal after gain.
    Session s = Open("noise.sim", "base=lm9831\nwarmup_ms=0\nread_noise=10\nshot_noise=40\n");
    const double g = 0.93;
    const Flat dark = MeasureFlat(*s.wire, false, 1000, 60);
    const Flat white = MeasureFlat(*s.wire, true, 5000, 12);
    EXPECT_NEAR(dark.sigma, g * 10.0, 0.1 * g * 10.0);
    const double signal = white.mean - dark.mean;
    ASSERT_GT(signal, 3000);
    const double expect = std::sqrt(g * g * 100.0 + g * 1600.0 * signal / 8200.0);
    EXPECT_NEAR(white.sigma, expect, 0.1 * expect);
    // The noise of a flat line has no correlation at any lag (the exact
    // model's table noise repeats after 4,096 samples: 1.0 there).
    const auto& r = white.residual;
    double r0 = 0;
    for (double v : r)
        r0 += v * v;
    double worst = 0;
    int worstLag = 0;
    for (size_t lag = 1; lag < r.size() / 2; ++lag) {
        double c = 0;
        for (size_t i = 0; i + lag < r.size(); ++i)
            c += r[i] * r[i + lag];
        c /= r0 * double(r.size() - lag) / double(r.size());
        if (std::fabs(c) > worst) {
            worst = std::fabs(c);
            worstLag = int(lag);
        }
    }
    EXPECT_LT(worst, 0.1) << "lag " << worstLag;
}

TEST(RealismTest, ExposureFollowsTheIntegrationTime) {
    for (const char* base : {"lm9831", "ideal"}) {
        Session s = Open(std::string("expo_") + base + ".sim",
                         std::string("base=") + base + "\nwarmup_ms=0\n");
        auto signal = [&](uint8_t mclk) {
            ScanSetup w;
            w.format = 0x38;
            w.dps = 1000;
            w.dpe = 1500;
            w.mclk = mclk;
            ScanSetup d = w;
            d.lampOn = false;
            const uint32_t bpl = 6 * 500 + 2;
            const auto a = LineMean(ScanLines(*s.wire, w, bpl, 8), bpl, 1500);
            const auto b = LineMean(ScanLines(*s.wire, d, bpl, 8), bpl, 1500);
            double sum = 0;
            for (size_t i = 1; i < a.size(); i += 3)
                sum += a[i] - b[i];
            return sum / 500;
        };
        // MCLK divider 1 -> 2 (register 0x08 = 2): the line period doubles.
        const double ratio = signal(2) / signal(0);
        EXPECT_NEAR(ratio, std::string(base) == "ideal" ? 1.0 : 2.0, 0.02) << base;
    }
}

// A document of two halves, dark (20) left of x = 1 in and white (235)
// right of it, 3 x 2 inches at 600 dpi, at glass (0.5, 1.0) inches.
std::string HalvesScenario(const std::string& name, const std::string& extra) {
    const std::string bmp =
        WriteScenario(name + ".bmp", Bitmap24(1800, 1200, 600, [](int x, int, uint8_t* px) {
                          const uint8_t v = x < 600 ? 20 : 235;
                          px[0] = px[1] = px[2] = v;
                      }));
    // The halves are reflectances: the optics' arithmetic in light.
    return "base=lm9831\nwarmup_ms=0\ndocument_encoding=linear\ndocument=" + bmp +
           "\ndoc_offset_x=0.5\ndoc_offset_y=1.0\nread_noise=0\nshot_noise=0\ndust=0\n"
           "scratch=0\n" +
           extra;
}

// Reflectance across the halves' edge (pixels 100 + 600 x 1.5 = 1000 on),
// flat-fielded with the white strip and dark sensor as `calib` sees them
// (the scanner itself unless given), averaged over lines and the three
// colours: pixels dps .. dpe.
std::vector<double> EdgeProfile(Wire& w, uint16_t dps, uint16_t dpe, Wire* calib = nullptr) {
    const uint32_t n = dpe - dps, bpl = 6 * n + 2;
    ScanSetup img = ChartScan(1.5, dps, dpe);
    ScanSetup white = img, dark = img;
    white.motor = dark.motor = false;
    dark.lampOn = false;
    Wire& cw = calib ? *calib : w;
    const auto wm = LineMean(ScanLines(cw, white, bpl, 8), bpl, 3 * n);
    const auto dm = LineMean(ScanLines(cw, dark, bpl, 8), bpl, 3 * n);
    const auto im = LineMean(ScanLines(w, img, bpl, 40), bpl, 3 * n);
    std::vector<double> out(n, 0.0);
    for (uint32_t p = 0; p < n; ++p)
        for (int c = 0; c < 3; ++c) {
            const uint32_t i = 3 * p + uint32_t(c);
            out[p] += 250.0 * (im[i] - dm[i]) / (wm[i] - dm[i]) / 3.0;
        }
    return out;
}

TEST(RealismTest, AnSrgbDocumentIsSensedAsItsLinearLight) {
    // Bands of 50, 100, 150 and 200, a quarter inch each, from x 0.5 in.
    const std::string bmp =
        WriteScenario("bands.bmp", Bitmap24(600, 1200, 600, [](int x, int, uint8_t* px) {
                          px[0] = px[1] = px[2] = uint8_t(50 * (1 + x / 150));
                      }));
    for (const char* encoding : {"srgb", "linear"}) {
        SCOPED_TRACE(encoding);
        Session s = Open(std::string("bands_") + encoding + ".sim",
                         "base=lm9831\nwarmup_ms=0\nread_noise=0\nshot_noise=0\nmtf=1\n"
                         "flare=0\ndocument_encoding=" +
                             std::string(encoding) + "\ndocument=" + bmp +
                             "\ndoc_offset_x=0.5\ndoc_offset_y=1.0\n");
        const auto prof = EdgeProfile(*s.wire, 400, 1000);
        ASSERT_EQ(prof.size(), 600u);
        for (int k = 0; k < 4; ++k) {
            const double v = 50.0 * (k + 1);
            const double light = encoding[0] == 's' ? 255.0 * srgb::Decode(v / 255.0) : v;
            EXPECT_NEAR(prof[size_t(150 * k + 75)], light, 1.5) << v;
        }
    }
}

TEST(RealismTest, BlurEdgeWidthFollowsTheMtf) {
    // Around the edge at pixel 1000: the line-spread function (the
    // profile's differences) has variance sigma^2 + 1/12 pixels^2.
    for (double mtf : {0.3, 0.05}) {
        Session s = Open("blur" + std::to_string(int(mtf * 100)) + ".sim",
                         HalvesScenario("blur", "flare=0\nmtf=" + std::to_string(mtf) + "\n"));
        const auto prof = EdgeProfile(*s.wire, 980, 1020);
        ASSERT_EQ(prof.size(), 40u);
        // Moments within 8 pixels of the edge, where the kernel lies.
        double sum = 0, m1 = 0, m2 = 0;
        for (size_t p = 12; p < 28; ++p) {
            const double lsf = prof[p + 1] - prof[p];
            const double x = double(p) + 0.5;
            sum += lsf;
            m1 += lsf * x;
            m2 += lsf * x * x;
        }
        const double mean = m1 / sum, var = m2 / sum - mean * mean;
        const double sigma = std::sqrt(-2.0 * std::log(mtf)) / M_PI;
        EXPECT_NEAR(std::sqrt(var - 1.0 / 12.0), sigma, 0.1 * sigma) << mtf;

        EXPECT_NEAR(mean, 19.5, 0.05) << "the edge stays where it lies";
        EXPECT_GT(sum, 200.0);
    }
}

TEST(RealismTest, FlareSpillsTheShareItIsGivenIntoTheDark) {
    // Spill = seen with flare - seen without = f x (wide - sharp), with
    // wide the ideal image under a Gaussian of sigma flare_radius: worked
    // out here from the ideal image at 50 dpi.
    const double f = 0.05, radius = 0.25;
    Session off = Open("flare0.sim", HalvesScenario("flare0", "flare=0\nmtf=1\n"));
    Session on = Open("flare1.sim", HalvesScenario("flare1", "flare=0.05\nflare_radius=0.25\n"
                                                             "mtf=1\n"));
    // Pixels 100 + 600 x (0.5 .. 1.5) in: the dark half. Both calibrated
    // on the scanner without flare (the same sensor: the same seed), since
    // flare darkens the narrow white strip itself.
    const auto a = EdgeProfile(*off.wire, 400, 1000);
    const auto b = EdgeProfile(*on.wire, 400, 1000, off.wire.get());
    ASSERT_EQ(a.size(), 600u);
    const int dpi = 50;
    const double left = -1.0, top = -0.5, size = 5.0;
    const auto truth = off.sim->GroundTruth(left, top, size, size, dpi, dpi);
    ASSERT_EQ(truth.size(), size_t(250 * 250 * 3));
    auto wideAt = [&](double x, double y) {
        double sum = 0, wsum = 0;
        for (int j = 0; j < 250; ++j)
            for (int i = 0; i < 250; ++i) {
                const double dx = left + (i + 0.5) / dpi - x, dy = top + (j + 0.5) / dpi - y;
                const double w = std::exp(-0.5 * (dx * dx + dy * dy) / (radius * radius));
                sum += w * truth[(size_t(j) * 250 + size_t(i)) * 3 + 1];
                wsum += w;
            }
        return sum / wsum;
    };
    // The scanned line lies at glass y 1.5 in (plus the green row's lag).
    for (int p : {50, 300, 540}) { // 0.92, 0.5, 0.1 inches from the edge
        const double x = 0.5 + (p + 0.5) / 600.0;
        const double spill = b[size_t(p)] - a[size_t(p)];
        const double expect = f * (wideAt(x, 1.5) - a[size_t(p)]);
        EXPECT_NEAR(spill, expect, 0.15 * std::fabs(expect) + 0.1) << p;
    }
    EXPECT_GT(b[540] - a[540], 2.0) << "near the white half the spill is clear";
}

TEST(RealismTest, LineRateRowsLagByTheirTrueSubLineTimes) {
    // A soft horizontal edge (white above, dark below, a linear ramp over
    // the 60 lines around y = 1 in of the document, so that lines sample it
    // finely) scanned in line-rate colour at one step a line: the edge
    // centroid of each colour run, in lines, lags blue by 8.33 (green)
    // and 16.67 (red): the rows are 8 lines apart and sampled a third of
    // a line apart.
    const std::string bmp =
        WriteScenario("hedge.bmp", Bitmap24(600, 1200, 600, [](int, int y, uint8_t* px) {
                          const int v = 235 - (y - 570) * 215 / 60;
                          px[0] = px[1] = px[2] = uint8_t(std::clamp(v, 20, 235));
                      }));
    // No flare: its wide, weak image of the edge would pull every centroid
    // toward the middle of the scanned lines.
    Session s = Open("lag.sim", "base=lm9831\nwarmup_ms=0\nread_noise=0\nshot_noise=0\n"
                                "flare=0\ndocument=" +
                                    bmp + "\ndoc_offset_x=0.5\ndoc_offset_y=0.5\n");
    ScanSetup lr = ChartScan(1.5 - 50.0 / 600.0, 500, 800);
    lr.mode = 0x01;
    lr.step = 4065; // 3 x 5420 pixel periods a line over 4 x step: one step a line
    const uint32_t run = 2 * 300 + 2, bpl = 3 * run, lines = 140;
    const auto d = ScanLines(*s.wire, lr, bpl, lines);
    ASSERT_EQ(d.size(), size_t(bpl) * lines);
    double centroid[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<double> v(lines, 0.0);
        for (uint32_t l = 0; l < lines; ++l)
            for (uint32_t i = 0; i < 300; ++i)
                v[l] += At16(d, bpl, l, uint32_t(c) * run / 2 + i) / 300.0;
        double sum = 0, m1 = 0;
        for (uint32_t l = 0; l + 1 < lines; ++l) {
            const double drop = v[l] - v[l + 1];
            sum += drop;
            m1 += drop * (l + 0.5);
        }
        centroid[c] = m1 / sum;
    }
    EXPECT_NEAR(centroid[1] - centroid[2], 8.0 + 1.0 / 3.0, 0.05);
    EXPECT_NEAR(centroid[0] - centroid[2], 16.0 + 2.0 / 3.0, 0.05);
}

// Per-line landing error of a paused scan against an unpaused one, in scan
// lines, over a steep vertical ramp (0..255 over 0.4 in, so a shift along
// the travel shows in the values) with no noise: the scans differ only
// where the carriage does. `first` is the first line that differs.
struct PauseShifts {
    uint32_t first = 0;
    std::vector<double> shift; // lines first + 20 .. lines - 20
};
PauseShifts MeasurePauseShifts(const std::string& name, const std::string& carriage,
                               uint32_t lines) {
    const std::string bmp =
        WriteScenario("ramp.bmp", Bitmap24(600, 1200, 600, [](int, int y, uint8_t* px) {
                          const uint8_t v = uint8_t((y % 240) * 255 / 240);
                          px[0] = px[1] = px[2] = v;
                      }));
    // A ramp linear in light, so a shift reads as a proportional change.
    Session s = Open(name, "base=lm9831\nwarmup_ms=0\nread_noise=0\nshot_noise=0\n" + carriage +
                               "document_encoding=linear\ndocument=" + bmp +
                               "\ndoc_offset_x=0.5\ndoc_offset_y=0.5\n");
    const uint32_t n = 500, bpl = 6 * n + 2;
    auto scan = [&](uint8_t pause) {
        s.sim->Reset(); // both are scan 1: the same noise keys
        ScanSetup p = ChartScan(0.52, 400, uint16_t(400 + n));
        p.pause = pause;
        p.reverse = 20;
        std::vector<uint8_t> out;
        EXPECT_TRUE(StartScan(*s.wire, p));
        platform::Clock::Advance(3000); // the buffer fills, the carriage waits
        EXPECT_EQ(s.wire->Read(0x00, bpl * lines, out), win32::kSuccess);
        s.wire->Set(0x07, 0);
        Home(*s.wire);
        return out;
    };
    const auto paused = scan(8), free = scan(0xFF);
    PauseShifts r;
    if (paused.size() != size_t(bpl) * lines || free.size() != paused.size())
        return r;
    auto lineMean = [&](const std::vector<uint8_t>& d, uint32_t l) {
        double sum = 0;
        for (uint32_t i = 1; i < 3 * n; i += 3)
            sum += At16(d, bpl, l, i);
        return sum / n;
    };
    r.first = lines;
    for (uint32_t l = 0; l < lines && r.first == lines; ++l)
        if (!std::equal(paused.begin() + long(l * bpl), paused.begin() + long((l + 1) * bpl),
                        free.begin() + long(l * bpl)))
            r.first = l;
    for (uint32_t l = r.first + 20; l + 2 < lines - 20; ++l) {
        // Only inside a ramp, a line or two away from where it starts over.
        const double before = lineMean(free, l) - lineMean(free, l - 2);
        const double after = lineMean(free, l + 2) - lineMean(free, l);
        if (before > 10.0 && after > 10.0 && std::fabs(after - before) < 0.1 * after)
            r.shift.push_back((lineMean(paused, l) - lineMean(free, l)) /
                              (0.25 * (before + after)));
    }
    return r;
}

TEST(RealismTest, APausedScanDiffersOnlyAfterThePausesByTheLandingError) {
    // A fixed landing error (backlash), either way: every resume lands
    // that far on, the lines before the first pause are the same bytes.
    for (double backlash : {0.5, -0.65}) {
        const PauseShifts r =
            MeasurePauseShifts("pause" + std::to_string(backlash) + ".sim",
                               "resume_error=0\nbacklash=" + std::to_string(backlash) + "\n", 100);
        // 8 x 2 KB hold two lines of 6 KB before the first pause.
        EXPECT_GE(r.first, 2u) << backlash;
        EXPECT_LT(r.first, 10u) << backlash;
        ASSERT_GT(r.shift.size(), 30u) << backlash;
        double mean = 0;
        for (double d : r.shift)
            mean += d / double(r.shift.size());
        EXPECT_NEAR(mean, backlash, 0.05);
    }
}

TEST(RealismTest, TransferGateBitsAndTheGreenPwmScaleTheirColour) {
    Session s = Open("gates.sim", "base=lm9831\nwarmup_ms=0\nread_noise=0\nshot_noise=0\n");
    // Light signal of each colour run of a line-rate scan of the white
    // strip (motor off), dark subtracted.
    auto runs = [&](uint8_t mode, uint8_t illum, uint16_t pwm) {
        ScanSetup w;
        w.mode = mode;
        w.format = 0x38;
        w.dps = 1000;
        w.dpe = 1300;
        w.illum = illum;
        w.greenPwm = pwm;
        ScanSetup d = w;
        d.lampOn = false;
        const uint32_t run = 2 * 300 + 2, bpl = 3 * run;
        std::vector<double> out(3);
        for (const ScanSetup* x : {&w, &d}) {
            const auto m = LineMean(ScanLines(*s.wire, *x, bpl, 4), bpl, 3 * run / 2);
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (uint32_t i = 0; i < 300; ++i)
                    sum += m[uint32_t(c) * run / 2 + i];
                out[size_t(c)] += (x == &w ? 1 : -1) * sum / 300;
            }
        }
        return out;
    };
    const auto plain = runs(0x01, 1, 0x0FFF);
    const auto gated = runs(0x01 | 0x40, 1, 0x0FFF); // green's gate every third
    EXPECT_NEAR(gated[1] / plain[1], 1.0 / 3.0, 0.01);
    EXPECT_NEAR(gated[0] / plain[0], 1.0, 0.01);
    // LED illumination (mode 2): green follows its PWM duty, the lamp
    // mode ignores it.
    const auto led = runs(0x01, 2, 0x0800);
    EXPECT_NEAR(led[1] / plain[1], 2048.0 / 4095.0, 0.01);
    EXPECT_NEAR(led[2] / plain[2], 1.0, 0.01);
    const auto lamp = runs(0x01, 1, 0x0800);
    EXPECT_NEAR(lamp[1] / plain[1], 1.0, 0.01);
}

TEST(RealismTest, OpticalTruthIsTheDocumentThroughTheOptics) {
    Session ideal = Open("ot_ideal.sim", "base=ideal\n");
    Session real = Open("ot_real.sim", "base=lm9831\n");
    // The chart's red patch (x 0.5..1.6, y 2.4..3.4) and its border.
    const auto gi = ideal.sim->GroundTruth(0.4, 2.3, 1.4, 1.2, 100, 100);
    EXPECT_TRUE(gi == ideal.sim->OpticalTruth(0.4, 2.3, 1.4, 1.2, 100, 100));
    const auto gr = real.sim->GroundTruth(0.4, 2.3, 1.4, 1.2, 100, 100);
    const auto orr = real.sim->OpticalTruth(0.4, 2.3, 1.4, 1.2, 100, 100);
    ASSERT_EQ(gr.size(), orr.size());
    EXPECT_TRUE(gr == gi) << "the document is the same";
    // Inside the patch (200, 30, 30), an sRGB document: crosstalk lifts
    // green and blue toward red by their matrix shares of the light, flare
    // a little more; the result is encoded as the document is.
    const size_t mid = (size_t(60) * 140 + 70) * 3; // BGR at (1.1, 2.9) in
    EXPECT_EQ(gr[mid + 1], 30);
    auto light = [](double v) { return srgb::Decode(v / 255.0); };
    const double g = orr[mid + 1],
                 expectG =
                     255.0 * srgb::Encode(0.05 * light(200) + 0.90 * light(30) + 0.05 * light(30));
    EXPECT_NEAR(g, expectG, 3.0);
    EXPECT_GT(g, 0.05 * 200 + 0.90 * 30 + 0.05 * 30 + 10) << "mixed in light, not in code values";
    EXPECT_LT(orr[mid + 2], 200);
    // The neutral paper far from edges stays as it is (crosstalk rows sum
    // to 1, the flare of a uniform area is the area).
    const auto paper = real.sim->OpticalTruth(3.0, 0.2, 0.1, 0.1, 100, 100);
    for (uint8_t v : paper)
        EXPECT_NEAR(v, 235, 2);
}

TEST(RealismTest, LidSkewAndEdgeShadowOnTheGlass) {
    // A white document 1 x 0.5 in at 100 dpi, turned 10 degrees about its
    // top-left corner at glass (2, 2), a black lid, a shadow outside it.
    const std::string bmp = WriteScenario(
        "skew.bmp",
        Bitmap24(100, 50, 100, [](int, int, uint8_t* px) { px[0] = px[1] = px[2] = 240; }));
    Session s = Open("skew.sim", "base=ideal\nlid=black\nedge_shadow=0.5\nedge_shadow_width=0.02\n"
                                 "document=" +
                                     bmp + "\ndoc_offset_x=2\ndoc_offset_y=2\ndoc_skew=10\n");
    ASSERT_NE(s.sim, nullptr) << sim::Simulator::LastError();
    auto at = [&](double x, double y) {
        return s.sim->GroundTruth(x, y, 1.0 / 600, 1.0 / 600, 600, 600)[1];
    };
    const double c = std::cos(10 * M_PI / 180), n = std::sin(10 * M_PI / 180);
    // Along the turned top edge, just inside and just outside.
    for (double u : {0.2, 0.5, 0.8}) {
        const double x = 2 + u * c, y = 2 + u * n;
        EXPECT_EQ(at(x - 0.01 * n, y + 0.01 * c), 240) << u; // inside
        EXPECT_LT(at(x + 0.01 * n, y - 0.01 * c), 20) << u;  // shadowed lid
        EXPECT_EQ(at(x + 0.2 * n, y - 0.2 * c), 20) << u;    // the black lid
    }
    // Where an unturned document would be, near its right end, is lid.
    EXPECT_EQ(at(2.9, 2.02), 20);
    // The shadow fades: half the lid at the edge, exp(-1) of that one width out.
    const double x = 2 + 0.5 * c + 0.02 * n, y = 2 + 0.5 * n - 0.02 * c;
    EXPECT_NEAR(at(x, y), 20 * (1 - 0.5 * std::exp(-1.0)), 1.5);
}

TEST(RealismTest, DefectsShowInRawOutput) {
    // A hot and a dead column at given pixels, dust and the scratch on the
    // white strip: seen in raw 16-bit samples of dark and white scans.
    Session s = Open("defects.sim", "base=lm9831\nwarmup_ms=0\nread_noise=0\nshot_noise=0\n"
                                    "hot_pixels=0\ndead_pixels=0\nhot_column=1234\n"
                                    "dead_column=2345\nmtf=1\nflare=0\n");
    const uint32_t n = 5100, bpl = 6 * n + 2;
    ScanSetup white;
    white.format = 0x38;
    white.dps = 100;
    white.dpe = 5200;
    white.motor = true;    // across the strip from home: it meets dust
    white.step = 1355 * 4; // a quarter step a line: 0.1 in in 240 lines
    ScanSetup dark = white;
    dark.lampOn = false;
    dark.motor = false;
    const auto dm = LineMean(ScanLines(*s.wire, dark, bpl, 4), bpl, 3 * n);
    const auto w = ScanLines(*s.wire, white, bpl, 240);
    ASSERT_EQ(w.size(), size_t(bpl) * 240);
    const auto wm = LineMean(w, bpl, 3 * n);
    auto green = [](const std::vector<double>& m, int pixel) {
        return m[size_t(3 * (pixel - 100) + 1)];
    };
    EXPECT_GT(green(dm, 1234) - green(dm, 1233), 2000) << "hot column";
    EXPECT_LT(green(wm, 2345) - green(dm, 2345), 0.1 * (green(wm, 2344) - green(dm, 2344)))
        << "dead column";
    // Dust and scratch: samples far below their column's usual level.
    int dips = 0;
    for (uint32_t l = 0; l < 240; ++l)
        for (uint32_t p = 0; p < n; ++p) {
            const uint32_t i = 3 * p + 1;
            if (p + 100 == 2345)
                continue;
            const double v = At16(w, bpl, l, i) - dm[i], ref = wm[i] - dm[i];
            if (v < 0.85 * ref)
                ++dips;
        }
    EXPECT_GT(dips, 20);
    Session clean = Open("nodefects.sim", "base=lm9831\nwarmup_ms=0\nread_noise=0\nshot_noise=0\n"
                                          "dust=0\nscratch=0\nmtf=1\nflare=0\n");
    const auto cw = ScanLines(*clean.wire, white, bpl, 240);
    const auto cm = LineMean(cw, bpl, 3 * n);
    const auto cd = LineMean(ScanLines(*clean.wire, dark, bpl, 4), bpl, 3 * n);
    int cleanDips = 0;
    for (uint32_t l = 0; l < 240; ++l)
        for (uint32_t p = 0; p < n; ++p) {
            const uint32_t i = 3 * p + 1;
            if (At16(cw, bpl, l, i) - cd[i] < 0.85 * (cm[i] - cd[i]))
                ++cleanDips;
        }
    EXPECT_LE(cleanDips, 5) << "only the seeded dead pixels";
}

TEST(RealismTest, FaultsLampNeverWarmMemoryWriteAndTruncatedData) {
    Session s; // no gamma download: the memory port fails
    const std::string path = WriteScenario("faults.sim", "base=ideal\nlamp_never_warm=1\n"
                                                         "memory_write_fails=1\n"
                                                         "truncate_after_lines=5\n");
    s.sim = Fresh(path);
    ASSERT_NE(s.sim, nullptr);
    s.wire = std::make_unique<Wire>("sim:" + path);
    Wire& w = *s.wire;
    ASSERT_TRUE(w.Set(0x29, 1));
    ASSERT_TRUE(w.Set16(0x2C, 1));
    ASSERT_TRUE(w.Set16(0x2E, 0x3FFF));
    platform::Clock::Advance(10000);
    EXPECT_EQ(w.Get(0x29) & 3, 0) << "never warm";
    EXPECT_TRUE(s.sim->LampOn());
    EXPECT_FALSE(w.WriteMemory(0, 0, {1, 2, 3, 4}));
    EXPECT_EQ(s.sim->Memory(0, 0)[0], 0);
    ScanSetup one;
    one.format = 0x38;
    one.dps = 100;
    one.dpe = 200;
    const uint32_t bpl = 6 * 100 + 2;
    ASSERT_TRUE(StartScan(w, one));
    std::vector<uint8_t> out;
    EXPECT_NE(w.Read(0x00, bpl * 10, out), win32::kSuccess) << "the data stop after 5 lines";
    w.Set(0x07, 0);
    // Switched off, everything works again.
    s.sim->SetFaults(sim::Faults{});
    EXPECT_TRUE(w.WriteMemory(0, 0, {1, 2, 3, 4}));
    EXPECT_EQ(s.sim->Memory(0, 0)[0], 1);
    EXPECT_EQ(ScanLines(w, one, bpl, 10).size(), size_t(bpl) * 10);
}

TEST(RealismTest, UsbRateLimitsTheDataAndPausesTheCarriage) {
    // 600 dpi colour at divider 1 makes 15,302 bytes every 2.71 ms; the
    // link carries 1,000 bytes a ms, so the buffer fills and the carriage
    // pauses, and the read lasts as long as the link needs.
    Session s = Open("usb.sim", "base=ideal\nusb_rate=1000\n");
    ScanSetup f;
    f.dps = 100;
    f.dpe = 5200;
    f.motor = true;
    f.pause = 0x40; // 128 KB
    const uint32_t bpl = 3 * 5100 + 2, lines = 100;
    ASSERT_TRUE(StartScan(*s.wire, f));
    const uint32_t t0 = platform::Clock::TickCount();
    std::vector<uint8_t> out;
    ASSERT_EQ(s.wire->Read(0x00, bpl * lines, out), win32::kSuccess);
    const uint32_t elapsed = platform::Clock::TickCount() - t0;
    EXPECT_GE(elapsed, uint32_t(bpl * lines / 1000));
    EXPECT_LT(elapsed, uint32_t(bpl * lines / 1000 * 1.2 + 100));
    // Lines kept coming while the host read: more than a line per 15 ms
    // would give, so the carriage went on and paused at the limit.
    EXPECT_GT(s.wire->Get(0x01), 100) << "the buffer holds about the pause limit";
    s.wire->Set(0x07, 0);
}

TEST(RealismTest, HomeBitReadsWhileScanningAtHome) {
    Session s = Open("homebit.sim", "base=ideal\n");
    ScanSetup still; // motor off: the carriage stays at home
    ASSERT_TRUE(StartScan(*s.wire, still));
    EXPECT_EQ(s.wire->Get(0x07), 3);
    EXPECT_EQ(s.wire->Get(0x02) & 1, 1);
    s.wire->Set(0x07, 0);
    ScanSetup moving = still;
    moving.motor = true;
    moving.sts = 100;
    ASSERT_TRUE(StartScan(*s.wire, moving));
    platform::Clock::Advance(500);
    EXPECT_EQ(s.wire->Get(0x02) & 1, 0) << "away from home";
    s.wire->Set(0x07, 0);
}

} // namespace
