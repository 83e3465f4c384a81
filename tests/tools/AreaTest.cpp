// Areas and resolutions at their edges on the command line, judged by the
// size of the image the tool writes: the resolutions "scankit info" reports
// are the ones a scan accepts, one dpi beyond is refused, and a -l/-t/-x/-y
// area of w x h mm at d dpi gives an image of about w / 25.4 x d pixels
// across (a pixel less where the scanned line does not end on a whole
// pixel, or where an enlarged line ends on its last source pixel).
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using tooltest::Result;
using tooltest::ToolRun;

struct Pnm {
    bool ok = false;
    int width = 0, height = 0;
};

// The size from a PNM header ("P6 471 236 255\n...").
Pnm ReadPnm(const std::string& bytes) {
    Pnm p;
    char kind = 0;
    p.ok = std::sscanf(bytes.c_str(), "P%c %d %d", &kind, &p.width, &p.height) == 3;
    return p;
}

struct Range {
    int lo = 0, hi = 0;
};

Range ReportedResolutions(const ToolRun& run, const std::string& scenario) {
    const Result r = run.Run({"--simulate=" + scenario, "info"});
    std::smatch m;
    Range range;
    if (r.status == 0 &&
        std::regex_search(r.out, m, std::regex("resolutions: +([0-9]+) to ([0-9]+) dpi"))) {
        range.lo = std::stoi(m[1]);
        range.hi = std::stoi(m[2]);
    }
    return range;
}

// Both simulated models scan at 600 dpi.
constexpr int kOptical = 600;

// Pixels of `mm` at `dpi`, whole pixels only.
int Pixels(double mm, int dpi) {
    return static_cast<int>(std::floor(mm / 25.4 * dpi + 1e-9));
}

TEST(CommandLineArea, ImageSizeFollowsTheAreaAndTheResolutionAtTheirEdges) {
    ToolRun run;
    for (const char* scenario : {"ideal", "lm9832"}) {
        SCOPED_TRACE(scenario);
        const Range dpi = ReportedResolutions(run, scenario);
        ASSERT_GT(dpi.lo, 0);
        ASSERT_GT(dpi.hi, dpi.lo);
        // The bed of both models: 215.9 x 297.2 mm.
        struct Case {
            std::string mode;
            int resolution;
            double left, top, width, height;
        };
        const Case cases[] = {
            {"Color", dpi.hi, 0, 0, 10, 5},        // the top resolution
            {"Gray", dpi.hi, 100, 50, 4, 3},       // ... away from the corner
            {"Lineart", dpi.hi, 0, 0, 25.4, 1},    // line art at the top resolution
            {"Color", dpi.lo, 0, 0, 10, 5},        // the lowest resolution
            {"Color", 300, 200, 0, 15.9, 2},       // to the bed's right edge
            {"Gray", 300, 0, 292.2, 3, 5},         // to the bed's bottom edge
            {"Gray", 600, 107.95, 148.6, 0.1, 0.1} // a fraction of a millimetre
        };
        for (const Case& c : cases) {
            const std::string what = c.mode + " " + std::to_string(c.resolution) + " dpi, " +
                                     std::to_string(c.left) + "," + std::to_string(c.top) + " " +
                                     std::to_string(c.width) + "x" + std::to_string(c.height);
            SCOPED_TRACE(what);
            const std::string out = run.File("scan.pnm");
            const Result r =
                run.Run({"--simulate=" + std::string(scenario), "scan", "--mode", c.mode,
                         "--resolution", std::to_string(c.resolution), "-l", std::to_string(c.left),
                         "-t", std::to_string(c.top), "-x", std::to_string(c.width), "-y",
                         std::to_string(c.height), "-o", "-"},
                        out);
            ASSERT_EQ(0, r.status) << r.err;
            const Pnm image = ReadPnm(r.out);
            ASSERT_TRUE(image.ok);
            // Enlarged from the optical resolution n times, a line ends on
            // its last source pixel, n - 1 pixels short; line art at the
            // top resolution keeps whole bytes of its scan.
            const int n = std::max(1, c.resolution / kOptical);
            const int slack = n + (c.mode == "Lineart" && n > 1 ? 7 : 0);
            const int w = Pixels(c.width, c.resolution), h = Pixels(c.height, c.resolution);
            EXPECT_GE(image.width, w - slack);
            EXPECT_LE(image.width, w);
            EXPECT_GE(image.height, h - n);
            EXPECT_LE(image.height, h);
        }
        // One dpi outside the reported range is refused, with no file.
        for (const int refused : {dpi.lo - 1, dpi.hi + 1}) {
            const Result r =
                run.Run({"--simulate=" + std::string(scenario), "scan", "--resolution",
                         std::to_string(refused), "-x", "2", "-y", "2", "-o", "refused.pnm"});
            EXPECT_EQ(1, r.status) << refused << " dpi: " << r.err;
            EXPECT_NE(std::string::npos, r.err.find("dpi on this scanner")) << r.err;
        }
        // Half a millimetre past the right or the bottom edge is refused
        // (a quarter is taken as rounding).
        for (const std::vector<std::string>& area :
             {std::vector<std::string>{"-l", "200", "-x", "16.4"},
              std::vector<std::string>{"-t", "292.2", "-y", "5.5"}}) {
            std::vector<std::string> args = {"--simulate=" + std::string(scenario),
                                             "scan",
                                             "--resolution",
                                             "300",
                                             "-o",
                                             "refused.pnm"};
            args.insert(args.end(), area.begin(), area.end());
            const Result r = run.Run(args);
            EXPECT_EQ(1, r.status) << area[0] << ": " << r.err;
            EXPECT_NE(std::string::npos, r.err.find("past the bed's")) << r.err;
        }
        // Less than a pixel across or down is no image: a usage error that
        // says so, however small the number.
        for (const std::vector<std::string>& area :
             {std::vector<std::string>{"-x", "1e-300"}, std::vector<std::string>{"-y", "0.05"}}) {
            std::vector<std::string> args = {"--simulate=" + std::string(scenario),
                                             "scan",
                                             "--resolution",
                                             "300",
                                             "-o",
                                             "refused.pnm"};
            args.insert(args.end(), area.begin(), area.end());
            const Result r = run.Run(args);
            EXPECT_EQ(1, r.status) << area[0] << ": " << r.err;
            EXPECT_NE(std::string::npos, r.err.find("smaller than one pixel at 300 dpi; make " +
                                                    area[0] + " at least 0.1 mm"))
                << r.err;
        }
        EXPECT_TRUE(std::filesystem::exists(run.File("scan.pnm")));
        EXPECT_FALSE(std::filesystem::exists(run.File("refused.pnm")));
    }
}

} // namespace
