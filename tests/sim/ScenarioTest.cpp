// Scenario files, bitmap documents, ground truth and determinism.
#include "SimWire.h"

#include <gtest/gtest.h>

using namespace simtest;

namespace {

// A 24-bit bitmap of w x h pixels at `dpi`: blue x * 8, green y * 8, red
// 200 - x - y.
std::string Bmp(int w, int h, int dpi, bool topDown = false) {
    return Bitmap24(
        w, h, dpi,
        [](int x, int y, uint8_t* px) {
            px[0] = uint8_t(x * 8);
            px[1] = uint8_t(y * 8);
            px[2] = uint8_t(200 - x - y);
        },
        topDown);
}

TEST(ScenarioTest, SettingsFileNamesChipIdentityAndDocument) {
    const std::string bmp = WriteScenario("doc.bmp", Bmp(20, 12, 100));
    const std::string path =
        WriteScenario("doc.sim", "# a bitmap on the glass\nchip = lm9832\nmodel_id=5\n"
                                 "vendor=Orvane\ndescription=Orvane Velmora M40C\n"
                                 "document=doc.bmp\ndoc_offset_x=1.0\ndoc_offset_y=0.5\n");
    sim::Simulator* s = Fresh(path);
    ASSERT_NE(s, nullptr);
    std::string vendor, description;
    ASSERT_TRUE(platform::DeviceFiles::Describe("sim:" + path, vendor, description));
    EXPECT_EQ(vendor, "Orvane");
    EXPECT_EQ(description, "Orvane Velmora M40C");
    ASSERT_TRUE(platform::DeviceFiles::Describe("sim:lm9831", vendor, description));
    EXPECT_EQ(vendor, "National Semiconductor");
    EXPECT_EQ(description, "LM9831 USB Scanner");
    Wire w("sim:" + path);
    ASSERT_TRUE(w.Set(0x58, 0x0F));
    EXPECT_EQ(w.Get(0x69), 4);
    EXPECT_EQ(w.Get(0x02), 5 << 5);
    // The bitmap lies at its resolution at the offset on the glass.
    const auto gt = s->GroundTruth(1.0, 0.5, 0.2, 0.12, 100, 100);
    ASSERT_EQ(gt.size(), 20u * 12 * 3);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            const size_t at = (size_t(y) * 20 + size_t(x)) * 3;
            ASSERT_EQ(gt[at], uint8_t(x * 8)) << x << "," << y;
            ASSERT_EQ(gt[at + 1], uint8_t(y * 8));
            ASSERT_EQ(gt[at + 2], uint8_t(200 - x - y));
        }
    // Around it the lid; under home the white strip.
    EXPECT_EQ(s->GroundTruth(0.2, 0.2, 0.1, 0.1, 50, 50)[0], 232);
    EXPECT_EQ(s->GroundTruth(0.0, -0.7, 0.1, 0.1, 50, 50)[0], 250);
    EXPECT_TRUE(s->GroundTruth(0, 0, -1, 1, 100, 100).empty());
    EXPECT_TRUE(s->GroundTruth(0, 0, 1e9, 1, 100, 100).empty());
}

TEST(ScenarioTest, BadScenariosAndDocumentsGiveNoInstance) {
    std::string truncated = Bmp(20, 12, 100);
    truncated.resize(truncated.size() - 10);
    std::string eightBit = Bmp(4, 4, 100);
    eightBit[28] = 8;
    std::string huge = Bmp(4, 4, 100);
    huge[18] = char(0xFF), huge[19] = char(0xFF), huge[20] = char(0xFF), huge[21] = 0x7F;
    WriteScenario("trunc.bmp", truncated);
    WriteScenario("eight.bmp", eightBit);
    WriteScenario("huge.bmp", huge);
    const std::string bad[] = {
        "chip=lm9833\n",
        "model_id=8\n",
        "seed=-1\n",
        "noise=abc\n",
        "no equals sign\n",
        "unknown_key=1\n",
        "never_home=2\n",
        "document=\n",
        "document=missing.bmp\n",
        "document=trunc.bmp\n",
        "document=eight.bmp\n",
        "document=huge.bmp\n",
        "doc_offset_x=1e999\n",
        "base=lm9833\n",
        "seed=3\nbase=ideal\n", // base only as the first key
        std::string("chip=lm9831\0x", 13),
    };
    int i = 0;
    for (const std::string& text : bad) {
        const std::string path = WriteScenario("bad" + std::to_string(i++) + ".sim", text);
        EXPECT_EQ(sim::Simulator::Instance(path), nullptr) << text;
        uint32_t err = 0;
        EXPECT_EQ(platform::DeviceFiles::Open("sim:" + path, err), nullptr) << text;
    }
    EXPECT_EQ(sim::Simulator::Instance("/nonexistent/scenario"), nullptr);
    const std::string nul = WriteScenario("nul.sim", std::string("chip=lm9831\n\0\n", 14));
    EXPECT_EQ(sim::Simulator::Instance(nul), nullptr);
}

TEST(ScenarioTest, SameScenarioAndSeedGiveTheSameBytes) {
    auto scan = [](const std::string& text, const std::string& name) {
        const std::string path = WriteScenario(name, text);
        Fresh(path);
        Wire w("sim:" + path);
        ScanSetup s;
        s.format = 0x38; // 16-bit samples: no gamma map in the way
        s.dps = 100;
        s.dpe = 1100;
        s.motor = true;
        s.sts = 1500;
        return ScanLines(w, s, 6 * 1000 + 2, 20);
    };
    const auto a = scan("seed=11\n", "seed_a.sim"), b = scan("seed=11\n", "seed_b.sim");
    const auto c = scan("seed=12\n", "seed_c.sim");
    ASSERT_EQ(a.size(), 20u * 6002);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    // The instance of a scenario is one per process.
    EXPECT_EQ(sim::Simulator::Instance("lm9831"), sim::Simulator::Instance("lm9831"));
}

} // namespace
