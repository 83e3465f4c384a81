// Scenario files, bitmap documents, ground truth and determinism.
#include "SimWire.h"
#include "scankit/Srgb.h"
#include "support/DecimalComma.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <sys/stat.h>

using namespace simtest;

namespace {

// A 24-bit bitmap of w x h pixels at `dpi`: blue x * 8, green y * 8, red
// 200 - x - y.
std::string Bmp(int w, int h, int dpi, bool topDown = false) {
    // Within the 20 x 12 bitmap the tests use, no value wraps and every pixel has its own blue and
    // green pair, so a flip, a shift or swapped channels shows up as a wrong byte. Pixel (3, 2) is
    // blue 24, green 16, red 195.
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
    // The bitmap is written before the scenario is loaded. The scenario names it without a
    // directory, and WriteScenario puts both files in the same one.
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
    // The model id fills the top three bits of register 0x02. The low five bits read 0 here, so
    // the whole byte is 5 << 5 = 0xA0.
    EXPECT_EQ(w.Get(0x02), 5 << 5);
    // The bitmap lies at its resolution at the offset on the glass.
    const auto gt = s->GroundTruth(1.0, 0.5, 0.2, 0.12, 100, 100);
    ASSERT_EQ(gt.size(), 20u * 12 * 3);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            // Ground truth is packed three bytes to a pixel in blue, green, red order, top row
            // first and with no row padding. Pixel (3, 2) starts at (2 * 20 + 3) * 3 = 129.
            const size_t at = (size_t(y) * 20 + size_t(x)) * 3;
            ASSERT_EQ(gt[at], uint8_t(x * 8)) << x << "," << y;
            ASSERT_EQ(gt[at + 1], uint8_t(y * 8));
            ASSERT_EQ(gt[at + 2], uint8_t(200 - x - y));
        }
    // Around it the lid; under home the white strip: linear reflectances
    // of 232 and 250, given in the sRGB document's encoding.
    auto encoded = [](double linear) {
        // Encode works on 0 to 1, so the value is scaled down, encoded, scaled back and rounded to
        // nearest. A linear 232 becomes 245 and 250 becomes 253.
        return int(std::floor(255.0 * srgb::Encode(linear / 255.0) + 0.5));
    };
    EXPECT_EQ(s->GroundTruth(0.2, 0.2, 0.1, 0.1, 50, 50)[0], encoded(232));
    EXPECT_EQ(s->GroundTruth(0.0, -0.7, 0.1, 0.1, 50, 50)[0], encoded(250));
    // A negative width and one of 1e11 samples (1e9 in at 100 dpi) must both give an empty result,
    // not a failed or enormous allocation.
    EXPECT_TRUE(s->GroundTruth(0, 0, -1, 1, 100, 100).empty());
    EXPECT_TRUE(s->GroundTruth(0, 0, 1e9, 1, 100, 100).empty());
}

TEST(ScenarioTest, BadScenariosAndDocumentsGiveNoInstance) {
    std::string truncated = Bmp(20, 12, 100);
    // The header still promises all 12 rows of 60 bytes, but the file is now 764 bytes long
    // instead of 774.
    truncated.resize(truncated.size() - 10);
    std::string eightBit = Bmp(4, 4, 100);
    // Byte 28 is the low byte of the bits per pixel, so the header claims 8 bits while 24-bit
    // pixels follow directly, with no colour table.
    eightBit[28] = 8;
    std::string huge = Bmp(4, 4, 100);
    // Bytes 18 to 21 hold the width, low byte first, which makes it 0x7FFFFFFF. Multiplying that
    // by the bytes per pixel overflows 32-bit arithmetic, so the size has to be refused before it
    // is used.
    huge[18] = char(0xFF), huge[19] = char(0xFF), huge[20] = char(0xFF), huge[21] = 0x7F;
    WriteScenario("trunc.bmp", truncated);
    WriteScenario("eight.bmp", eightBit);
    WriteScenario("huge.bmp", huge);
    // Each entry is meant to fail for one reason of its own. The last needs an explicit length, 11
    // characters plus the NUL and the x, because a plain literal would end at the NUL and leave a
    // valid chip line.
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
        // The counter gives each text a file of its own, so no entry can meet an instance or a
        // file left by an earlier one.
        const std::string path = WriteScenario("bad" + std::to_string(i++) + ".sim", text);
        EXPECT_EQ(sim::Simulator::Instance(path), nullptr) << text;
        uint32_t err = 0;
        EXPECT_EQ(platform::DeviceFiles::Open("sim:" + path, err), nullptr) << text;
    }
    EXPECT_EQ(sim::Simulator::Instance("/nonexistent/scenario"), nullptr);
    const std::string nul = WriteScenario("nul.sim", std::string("chip=lm9831\n\0\n", 14));
    EXPECT_EQ(sim::Simulator::Instance(nul), nullptr);
}

// A bitmap with a colour table: `bits` 8 or 1, pixel (x, y) = index f(x, y)
// into `palette` (BGR triples).
std::string PaletteBmp(int w, int h, int bits, const std::vector<std::array<uint8_t, 3>>& palette,
                       int (*index)(int, int)) {
    // Rows are padded to whole 32-bit words: 16 pixels take 4 bytes at one bit and 16 bytes at
    // eight. The zero-filled string supplies the padding, the fourth byte of each colour and the
    // header fields left unset.
    const int stride = ((w * bits + 31) / 32) * 4;
    const size_t colours = palette.size(), off = 54 + 4 * colours;
    std::string b(off + size_t(stride) * size_t(h), '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, uint32_t(off));
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = char(bits);
    put32(38, 3937); // 100 dpi
    put32(42, 3937);
    // The table length is written as given, even when the depth cannot index it, which lets
    // PaletteLargerThanItsDepthIsRefused build its files here.
    put32(46, uint32_t(colours));
    for (size_t i = 0; i < colours; ++i)
        for (int k = 0; k < 3; ++k)
            b[54 + 4 * i + size_t(k)] = char(palette[i][size_t(k)]);
    for (int y = 0; y < h; ++y) {
        // A positive height means rows are stored bottom up, so y = 0 goes into the last row of
        // the file.
        const size_t row = off + size_t(h - 1 - y) * size_t(stride);
        for (int x = 0; x < w; ++x) {
            // At one bit the leftmost pixel is the highest bit of its byte: x = 10 sets 0x80 >> 2
            // = 0x20 in byte 1. Index 0 needs no write, as the bits start out clear.
            const int v = index(x, y);
            if (bits == 8)
                b[row + size_t(x)] = char(v);
            else if (v)
                b[row + size_t(x / 8)] = char(b[row + size_t(x / 8)] | (0x80 >> (x % 8)));
        }
    }
    return b;
}

TEST(ScenarioTest, PaletteBitmapsAreDocumentsToo) {
    const std::vector<std::array<uint8_t, 3>> pal = {{10, 20, 30}, {200, 150, 100}, {0, 255, 0}};
    WriteScenario("pal8.bmp", PaletteBmp(16, 8, 8, pal, [](int x, int) { return x % 3; }));
    WriteScenario("pal1.bmp",
                  PaletteBmp(16, 8, 1, {pal[0], pal[1]}, [](int x, int y) { return (x + y) & 1; }));
    // The expected index is given separately from the one that built the file. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Case {
        const char* file;
        int (*expect)(int, int);
    } cases[] = {{"pal8.bmp", [](int x, int) { return x % 3; }},
                 {"pal1.bmp", [](int x, int y) { return (x + y) & 1; }}};
    for (const Case& c : cases) {
        const std::string path = WriteScenario(std::string(c.file) + ".sim",
                                               std::string("base=ideal\ndocument=") + c.file +
                                                   "\ndoc_offset_x=1\ndoc_offset_y=1\n");
        sim::Simulator* s = Fresh(path);
        ASSERT_NE(s, nullptr) << c.file << ": " << sim::Simulator::LastError();
        const auto gt = s->GroundTruth(1.0, 1.0, 0.16, 0.08, 100, 100);
        ASSERT_EQ(gt.size(), 16u * 8 * 3);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(gt[(size_t(y) * 16 + size_t(x)) * 3 + size_t(k)],
                              pal[size_t(c.expect(x, y))][size_t(k)])
                        << c.file << " " << x << "," << y;
    }
}

// A colour table longer than the depth can index (three colours at one
// bit, 257 at eight) is a damaged file, not a document.
TEST(ScenarioTest, PaletteLargerThanItsDepthIsRefused) {
    const std::vector<std::array<uint8_t, 3>> three = {{10, 20, 30}, {200, 150, 100}, {0, 255, 0}};
    // The pixels use just indices 0 and 1, which are valid at this depth, so the length of the
    // table is the one thing wrong.
    WriteScenario("pal1big.bmp", PaletteBmp(16, 8, 1, three, [](int x, int) { return x & 1; }));
    WriteScenario("pal8big.bmp", PaletteBmp(16, 8, 8, std::vector<std::array<uint8_t, 3>>(257),
                                            [](int x, int) { return x; }));
    for (const char* file : {"pal1big.bmp", "pal8big.bmp"}) {
        const std::string path = WriteScenario(std::string(file) + ".sim",
                                               std::string("base=ideal\ndocument=") + file + "\n");
        EXPECT_EQ(Fresh(path), nullptr) << file;
        // The message is checked as well, since a null result alone could also come from a missing
        // file or some other refusal.
        EXPECT_NE(sim::Simulator::LastError().find("colour table"), std::string::npos)
            << sim::Simulator::LastError();
    }
}

TEST(ScenarioTest, FifosAndDirectoriesAreRefusedAtOnceAndErrorsNameTheLine) {
    const std::string fifo = WriteScenario("fifo.sim", "");
    // WriteScenario serves here to get a path in the temporary directory. Its regular file must go
    // first, because mkfifo fails on a name that exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoDoc = WriteScenario("fifo.bmp", "");
    std::remove(fifoDoc.c_str());
    ASSERT_EQ(mkfifo(fifoDoc.c_str(), 0600), 0);
    const std::string dir = fifo.substr(0, fifo.rfind('/'));
    // Opening a FIFO for reading normally blocks until a writer appears. The limit is measured on
    // the real steady clock, since the platform clock may be virtual and stand still during a
    // wait.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sim::Simulator::Instance(fifo), nullptr);
    EXPECT_NE(sim::Simulator::LastError().find("regular"), std::string::npos)
        << sim::Simulator::LastError();
    for (const std::string& doc : {fifoDoc, dir}) {
        const std::string path = WriteScenario("fifodoc.sim", "base=ideal\ndocument=" + doc + "\n");
        EXPECT_EQ(sim::Simulator::Instance(path), nullptr) << doc;
        // Both passes reuse one scenario path with different text, so instances are dropped before
        // the file is rewritten.
        sim::Simulator::DestroyAll();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "never waits";

    // The line of the bad key, and the cause, are kept.
    const std::string bad = WriteScenario("line.sim", "# comment\nseed=3\nflare=lots\n");
    EXPECT_EQ(sim::Simulator::Instance(bad), nullptr);
    const std::string why = sim::Simulator::LastError();
    EXPECT_NE(why.find(bad + ": line 3"), std::string::npos) << why;
    EXPECT_NE(why.find("flare"), std::string::npos) << why;
    const std::string missing = WriteScenario("missing.sim", "document=nothere.bmp\n");
    EXPECT_EQ(sim::Simulator::Instance(missing), nullptr);
    EXPECT_NE(sim::Simulator::LastError().find("nothere.bmp"), std::string::npos);
}

// Loads scenario text from a file of its own; null when refused.
sim::Simulator* Load(const std::string& name, const std::string& text) {
    return sim::Simulator::Instance(WriteScenario(name, text));
}

TEST(ScenarioTest, NumbersReadTheSameUnderADecimalCommaLocale) {
    testsupport::DecimalCommaLocale comma;
    if (!comma.Get())
        GTEST_SKIP() << "no localedef";
    testsupport::UseLocale use(comma.Get());
    // Without this check the test could pass with the locale not in force and prove nothing.
    ASSERT_TRUE(testsupport::PrintfWritesComma());
    const std::string bmp = WriteScenario("comma.bmp", Bmp(20, 12, 100));
    sim::Simulator* s = Load("comma.sim", "base=ideal\ndocument=comma.bmp\ndoc_offset_x=1.5\n");
    ASSERT_NE(s, nullptr) << sim::Simulator::LastError();
    // The bitmap starts 1.5 in along the glass, not at 1 (as "1.5" read
    // with a comma locale's strtod would give).
    EXPECT_EQ(s->GroundTruth(1.5, 0.0, 0.01, 0.01, 100, 100)[0], 0);
    // This spot lies left of the bitmap and shows the lid. Under base=ideal it is expected as 232
    // itself, not as the encoded 245 of the first test.
    EXPECT_EQ(s->GroundTruth(1.0, 0.0, 0.01, 0.01, 100, 100)[0], 232);
    EXPECT_EQ(Load("comma2.sim", "doc_offset_x=1,5\n"), nullptr);
}

TEST(ScenarioTest, TimedButtonPressesShowInRegister02) {
    const std::string path =
        WriteScenario("buttons.sim", "base=ideal\nbuttons=1000:0x41/600, 5000:0x42\n");
    sim::Simulator* s = Fresh(path);
    ASSERT_NE(s, nullptr) << sim::Simulator::LastError();
    Wire w("sim:" + path);
    EXPECT_EQ(w.Get(0x02) & 0xE0, 6 << 5) << "model id at first";
    platform::Clock::Advance(1100);
    EXPECT_EQ(w.Get(0x02), 0x41);
    platform::Clock::Advance(600);
    EXPECT_NE(w.Get(0x02), 0x41) << "released after its hold time";
    platform::Clock::Advance(3400);
    EXPECT_EQ(w.Get(0x02), 0x42);
    int i = 0;
    // The refused forms are an empty list, a time without a value, a value too large for a byte
    // and a hold of zero.
    for (const char* bad : {"buttons=\n", "buttons=100\n", "buttons=100:256\n", "buttons=1:2/0\n"})
        EXPECT_EQ(Load("badbutton" + std::to_string(i++) + ".sim", bad), nullptr) << bad;
}

TEST(ScenarioTest, SameScenarioAndSeedGiveTheSameBytes) {
    auto scan = [](const std::string& text, const std::string& name) {
        const std::string path = WriteScenario(name, text);
        // The returned pointer is not needed, but the call is: it restarts the virtual clock and
        // resets the simulator, so every scan begins from the same state. It must come before the
        // port is used.
        Fresh(path);
        Wire w("sim:" + path);
        ScanSetup s;
        s.format = 0x38; // 16-bit samples: no gamma map in the way
        s.dps = 100;
        s.dpe = 1100;
        s.motor = true;
        s.sts = 1500;
        // Pixels 100 to 1100 make 1000 per line, at three colours of two bytes each, and every
        // line carries 2 bytes more: 6002 in all.
        return ScanLines(w, s, 6 * 1000 + 2, 20);
    };
    const auto a = scan("seed=11\n", "seed_a.sim"), b = scan("seed=11\n", "seed_b.sim");
    const auto c = scan("seed=12\n", "seed_c.sim");
    // ScanLines returns an empty vector on failure, so the size is checked first; otherwise two
    // failed scans would compare equal.
    ASSERT_EQ(a.size(), 20u * 6002);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    // The instance of a scenario is one per process.
    EXPECT_EQ(sim::Simulator::Instance("lm9831"), sim::Simulator::Instance("lm9831"));
}

} // namespace
