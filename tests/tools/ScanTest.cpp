// scankit scan as a user runs it on the simulator: every format read back
// by a reader that is not ours holds exactly the pixels the scan pipeline
// delivers for the same scan (the exact 'ideal' scenario makes two scans
// byte-identical), 16-bit files hold the LM9832's samples, progress on a
// terminal and off it, and failures during a scan leave no file.
#include "e2e/StackFixture.h"
#include "platform/Number.h"
#include "scankit/ss.h"
#include "support/PillowImage.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using tooltest::IsOneSentence;
using tooltest::Result;
using tooltest::ToolRun;

namespace {

struct Image {
    uint32_t width = 0, height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> rows; // packed, top line first, writers' layout
};

using Read = testsupport::PillowImage;
using testsupport::ReadWithPillow;

// The same scan in this process: through SS_Scan2File into a bitmap file
// (read back by Pillow like the tool's files), or at 16 bits the
// hardware's samples as host-order words (no export writes those).
class ReferenceScan : public e2e::StackFixture {
protected:
    // The scan port, with the scanner of `scenario` connected; null when the
    // port cannot be had.
    void* Connect(const std::string& scenario) {
        UseScenario(scenario);
        void* port = SH_GetScanPort(0);
        EXPECT_NE(nullptr, port);
        if (port) {
            EXPECT_NE(0, SS_ConnectScannerAuto());
        }
        return port;
    }
    Image Scan2File(const std::string& scenario, int imageType, int dpi) {
        Image img;
        void* port = Connect(scenario);
        if (!port)
            return img;
        SSScanStruct s{};
        int16_t reserved = 0;
        SS_GetDefaultScanStruct(&reserved, &s);
        s.request.imageType = static_cast<int16_t>(imageType);
        s.request.resolution = static_cast<int16_t>(dpi);
        s.rgbCorrectOff = 0; // the tool applies the model's colour correction
        const std::string path = m_tmp.File("reference.bmp");
        EXPECT_EQ(1, SS_Scan2File(path.c_str(), &s, 0));
        SH_ReleaseScanPort(port);
        Read r;
        EXPECT_TRUE(ReadWithPillow(path, m_tmp.File("reference.raw"), r));
        img.width = r.width;
        img.height = r.height;
        img.rowBytes = r.mode == "1" ? (r.width + 7) / 8 : r.mode == "L" ? r.width : 3 * r.width;
        img.rows = r.pixels;
        return img;
    }
    // The preview the pipeline stores in "preview.bmp" of the state
    // directory on its way to SS_Preview2File's effect files.
    Image Preview2File(const std::string& scenario) {
        Image img;
        void* port = Connect(scenario);
        if (!port)
            return img;
        SSScanStruct s{};
        int16_t reserved = 0;
        SS_GetDefaultScanStruct(&reserved, &s);
        EXPECT_EQ(1, SS_Preview2File(m_tmp.File("effect.bmp").c_str(), &s, 0));
        SH_ReleaseScanPort(port);
        Read r;
        EXPECT_TRUE(ReadWithPillow(m_dir + "/preview.bmp", m_tmp.File("preview.raw"), r));
        img.width = r.width;
        img.height = r.height;
        img.rowBytes = 3 * r.width;
        img.rows = r.pixels;
        return img;
    }
    // The LM9832's 14-bit samples through the hardware interface, as
    // host-order words, red first.
    Image HardwareSamples(const std::string& scenario, int imageType, int dpi) {
        Image img;
        void* port = Connect(scenario);
        if (!port)
            return img;
        SH_ScanRequest q{};
        int16_t reserved = 0;
        SH_GetDefaultScanParam(&reserved, &q);
        q.imageType = static_cast<int16_t>(imageType);
        q.resolution = static_cast<int16_t>(dpi);
        q.padLines = 1;
        EXPECT_NE(0, SH_SetImageOutDepth(1));
        uint8_t info[SH_SCAN_INFO_SIZE] = {};
        int32_t stride = 0, lineOrder = 0;
        if (SH_ScanInit(&q, info, &stride, &lineOrder)) {
            int32_t w;
            uint16_t bits;
            std::memcpy(&w, info + 4, 4);
            std::memcpy(&bits, info + 14, 2);
            const int ch = bits == 42 ? 3 : 1;
            img.width = uint32_t(w);
            img.rowBytes = size_t(w) * ch * 2;
            std::vector<uint8_t> block(size_t(stride) * 64);
            int n;
            while ((n = SH_Scan(block.data(), 64)) > 0) {
                img.height += uint32_t(n);
                for (int i = 0; i < n; ++i) {
                    const uint8_t* row = block.data() + size_t(i) * stride;
                    // Big-endian words, colour blue first.
                    for (uint32_t x = 0; x < img.width; ++x)
                        for (int c = 0; c < ch; ++c) {
                            const uint8_t* p = row + (size_t(x) * ch + (ch == 3 ? 2 - c : c)) * 2;
                            const uint16_t v = uint16_t(p[0] << 8 | p[1]);
                            img.rows.insert(img.rows.end(), reinterpret_cast<const uint8_t*>(&v),
                                            reinterpret_cast<const uint8_t*>(&v) + 2);
                        }
                }
            }
            SH_ScanEnd();
        } else {
            ADD_FAILURE() << "SH_ScanInit failed";
        }
        SH_SetImageOutDepth(0);
        SH_ReleaseScanPort(port);
        return img;
    }
};

// 1-bit lines end inside a byte; the bits past the width mean nothing.
std::vector<uint8_t> Masked(const Image& img, std::vector<uint8_t> rows, bool bilevel) {
    if (bilevel && img.width % 8)
        for (uint32_t y = 0; y < img.height; ++y)
            rows[y * img.rowBytes + img.rowBytes - 1] &= uint8_t(0xFF << (8 - img.width % 8));
    return rows;
}

bool HavePoppler() {
    return testsupport::RunCommand("pdfimages -v >/dev/null 2>&1") == 0 &&
           testsupport::RunCommand("pdfinfo -v >/dev/null 2>&1") == 0;
}

} // namespace

TEST_F(ReferenceScan, EveryFormatHoldsTheScanToFilePixels) {
    if (testsupport::PythonWithPillow().empty() || !HavePoppler())
        GTEST_SKIP() << "Pillow or poppler-utils is not installed";
    struct Mode {
        const char* name;
        int type;
        const char* pillowMode;
    };
    const Mode modes[] = {{"Color", 0, "RGB"}, {"Gray", 1, "L"}, {"Lineart", 2, "1"}};
    ToolRun run;
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const Image ref = Scan2File("ideal", m.type, 75);
        ASSERT_GT(ref.height, 800u);
        const bool bilevel = m.type == 2;
        const auto want = Masked(ref, ref.rows, bilevel);
        for (const char* ext : {"png", "tif", "pnm", "bmp", "pdf"}) {
            SCOPED_TRACE(ext);
            const std::string name = std::string("scan.") + ext;
            const Result r = run.Run(
                {"--simulate=ideal", "scan", "--mode", m.name, "--resolution", "75", "-o", name});
            ASSERT_EQ(0, r.status) << r.err;
            EXPECT_EQ("", r.err);
            std::string image = run.File(name);
            if (std::string(ext) == "pdf") {
                std::string info;
                testsupport::RunCommand("pdfinfo " + testsupport::ShellQuote(image), &info);
                // The page is the scanned area: its pixels at 75 dpi.
                const std::string size =
                    "Page size:       " + platform::FormatFixed(ref.width * 72.0 / 75, 2) + " x " +
                    platform::FormatFixed(ref.height * 72.0 / 75, 2);
                EXPECT_NE(std::string::npos, info.find(size)) << info << "\nwant " << size;
                ASSERT_EQ(0, testsupport::RunCommand("pdfimages -png " +
                                                     testsupport::ShellQuote(image) + " " +
                                                     testsupport::ShellQuote(run.File("im"))));
                image = run.File("im-000.png");
            }
            Read got;
            ASSERT_TRUE(ReadWithPillow(image, run.File("raw"), got));
            // poppler extracts an ICC-based gray page as RGB.
            if (std::string(ext) == "pdf" && m.type == 1 && got.mode == "RGB") {
                for (size_t i = 0; i < got.pixels.size() / 3; ++i)
                    got.pixels[i] = got.pixels[3 * i];
                got.pixels.resize(got.pixels.size() / 3);
                got.mode = "L";
            }
            EXPECT_EQ(m.pillowMode, got.mode);
            EXPECT_EQ(ref.width, got.width);
            EXPECT_EQ(ref.height, got.height);
            if (std::string(ext) != "pnm" && std::string(ext) != "pdf") {
                EXPECT_EQ(75, got.xDpi);
                EXPECT_EQ(75, got.yDpi);
            }
            EXPECT_TRUE(want == Masked(ref, got.pixels, bilevel)) << "pixels differ";
            std::remove(run.File("raw").c_str());
            std::remove(run.File("im-000.png").c_str());
        }
    }
}

// JPEG, by extension or --format, gray and colour: the scan within JPEG's
// loss at the quality asked for, and the resolution in JFIF.
TEST_F(ReferenceScan, JpegHoldsTheScanAtItsQuality) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow is not installed";
    ToolRun run;
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        const Image ref = Scan2File("ideal", type, 75);
        double last = 0;
        for (const char* quality : {"60", "95"}) {
            const Result r = run.Run({"--simulate=ideal", "scan", "--mode",
                                      type == 0 ? "Color" : "Gray", "--resolution", "75",
                                      "--quality", quality, "--format", "jpeg", "-o", "scan.jpeg"});
            ASSERT_EQ(0, r.status) << r.err;
            Read got;
            ASSERT_TRUE(ReadWithPillow(run.File("scan.jpeg"), run.File("raw"), got));
            EXPECT_EQ(type == 0 ? "RGB" : "L", got.mode);
            EXPECT_EQ(75, got.xDpi);
            ASSERT_EQ(ref.rows.size(), got.pixels.size());
            double se = 0;
            for (size_t i = 0; i < ref.rows.size(); ++i)
                se += (ref.rows[i] - got.pixels[i]) * double(ref.rows[i] - got.pixels[i]);
            const double psnr = 10 * std::log10(255.0 * 255 * ref.rows.size() / std::max(se, 1.0));
            EXPECT_GT(psnr, 30.0) << quality;
            EXPECT_GT(psnr, last) << quality;
            last = psnr;
        }
    }
}

// 16 bits: the LM9832's calibrated samples, every bit of them, in PNG, TIFF
// and PNM.
TEST_F(ReferenceScan, SixteenBitFilesHoldTheSamples) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow is not installed";
    ToolRun run;
    struct Case {
        const char* mode;
        int type;
        const char* ext;
        const char* pillowMode;
    };
    const Case cases[] = {{"Color", 0, "png", "RGB;16"},
                          {"Color", 0, "pnm", "RGB;16"},
                          {"Gray", 1, "png", "I;16"},
                          {"Gray", 1, "tif", "I;16"},
                          {"Gray", 1, "pnm", "I;16"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.ext);
        const Image ref = HardwareSamples("ideal-lm9832", c.type, 75);
        ASSERT_GT(ref.height, 800u);
        const std::string name = std::string("deep.") + c.ext;
        const Result r = run.Run({"--simulate=ideal-lm9832", "scan", "--depth", "16", "--mode",
                                  c.mode, "--resolution", "75", "-o", name});
        ASSERT_EQ(0, r.status) << r.err;
        Read got;
        ASSERT_TRUE(ReadWithPillow(run.File(name), run.File("raw"), got));
        EXPECT_EQ(c.pillowMode, got.mode);
        ASSERT_EQ(ref.width, got.width);
        EXPECT_TRUE(ref.rows == got.pixels) << "samples differ";
        // Not 8-bit data widened: the low byte carries information.
        size_t lowBytesUsed = 0;
        for (size_t i = 0; i + 1 < got.pixels.size(); i += 2)
            lowBytesUsed += got.pixels[i] != 0;
        EXPECT_GT(lowBytesUsed, got.pixels.size() / 4);
    }
    // An LM9831 has no 14-bit path.
    const Result r = run.Run({"--simulate=ideal", "scan", "--depth", "16", "-o", "deep.png"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("needs an LM9832")) << r.err;
}

// -p draws a bar on a terminal (run under script(1), which gives the tool a
// pseudo-terminal) and writes plain percent lines anywhere else.
TEST(ScanProgress, BarOnATerminalPlainLinesOtherwise) {
    ToolRun run;
    const std::string scan = testsupport::ShellQuote(SCANKIT_TOOL) +
                             " --simulate=ideal scan --resolution 50 -p -o tty.png";
    if (testsupport::RunCommand("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    std::string tty;
    ASSERT_EQ(0, testsupport::RunCommand("cd " + testsupport::ShellQuote(run.Dir()) + " && " +
                                             run.Env() + " script -qec " +
                                             testsupport::ShellQuote(scan) + " /dev/null",
                                         &tty));
    EXPECT_NE(std::string::npos, tty.find("\rScanning [")) << tty;
    EXPECT_NE(std::string::npos, tty.find("########################################] 100%")) << tty;
    EXPECT_EQ(std::string::npos, tty.find("Progress:")) << tty;

    const Result r =
        run.Run({"--simulate=ideal", "scan", "--resolution", "50", "-p", "-o", "plain.png"});
    ASSERT_EQ(0, r.status) << r.err;
    // One line per whole percent (blocks of about a percent of the page).
    size_t lines = 0;
    for (size_t at = 0; (at = r.err.find("Progress: ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_GE(lines, 50u) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Progress: 100%\n")) << r.err;
    for (unsigned char c : r.err)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "control character " << int(c);
    // Without -p nothing at all.
    const Result quiet =
        run.Run({"--simulate=ideal", "scan", "--resolution", "50", "-o", "quiet.png"});
    EXPECT_EQ(0, quiet.status);
    EXPECT_EQ("", quiet.err);
}

// Failures that come with the scanner or during the scan: one sentence,
// and neither the file nor its temporary is left.
TEST(ScanFailures, LeaveNoFile) {
    ToolRun run;
    testsupport::TempDir scenarios;
    const std::string broken = scenarios.File("broken.scn");
    // A scanner whose transfers fail part-way through the page.
    testsupport::WriteText(broken, "base=ideal\nfail_after_bytes=3000000\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--simulate=ideal", "scan", "-l", "200", "-x", "100", "-o", "scan.png"},
         1,
         "past the bed's right edge"},
        {{"--simulate=ideal", "scan", "-t", "250", "-y", "100", "-o", "scan.png"},
         1,
         "past the bed's bottom edge"},
        {{"--simulate=ideal", "scan", "--resolution", "20000", "-o", "scan.png"},
         1,
         "dpi on this scanner"},
        {{"--simulate=" + broken, "scan", "--resolution", "300", "-o", "scan.png"},
         2,
         "the scanner stopped after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const Result r = run.Run(c.args);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_TRUE(run.Files().empty()) << "left " << run.Files().front();
    }
    // Interrupted (Ctrl-C) in the middle of a long scan.
    const std::string interrupted = "cd " + testsupport::ShellQuote(run.Dir()) + " && " +
                                    run.Env() + " timeout --preserve-status -s INT 0.5 " +
                                    testsupport::ShellQuote(SCANKIT_TOOL) +
                                    " --simulate=ideal scan --resolution 1200 -o big.png 2>&1";
    std::string said;
    const int status = testsupport::RunCommand(interrupted, &said);
    EXPECT_NE(0, status);
    EXPECT_TRUE(run.Files().empty()) << "left " << run.Files().front();
    // 130 as a shell reports a Ctrl-C; also when the signal came before the
    // handler was in place.
    EXPECT_EQ(130, status) << said;
    if (!said.empty()) { // the handler was in place: the scan ended with its sentence
        EXPECT_EQ("scankit: the scan was interrupted; nothing was saved.\n", said);
    }

    // A failed scan does not replace the file it was to write.
    testsupport::WriteText(run.File("scan.png"), "earlier scan");
    const Result r =
        run.Run({"--simulate=" + broken, "scan", "--resolution", "300", "-o", "scan.png"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("earlier scan", testsupport::ReadText(run.File("scan.png")));
    EXPECT_EQ(1u, run.Files().size());
}

// Ctrl-C during a batch, once two pages are saved: exit 130 and a sentence
// that names exactly the pages kept, which are the files there are.
TEST(ScanFailures, InterruptedBatchSaysWhatItKept) {
    ToolRun run;
    testsupport::TempDir logs; // standard error, outside the working directory
    const std::string cmd =
        "cd " + testsupport::ShellQuote(run.Dir()) + " && { " + run.Env() + " " +
        testsupport::ShellQuote(SCANKIT_TOOL) +
        " --simulate=ideal scan --resolution 150 --mode Gray --batch=q%d.pgm --batch-count 1000 "
        "2>" +
        testsupport::ShellQuote(logs.File("batch.err")) +
        // Interrupted once the second page is there, however long that
        // takes, or not at all when the tool ended before it.
        " & pid=$!; until [ -e q2.pgm ] || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done; "
        "kill -INT $pid 2>/dev/null; wait $pid; }";
    const int status = testsupport::RunCommand(cmd);
    const std::string said = testsupport::ReadText(logs.File("batch.err"));
    EXPECT_EQ(130, status) << said;
    EXPECT_TRUE(IsOneSentence(said)) << said;
    std::vector<std::string> files = run.Files();
    ASSERT_GE(files.size(), 2u) << said;
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    const std::string saved = files.size() == 2 ? "\"q1.pgm\" and \"q2.pgm\" were saved"
                                                : std::to_string(files.size()) +
                                                      " pages were saved (\"q1.pgm\" to \"" +
                                                      files.back() + "\")";
    EXPECT_NE(std::string::npos, said.find(saved)) << said;
    EXPECT_NE(std::string::npos, said.find("interrupted")) << said;
    EXPECT_EQ("q" + std::to_string(files.size()) + ".pgm", files.back());
}

// A batch from the document feeder ends when its paper sensor finds the
// tray empty (or at --batch-count); the flatbed scans one page unless told
// more; an empty feeder is a device error before anything is written.
TEST(ScanOutputs, FeederBatchesEnd) {
    testsupport::TempDir scenarios;
    const std::string three = scenarios.File("three.scn");
    testsupport::WriteText(three, "base=ideal\nfeeder_sheets=3\n");
    struct Case {
        std::vector<std::string> args; // after the scan options
        int status;
        std::vector<std::string> files;
        const char* says; // a part of standard error
    };
    const Case cases[] = {
        {{"--simulate=" + three, "scan", "--source", "adf", "--batch=f%d.pbm", "-p"},
         0,
         {"f1.pbm", "f2.pbm", "f3.pbm"},
         "The document feeder is empty after 3 pages.\n"},
        {{"--simulate=" + three, "scan", "--source", "adf", "--batch=f%d.pbm", "--batch-count",
          "2"},
         0,
         {"f1.pbm", "f2.pbm"},
         ""},
        {{"--simulate=" + three, "scan", "--source", "adf", "--batch=f%d.pbm", "--batch-count",
          "5"},
         0,
         {"f1.pbm", "f2.pbm", "f3.pbm"},
         ""},
        {{"--simulate=" + three, "scan", "--source", "adf", "-o", "one.pbm"}, 0, {"one.pbm"}, ""},
        {{"--simulate=" + three, "scan", "--batch=f%d.pbm"}, 0, {"f1.pbm"}, ""},
        {{"--simulate=ideal", "scan", "--source", "adf", "--batch=f%d.pbm"},
         2,
         {},
         "scankit: the document feeder has no page; load the pages and try again.\n"},
    };
    for (const Case& c : cases) {
        ToolRun run;
        SCOPED_TRACE(tooltest::CommandLine(c.args));
        std::vector<std::string> args = c.args;
        for (const char* a : {"--resolution", "50", "--mode", "Lineart"})
            args.push_back(a);
        const Result r = run.Run(args);
        EXPECT_EQ(c.status, r.status) << r.err;
        std::vector<std::string> files = run.Files();
        std::sort(files.begin(), files.end());
        EXPECT_EQ(c.files, files);
        if (*c.says)
            EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        else
            EXPECT_EQ("", r.err);
    }
}

// --batch with a name without %d: one PDF, a page per scan, from the
// feeder until it is empty; each page holds exactly the pixels of a
// single scan of the same settings.
TEST(ScanOutputs, OnePdfForABatch) {
    if (testsupport::PythonWithPillow().empty() || !HavePoppler())
        GTEST_SKIP() << "Pillow or poppler-utils is not installed";
    testsupport::TempDir scenarios;
    const std::string three = scenarios.File("three.scn");
    testsupport::WriteText(three, "base=ideal\nfeeder_sheets=3\n");
    ToolRun run;
    const std::vector<std::string> settings = {"--resolution", "50", "--mode", "Gray"};
    std::vector<std::string> args = {"--simulate=" + three, "scan", "--source", "adf",
                                     "--batch=doc.pdf"};
    args.insert(args.end(), settings.begin(), settings.end());
    Result r = run.Run(args);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    args = {"--simulate=ideal", "scan", "--source", "adf", "-o", "single.png"};
    args.insert(args.end(), settings.begin(), settings.end());
    r = run.Run(args);
    // The built-in scenario's feeder is empty; the flatbed gives the same
    // image of the exact scenario's chart.
    ASSERT_EQ(2, r.status) << r.err;
    args[3] = "flatbed";
    r = run.Run(args);
    ASSERT_EQ(0, r.status) << r.err;
    Read single;
    ASSERT_TRUE(ReadWithPillow(run.File("single.png"), run.File("raw"), single));

    std::string info;
    ASSERT_EQ(0, testsupport::RunCommand("pdfinfo " + testsupport::ShellQuote(run.File("doc.pdf")),
                                         &info));
    EXPECT_NE(std::string::npos, info.find("Pages:           3\n")) << info;
    // The document streams to a program as well.
    testsupport::TempDir elsewhere;
    r = run.Run({"--simulate=ideal", "scan", "--resolution", "50", "--mode", "Gray", "--batch=-",
                 "--format", "pdf", "--batch-count", "2"},
                elsewhere.File("piped.pdf"));
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_EQ(0, testsupport::RunCommand(
                     "pdfinfo " + testsupport::ShellQuote(elsewhere.File("piped.pdf")), &info));
    EXPECT_NE(std::string::npos, info.find("Pages:           2\n")) << info;
    ASSERT_EQ(0, testsupport::RunCommand("pdfimages -png " +
                                         testsupport::ShellQuote(run.File("doc.pdf")) + " " +
                                         testsupport::ShellQuote(run.File("im"))));
    for (const char* page : {"im-000.png", "im-001.png", "im-002.png"}) {
        SCOPED_TRACE(page);
        Read got;
        ASSERT_TRUE(ReadWithPillow(run.File(page), run.File("raw"), got));
        if (got.mode == "RGB") { // poppler extracts an ICC-based gray page as RGB
            for (size_t i = 0; i < got.pixels.size() / 3; ++i)
                got.pixels[i] = got.pixels[3 * i];
            got.pixels.resize(got.pixels.size() / 3);
        }
        EXPECT_EQ(single.width, got.width);
        EXPECT_EQ(single.height, got.height);
        EXPECT_TRUE(single.pixels == got.pixels);
    }
}

// Ctrl-C during a batch into one PDF: the pages finished before stay in
// the document, which is completed and saved, and the sentence says so.
TEST(ScanFailures, InterruptedPdfBatchKeepsItsPages) {
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils is not installed";
    ToolRun run;
    // Standard error outside the working directory (which must hold the
    // document only), in a directory of this test's own.
    testsupport::TempDir logs;
    const std::string err = testsupport::ShellQuote(logs.File("doc.err"));
    const std::string cmd =
        "cd " + testsupport::ShellQuote(run.Dir()) + " && { " + run.Env() + " " +
        testsupport::ShellQuote(SCANKIT_TOOL) +
        " --simulate=ideal scan --resolution 150 --mode Gray --batch=doc.pdf --batch-count 1000 "
        "-p 2>" +
        err +
        // Interrupted once the second page is in the document, however long
        // that takes on a loaded machine, or not at all when the tool ended
        // before it (the checks below then say why).
        " & pid=$!; until grep -q 'Wrote page 2 of' " + err +
        " 2>/dev/null || ! kill -0 $pid 2>/dev/null; do sleep 0.05; done; kill -INT $pid "
        "2>/dev/null; "
        "wait $pid; }";
    const int status = testsupport::RunCommand(cmd);
    std::string said = testsupport::ReadText(logs.File("doc.err"));
    said = said.substr(said.rfind("scankit: ") == std::string::npos ? 0 : said.rfind("scankit: "));
    EXPECT_EQ(130, status) << said;
    EXPECT_TRUE(IsOneSentence(said)) << said;
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, run.Files());
    std::string info;
    ASSERT_EQ(0, testsupport::RunCommand("pdfinfo " + testsupport::ShellQuote(run.File("doc.pdf")),
                                         &info));
    const size_t at = info.find("Pages:");
    ASSERT_NE(std::string::npos, at) << info;
    const int pages = std::atoi(info.c_str() + at + 6);
    EXPECT_GE(pages, 2) << info;
    EXPECT_NE(std::string::npos, said.find("\"doc.pdf\" was saved with the " +
                                           std::to_string(pages) + " pages before it"))
        << said;
}

// Several pages by --batch, and PNM on standard output.
TEST(ScanOutputs, BatchPagesAndStandardOutput) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow is not installed";
    ToolRun run;
    Result r = run.Run({"--simulate=ideal", "scan", "--resolution", "50", "--mode", "Gray",
                        "--batch=page-%02d.png", "--batch-count", "2"});
    ASSERT_EQ(0, r.status) << r.err;
    for (const char* page : {"page-01.png", "page-02.png"}) {
        Read got;
        ASSERT_TRUE(ReadWithPillow(run.File(page), run.File("raw"), got)) << page;
        EXPECT_EQ("L", got.mode);
    }
    EXPECT_EQ(3u, run.Files().size()); // the two pages and the reader's raw file
    testsupport::TempDir elsewhere;
    const std::string piped = elsewhere.File("stdout.pnm");
    r = run.Run({"--simulate=ideal", "scan", "--resolution", "50", "-o", "-"}, piped);
    ASSERT_EQ(0, r.status) << r.err;
    Read got;
    ASSERT_TRUE(ReadWithPillow(piped, elsewhere.File("raw"), got));
    EXPECT_EQ("RGB", got.mode);
    EXPECT_GT(got.height, 500u);
}

// The image gets the mode any new file of the user gets: the umask decides,
// not the private mode of the temporary it is written through.
TEST(ScanOutputs, FileModeFollowsTheUmask) {
    ToolRun run;
    for (const auto& [umask, mode] : {std::pair{"022", 0644}, {"027", 0640}, {"077", 0600}}) {
        SCOPED_TRACE(umask);
        const std::string name = std::string("umask") + umask + ".pgm";
        const std::string cmd = "cd " + testsupport::ShellQuote(run.Dir()) + " && umask " + umask +
                                " && " + run.Env() + " " + testsupport::ShellQuote(SCANKIT_TOOL) +
                                " --simulate=ideal scan --resolution 50 --mode Gray -o " + name +
                                " 2>&1";
        std::string said;
        ASSERT_EQ(0, testsupport::RunCommand(cmd, &said)) << said;
        struct stat st {};
        ASSERT_EQ(0, stat(run.File(name).c_str(), &st));
        EXPECT_EQ(mode, int(st.st_mode & 0777));
    }
}

// The measurements run on the simulator and print their figures; the
// exact scenario's chart is registered within a small fraction of a pixel.
TEST(Measure, RunsOnTheSimulatedChart) {
    ToolRun run;
    struct Case {
        const char* what;
        const char* prints;
    };
    const Case cases[] = {{"streaks", "largest step across, 2-column groups:"},
                          {"noise", "green column means:"},
                          {"flare", "blue  dark ratio"},
                          {"registration", "red - green across:"},
                          {"start-stop", "right window blue  advance per line: min"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run.Run({"--simulate=ideal", "measure", c.what});
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.prints)) << r.out;
        for (const std::string& f : run.TempFiles())
            EXPECT_NE(0u, f.rfind("scankit-measure-", 0)) << "the scratch scan stayed: " << f;
    }
    const Result r = run.Run({"--simulate=ideal", "measure", "registration", "-o", "reg.bmp"});
    ASSERT_EQ(0, r.status) << r.err;
    double redAcross = 9, blueAcross = 9, redAlong = 9, blueAlong = 9;
    int edges = 0;
    ASSERT_EQ(5, std::sscanf(r.out.c_str(),
                             "red - green across: %lf px (spread %*f, %d edges)\n"
                             "blue - green across: %lf px (spread %*f)\n"
                             "red - green along: %lf px (spread %*f, %*d edges)\n"
                             "blue - green along: %lf px",
                             &redAcross, &edges, &blueAcross, &redAlong, &blueAlong))
        << r.out;
    EXPECT_GT(edges, 100);
    for (double shift : {redAcross, blueAcross, redAlong, blueAlong})
        EXPECT_NEAR(0.0, shift, 0.1);
    // -o keeps the measurement scan: a 24-bit bitmap any reader opens.
    if (!testsupport::PythonWithPillow().empty()) {
        Read got;
        ASSERT_TRUE(ReadWithPillow(run.File("reg.bmp"), run.File("raw"), got));
        EXPECT_EQ("RGB", got.mode);
        EXPECT_EQ(150, got.xDpi);
    }
    // Without -o nothing stays behind; a name that is no bitmap is refused.
    std::remove(run.File("reg.bmp").c_str());
    std::remove(run.File("raw").c_str());
    EXPECT_TRUE(run.Files().empty());
    const Result bad = run.Run({"--simulate=ideal", "measure", "noise", "-o", "noise.png"});
    EXPECT_EQ(1, bad.status);
    EXPECT_TRUE(IsOneSentence(bad.err)) << bad.err;
    const Result unknown = run.Run({"--simulate=ideal", "measure", "sharpness"});
    EXPECT_EQ(1, unknown.status);
    EXPECT_NE(std::string::npos, unknown.err.find("measure takes start-stop")) << unknown.err;
}

// preview: the pipeline's preview, as SS_Preview2File stores it, in any
// format; calibrate: the calibration and its report.
TEST_F(ReferenceScan, PreviewAndCalibrate) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow is not installed";
    const Image ref = Preview2File("ideal");
    ASSERT_GT(ref.height, 100u);
    ToolRun run;
    for (const char* name : {"preview.png", "preview.tif"}) {
        SCOPED_TRACE(name);
        const Result r = run.Run({"--simulate=ideal", "preview", "-o", name});
        ASSERT_EQ(0, r.status) << r.err;
        Read got;
        ASSERT_TRUE(ReadWithPillow(run.File(name), run.File("raw"), got));
        EXPECT_EQ("RGB", got.mode);
        EXPECT_EQ(ref.width, got.width);
        EXPECT_EQ(ref.height, got.height);
        EXPECT_TRUE(ref.rows == got.pixels) << "preview pixels differ";
    }
    const Result r = run.Run({"--simulate=ideal", "calibrate"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Calibrated M40C for the flatbed.\n", r.out);
    const Result bad = run.Run({"--simulate=ideal", "calibrate", "--source", "roof"});
    EXPECT_EQ(1, bad.status);
    EXPECT_TRUE(IsOneSentence(bad.err)) << bad.err;
}
