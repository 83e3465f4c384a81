// Scans into bitmap files on the simulated scanner: for each image type
// the file SS_Scan2File writes opens in Pillow (a reader that is not ours)
// with the pixels of the same scan made through SS_Scan; a file that
// cannot be created fails before the scanner moves.
#include "e2e/PipelineSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Clock.h"
#include "support/Command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace e2e;

// Runs scans through SS_Scan2File and checks what is left on disk. The good case makes the same
// scan twice from one SSScanStruct, into memory with PipelineScan and into a bitmap; Pillow turns
// the bitmap into plain RGB bytes, AsRgb does so with the memory image, and the two must match.
// The failing cases expect a return of 0 and no file at the path and, when the call is refused
// beforehand, a carriage still at home.
class ScanToFileTest : public PipelineFixture {};

// The image as red, green, blue bytes per pixel, top line first (the
// palette of 1- and 8-bit images is black to white).
std::vector<uint8_t> AsRgb(const pipeline_test::Image& img, bool redFirst) {
    // Only pixel bytes are copied, three per pixel, so padding at the end of a source line drops
    // out.
    std::vector<uint8_t> out;
    const int32_t w = img.format.GetWidth();
    for (int32_t y = 0; y < img.Height(); ++y) {
        const uint8_t* l = img.Line(y);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t r, g, b;
            switch (img.format.GetNBit()) {
            case 24:
                // For x = 2, red first reads red from l[6] and blue from l[8]; otherwise the two
                // change places.
                r = l[3 * x + (redFirst ? 0 : 2)];
                g = l[3 * x + 1];
                b = l[3 * x + (redFirst ? 2 : 0)];
                break;
            case 8:
                r = g = b = l[x];
                break;
            default:
                // Other depths are read as one bit per pixel, leftmost pixel in the top bit: x =
                // 10 is byte 1, mask 0x80 >> 2 = 0x20.
                r = g = b = (l[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            }
            out.insert(out.end(), {r, g, b});
        }
    }
    return out;
}

TEST_F(ScanToFileTest, PillowReadsThePixelsOfTheSameScan) {
    const std::string python = testsupport::PythonWithPillow();
    if (python.empty())
        GTEST_SKIP() << "no Python with Pillow";
    for (int16_t type : {SS_IMAGE_RGB, SS_IMAGE_GRAY, SS_IMAGE_LINEART, SS_IMAGE_HALFTONE}) {
        SCOPED_TRACE("image type " + std::to_string(type));
        SSScanStruct s;
        SS_GetDefaultScanStruct(nullptr, &s);
        s.request.imageType = type;
        s.request.resolution = 150;
        // 2.5 by 1.2 inches at 150 dpi is nominally 375 by 180 pixels. At 1, 8 or 24 bits such a
        // line is no multiple of 4 bytes, so the bitmap's lines need padding that the reader must
        // skip.
        s.request.left = 0.4f;
        s.request.top = 1.4f;
        s.request.right = 2.9f;
        s.request.bottom = 2.6f;
        s.filter = type == SS_IMAGE_RGB ? 3 : 0;
        const pipeline_test::Image scanned = PipelineScan(s, {50});
        const std::string bmp = m_dir + "/scan" + std::to_string(type) + ".bmp";
        const std::string rgb = m_dir + "/pixels" + std::to_string(type) + ".rgb";
        ASSERT_EQ(SS_Scan2File(bmp.c_str(), &s, 64 * 1024), 1) << SS_GetErrCode();
        EXPECT_EQ(+s.outputOrder, 1);
        // The script prints the size and writes the pixels to the second path. convert('RGB')
        // expands 1- and 8-bit images to three bytes per pixel, the layout AsRgb builds.
        const std::string cmd =
            python + " -c " +
            testsupport::ShellQuote(
                "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                "print(im.size[0], im.size[1]); "
                "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())") +
            " " + testsupport::ShellQuote(bmp) + " " + testsupport::ShellQuote(rgb);
        std::string size;
        ASSERT_EQ(testsupport::RunCommand(cmd, &size), 0) << cmd;
        EXPECT_EQ(size, std::to_string(scanned.format.GetWidth()) + " " +
                            std::to_string(scanned.Height()) + "\n");
        std::ifstream in(rgb, std::ios::binary);
        const std::vector<uint8_t> pillow((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
        EXPECT_TRUE(pillow == AsRgb(scanned, true)) << "Pillow's pixels differ from SS_Scan's";
    }
}

TEST_F(ScanToFileTest, AFileThatCannotBeCreatedFailsBeforeTheScannerMoves) {
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s);
    s.request.left = 1.0f;
    s.request.top = 1.0f;
    s.request.right = 2.0f;
    s.request.bottom = 2.0f;
    const int32_t before = SH_MotorGetPos();
    m_sim->ClearFrames();
    const std::string path = m_dir + "/no/such/dir/scan.bmp";
    // The budget of 0 is not what fails here: the error is 2, while the budget of 1 below gives
    // error 1.
    EXPECT_EQ(SS_Scan2File(path.c_str(), &s, 0), 0);
    EXPECT_EQ(SS_GetErrCode(), 2);
    EXPECT_EQ(SH_MotorGetPos(), before);
    EXPECT_EQ(m_sim->CarriagePosition(), 0) << "the carriage stays home";
    EXPECT_FALSE(std::filesystem::exists(path));
    // A budget below one line: refused the same way (error 1), no file.
    const std::string small = m_dir + "/small.bmp";
    EXPECT_EQ(SS_Scan2File(small.c_str(), &s, 1), 0);
    EXPECT_EQ(SS_GetErrCode(), 1);
    EXPECT_FALSE(std::filesystem::exists(small));
    EXPECT_EQ(m_sim->CarriagePosition(), 0);
}

TEST_F(ScanToFileTest, AScanThatFailsMidPageLeavesNoFile) {
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s);
    // Nominally 600 by 900 pixels, which leaves page to scan after the fault strikes.
    s.request.resolution = 300;
    s.request.left = 1.0f;
    s.request.top = 1.0f;
    s.request.right = 3.0f;
    s.request.bottom = 4.0f;
    const std::string path = m_dir + "/broken.bmp";
    sim::Faults f;
    f.failAfterBytes = 400000; // a few hundred lines into the page
    m_sim->SetFaults(f);
    EXPECT_EQ(SS_Scan2File(path.c_str(), &s, 64 * 1024), 0);
    // Lifted before the check, so the fixture's teardown meets a working scanner.
    m_sim->SetFaults(sim::Faults{});
    EXPECT_FALSE(std::filesystem::exists(path)) << "no file that looks complete";
}

} // namespace
