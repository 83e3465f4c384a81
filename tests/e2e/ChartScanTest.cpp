// Calibrated scans of the simulator's chart through the whole stack, judged
// by the simulator's ground truth: edge positions of the chart's fields
// along the page (geometry, no lost or repeated lines) and across it, and
// the distance between the red, green and blue edges (registration), and
// the paper's level in every colour (white at white, no tint; on the
// LM9832's 16-bit paths too).
//
// The area is a strip over the whole chart height at x 4.8 .. 7.7 in: the
// black patch (x 5.0 .. 7.5, y 6.5 .. 9.0) and the chart's dark border
// (y 0.15 and 10.85) give neutral edges in both directions.
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

#include <cmath>
#include <ostream>
#include <string>

namespace {

using namespace e2e;

constexpr float kLeft = 4.8f, kTop = 0.0f, kRight = 7.7f, kBottom = 11.0f;
constexpr double kEdgesY[] = {0.15, 6.5, 9.0, 10.85}; // inches from the top
constexpr double kEdgesX[] = {5.0, 7.5};              // inches from the glass edge

struct ChartCase {
    const char* scenario;
    int16_t type; // 0 colour, 1 gray, 2 line art
    int32_t depth;
    int16_t dpi;
    // Colour one row at a time (the red, green and blue lines of a line
    // follow each other) instead of pixel-interleaved.
    bool lineRate = false;
    // The motor's steps per inch (the model's settings and the simulated
    // hardware alike) where they differ from the optical resolution.
    int stepsPerInch = 600;
    // The area's top edge (inches from the glass top): below 0 the start
    // is counted in motor steps.
    float top = kTop;
};

std::string Name(const ChartCase& c) {
    static const char* kTypes[] = {"Colour", "Gray", "LineArt"};
    return std::string(c.scenario == std::string("lm9831") ? "LM9831" : "LM9832") + kTypes[c.type] +
           (c.lineRate ? "LineRate" : "") + "Depth" + std::to_string(c.depth) + "At" +
           std::to_string(c.dpi) +
           (c.stepsPerInch != 600 ? "Steps" + std::to_string(c.stepsPerInch) : "");
}

struct Edges {
    double truth;
    double scan[3];
};

// The edges of one scan against the ground truth: along y in columns 6.0 ..
// 6.5 in, along x in rows 7.0 .. 8.0 in.
std::vector<Edges> Measure(const Scanned& s, const Scanned& g, bool alongX, int dpi,
                           double top = kTop) {
    std::vector<Edges> out;
    const auto at = [&](double inches, double origin) { return int((inches - origin) * dpi); };
    for (double e : alongX ? std::vector<double>(std::begin(kEdgesX), std::end(kEdgesX))
                           : std::vector<double>(std::begin(kEdgesY), std::end(kEdgesY))) {
        if (!alongX && e - 0.1 < top)
            continue; // above the area
        const double origin = alongX ? kLeft : top;
        const int from = at(e - 0.1, origin), to = at(e + 0.1, origin);
        const int q0 = alongX ? at(7.0, top) : at(6.0, kLeft);
        const int q1 = alongX ? at(8.0, top) : at(6.5, kLeft);
        Edges m;
        // Both images are sRGB (the document and the scanner's output).
        m.truth = EdgeAt(g, 1, alongX, q0, q1, from, to, true);
        for (int c = 0; c < 3; ++c)
            m.scan[c] = EdgeAt(s, c, alongX, q0, q1, from, to, true);
        out.push_back(m);
    }
    return out;
}

void PrintTo(const ChartCase& c, std::ostream* os) {
    *os << Name(c);
}

class ChartScanTest : public StackFixture, public ::testing::WithParamInterface<ChartCase> {};
class ChartScanPlainTest : public StackFixture {};

TEST_P(ChartScanTest, MatchesTheGroundTruth) {
    const ChartCase& c = GetParam();
    if (c.lineRate) {
        const std::string model = c.scenario == std::string("lm9831") ? "M40C" : "M50C";
        PrivateSection(model, "Misc Timing");
        platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                     SectionKey(model, "Misc Timing"), "Color_Mode", 1);
    }
    std::string scenario = c.scenario;
    if (c.stepsPerInch != 600) {
        // A motor of another pitch: the settings in steps follow it (the
        // glass top edge stays 0.70 in from home).
        const std::string model = c.scenario == std::string("lm9831") ? "M40C" : "M50C";
        PrivateSection(model, "Scanner Info");
        const std::string key = SectionKey(model, "Scanner Info");
        platform::Registry::SetDword(platform::RegRoot::LocalMachine, key, "Motor_Steps_Per_Inch",
                                     uint32_t(c.stepsPerInch));
        platform::Registry::SetDword(platform::RegRoot::LocalMachine, key, "Y_Start_of_scan",
                                     uint32_t(420 * c.stepsPerInch / 600));
        scenario = m_dir + "/steps" + std::to_string(c.stepsPerInch) + ".sim";
        testsupport::WriteText(scenario, "base=" + std::string(c.scenario) + "\nsteps_per_inch=" +
                                             std::to_string(c.stepsPerInch) + "\n");
    }
    UseScenario(scenario);
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr) << SH_GetConnectFailureText();
    ASSERT_EQ(SH_SetImageOutDepth(c.depth), 1);
    const Scanned s = ScanAll(ChartRequest(c.type, c.dpi, kLeft, c.top, kRight, kBottom), 64);
    ASSERT_TRUE(s.ok) << s.rows << " of " << s.height << " lines";
    const int expectBits[3][3] = {{24, 42, 24}, {8, 14, 8}, {1, 1, 1}};
    EXPECT_EQ(s.bitCount, expectBits[c.type][c.depth]);
    EXPECT_EQ(s.height, int(std::lround((kBottom - c.top) * c.dpi)));
    const Scanned g =
        Truth(m_sim->GroundTruth(kLeft, c.top, kRight - kLeft, kBottom - c.top, c.dpi, c.dpi),
              s.width, s.height);
    ASSERT_TRUE(g.ok);

    const int colours = c.type == 0 ? 3 : 1;
    if (c.type != 2 && c.top == kTop) {
        // The paper between the border and the ramp (y 0.2 - 0.45 in) at
        // its value in every colour: a tint (calibration not holding for
        // the scan's exposure) or a dark white shows here.
        const int y0 = int(0.2 * c.dpi), y1 = int(0.45 * c.dpi);
        const int x0 = int((5.0 - kLeft) * c.dpi), x1 = int((7.5 - kLeft) * c.dpi);
        double truth = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                truth += Sample(g, x, y, 1);
        truth /= double(y1 - y0) * double(x1 - x0);
        for (int k = 0; k < colours; ++k) {
            double m = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    m += Sample(s, x, y, k);
            m /= double(y1 - y0) * double(x1 - x0);
            EXPECT_NEAR(m, truth, 3.0) << "paper, colour " << k;
        }
    }
    // Line art edges fall on whole pixels, and a line-rate colour's edge
    // moves by up to a third of a line (below); the others lie on the
    // truth's within half a pixel.
    const double geometry = c.type == 2 || c.lineRate ? 1.0 : 0.5;
    // In line-rate colour each colour sees only its third of a line's
    // travel, not the whole line the ground truth averages, so an edge
    // within the other two thirds moves that colour's measured edge by up
    // to a third of a line either way.
    const double registration = c.lineRate ? 1.0 : 0.3;
    const double stretch = c.lineRate ? 1.0 : 0.6;
    for (bool alongX : {false, true}) {
        SCOPED_TRACE(alongX ? "across the page" : "along the page");
        const std::vector<Edges> edges = Measure(s, g, alongX, c.dpi, c.top);
        double lowest = 1e9, highest = -1e9;
        for (size_t i = 0; i < edges.size(); ++i) {
            const Edges& e = edges[i];
            ASSERT_FALSE(std::isnan(e.truth)) << "edge " << i;
            double cmin = 1e9, cmax = -1e9;
            for (int k = 0; k < colours; ++k) {
                ASSERT_FALSE(std::isnan(e.scan[k])) << "edge " << i << " colour " << k;
                const double d = e.scan[k] - e.truth;
                EXPECT_LE(std::fabs(d), geometry) << "edge " << i << " colour " << k;
                lowest = std::min(lowest, d);
                highest = std::max(highest, d);
                cmin = std::min(cmin, e.scan[k]);
                cmax = std::max(cmax, e.scan[k]);
            }
            if (colours == 3) {
                EXPECT_LE(cmax - cmin, registration) << "registration at edge " << i;
            }
        }
        // A lost or repeated line between two edges moves every later
        // edge by a whole line against the earlier ones.
        if (c.type != 2) {
            EXPECT_LE(highest - lowest, stretch) << "the page stretches or shrinks";
        }
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

// A host so slow that the carriage pauses again and again: on the
// realistic scanner each resume lands a little off (the simulator's resume
// error), and the page must still match the ground truth within a pixel.
TEST_F(ChartScanPlainTest, SlowHostKeepsTheGeometry) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    const int dpi = 300;
    int paused = 0;
    const Scanned s =
        ScanAll(ChartRequest(0, dpi, kLeft, kTop, kRight, kBottom), 64, [&](const Scanned&) {
            platform::Clock::Sleep(3000);
            const int32_t p1 = m_sim->CarriagePosition();
            platform::Clock::Sleep(3000);
            paused += m_sim->CarriagePosition() == p1;
            return true;
        });
    ASSERT_TRUE(s.ok);
    EXPECT_GT(paused, 10);
    const Scanned g =
        Truth(m_sim->GroundTruth(kLeft, kTop, kRight - kLeft, kBottom - kTop, dpi, dpi), s.width,
              s.height);
    for (const Edges& e : Measure(s, g, false, dpi))
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::fabs(e.scan[c] - e.truth), 1.0) << "colour " << c;
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

std::vector<ChartCase> Cases() {
    std::vector<ChartCase> v;
    for (int16_t type : {0, 1, 2})
        for (int16_t dpi : {75, 150, 300, 600})
            v.push_back({"lm9831", type, 0, dpi});
    for (int16_t dpi : {150, 300, 600})
        v.push_back({"lm9831", 0, 0, dpi, true});
    for (int32_t depth : {1, 2})
        for (int16_t type : {0, 1})
            for (int16_t dpi : {150, 600})
                v.push_back({"lm9832", type, depth, dpi});
    // Motors of half and twice the optical resolution's pitch: a start or
    // a length counted in pixels instead of motor steps moves the page.
    for (int steps : {300, 1200})
        for (int16_t dpi : {150, 600})
            v.push_back({"lm9831", 0, 0, dpi, false, steps, 5.5f});
    v.push_back({"lm9831", 1, 0, 300, false, 1200, 5.5f});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Chart, ChartScanTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ChartCase>& i) {
                             return Name(i.param);
                         });

} // namespace
