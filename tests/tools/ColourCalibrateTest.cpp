// calibrate --colour as a user runs it: the calibration chart on the
// simulated glass gives a correction file in the state directory and the
// model's correction switched on; a damaged reference, a chart that is not
// on the glass or a missing option is one sentence and exit 1, and the
// correction made before stays as it was.
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

const std::string kCharts = std::string(SCANKIT_SOURCE_DIR) + "/data/charts/";

class ColourCalibrateTest : public ::testing::Test {
protected:
    std::string StateFile(const std::string& name) const {
        const std::string reg = m_tool.RegistryFile();
        return reg.substr(0, reg.find_last_of('/') + 1) + name;
    }
    std::string Scenario(const std::string& document) const {
        const std::string path = m_tool.File("glass.scn");
        std::ofstream(path) << "base=lm9831\n"
                            << (document.empty() ? "" : "document=" + document + "\n")
                            << "doc_offset_x=0.3\ndoc_offset_y=0.4\n";
        return path;
    }
    tooltest::Result Calibrate(const std::string& scenario, const std::string& reference) const {
        return m_tool.Run({"--simulate=" + scenario, "calibrate", "--colour", "--reference",
                           reference});
    }
    tooltest::ToolRun m_tool;
};

TEST_F(ColourCalibrateTest, FitsKeepsAndRefuses) {
    const std::string chart = Scenario(kCharts + "colour-calibration.bmp");
    const tooltest::Result ok = Calibrate(chart, kCharts + "colour-calibration.cgats");
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("192 patches"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("before: CIEDE2000 mean"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("after:  CIEDE2000 mean 0."), std::string::npos) << ok.out;
    const std::string dat = testsupport::ReadText(StateFile("M40C.dat"));
    EXPECT_NE(dat.find("\n# The colour correction of the M40C, made by \"scankit calibrate "
                       "--colour\" from 192 patches"),
              std::string::npos)
        << dat.substr(0, 200);
    const std::string overlay = testsupport::ReadText(StateFile("M40C.ini"));
    EXPECT_NE(overlay.find("CanRGBCorrect=1"), std::string::npos) << overlay;

    // Damaged references: exit 1, one sentence naming the file's line, the
    // correction kept.
    struct Case {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"not CGATS", "\x89PNG\r\n", "is not CGATS text"},
        {"no layout",
         "CHART_WIDTH 190\nCHART_HEIGHT 250\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G "
         "RGB_B\nEND_DATA_FORMAT\nBEGIN_DATA\nA1 1 2 3\nEND_DATA\n",
         "line 3: the data format has no PATCH_LEFT field"},
        {"NaN",
         "CHART_WIDTH 190\nCHART_HEIGHT 250\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B "
         "PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT\nEND_DATA_FORMAT\nBEGIN_DATA\nA1 1 NaN 3 "
         "0 0 5 5\nEND_DATA\n",
         "line 7: RGB_G of patch \"A1\" is \"NaN\", not a finite number"},
        {"off the chart",
         "CHART_WIDTH 190\nCHART_HEIGHT 250\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B "
         "PATCH_LEFT PATCH_TOP PATCH_WIDTH PATCH_HEIGHT\nEND_DATA_FORMAT\nBEGIN_DATA\nA1 1 2 3 "
         "185 0 10 10\nEND_DATA\n",
         "line 7: patch \"A1\" lies off the chart"},
    };
    for (const Case& c : cases) {
        const std::string ref = m_tool.File("bad.cgats");
        std::ofstream(ref, std::ios::binary) << c.text;
        const tooltest::Result r = Calibrate(chart, ref);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("; the colour correction in use is kept.\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(testsupport::ReadText(StateFile("M40C.dat")), dat) << c.what;
    }
    // The built-in chart on the glass is not the test chart; the test chart
    // is not the calibration chart the reference describes.
    for (const std::string& doc : {std::string(), kCharts + "colour-test.bmp"}) {
        const tooltest::Result r = Calibrate(Scenario(doc), kCharts + "colour-calibration.cgats");
        EXPECT_EQ(r.status, 1) << doc << ": " << r.err;
        EXPECT_NE(r.err.find("chart"), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::ReadText(StateFile("M40C.dat")), dat) << doc;
    }
    // The options belong together.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--simulate", "calibrate", "--colour"},
          std::vector<std::string>{"--simulate", "calibrate", "--reference", "x.cgats"}}) {
        const tooltest::Result r = m_tool.Run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("--reference"), std::string::npos) << r.err;
    }
}

} // namespace
