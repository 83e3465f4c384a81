// Scans into bitmap files: the file holds the image SS_Scan gives, in the
// caller's budget; bad paths and budgets are refused before the scanner
// moves, and a scan that does not complete leaves no file behind.
#include "pipeline/PipelineSupport.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace pipeline_test;
using pipeline::CScanPipeline;

// The bitmap file's image, top line first.
Image ReadBack(const std::string& path) {
    // If the file cannot be opened or read, the image comes back without lines, so the comparison
    // with a scanned image fails.
    Image img;
    platform::File f;
    if (!f.Open(path, platform::File::Mode::Read) || !img.format.ReadBmp(f))
        return img;
    const int32_t h = img.format.GetHeight(), stride = img.format.GetLineByte();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* line = img.format.GetImgBuf() + size_t(h - 1 - y) * size_t(stride);
        img.lines.insert(img.lines.end(), line, line + stride);
    }
    return img;
}

TEST(ScanToFile, TheFileHoldsTheScannedImage) {
    testsupport::TempDir dir;
    for (int16_t type : {SS_IMAGE_RGB, SS_IMAGE_GRAY, SS_IMAGE_LINEART, SS_IMAGE_HALFTONE}) {
        SCOPED_TRACE("type " + std::to_string(type));
        FakeHardware hw;
        CScanPipeline p(hw);
        SSScanStruct s = Description(p, type, 200);
        s.filter = type == SS_IMAGE_LINEART ? 0 : 3;
        const std::string path = dir.File("scan" + std::to_string(type) + ".bmp");
        SSScanStruct bitmapOrder = s;
        // The direct scan is told to use bitmap order, while s keeps its own. Scan2File thus has
        // to switch the order itself, which the check on s.outputOrder confirms.
        bitmapOrder.outputOrder = 1;
        const Image expect = ScanAll(p, bitmapOrder, {9});
        ASSERT_EQ(p.Scan2File(path.c_str(), &s, 5000, false), 1);
        EXPECT_EQ(+s.outputOrder, 1) << "the caller's description comes back in bitmap order";
        const Image got = ReadBack(path);
        EXPECT_TRUE(SameImage(got, expect)) << FirstDifference(got, expect);
    }
}

TEST(ScanToFile, BlocksFollowTheBudget) {
    testsupport::TempDir dir;
    FakeHardware hw;
    CScanPipeline p(hw);
    // 8.5 inches at 300 dpi: 2550 pixels, stride 7652; 1 MiB buys 137 lines.
    SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
    // 2550 pixels of three bytes make 7650, padded to the next multiple of four: 7652.
    s.request.left = 0.0f;
    s.request.right = 8.5f;
    s.request.bottom = s.request.top + 1.0f;
    // A budget of 0 stands for 1 MiB. 1048576 / 7652 is 137 with 252 bytes to spare, and only
    // whole lines are requested.
    ASSERT_EQ(p.Scan2File(dir.File("a.bmp").c_str(), &s, 0, false), 1);
    ASSERT_FALSE(hw.scanRequests.empty());
    EXPECT_EQ(hw.scanRequests[0], 137);
    ASSERT_EQ(p.Scan2File(dir.File("b.bmp").c_str(), &s, 7652 * 10, false), 1);
    // Index 0 is the first request of the second file, so the fake's list must start anew with
    // each scan.
    EXPECT_EQ(hw.scanRequests[0], 10);
}

TEST(ScanToFile, RefusalsBeforeTheScannerMoves) {
    testsupport::TempDir dir;
    struct Row {
        const char* name;
        std::string path;
        uint32_t budget;
        int16_t error;
    };
    // A budget too small for a single line is a format error; a path that cannot be written is a
    // file error.
    const Row rows[] = {
        {"budget of one byte", dir.File("x.bmp"), 1, pipeline::kErrFormat},
        {"directory that does not exist", dir.File("no/such/dir/x.bmp"), 0, pipeline::kErrFile},
        {"empty path", "", 0, pipeline::kErrFile},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHardware hw;
        CScanPipeline p(hw);
        SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
        EXPECT_EQ(p.Scan2File(r.path.c_str(), &s, r.budget, false), 0);
        EXPECT_EQ(p.GetErrCode(), r.error);
        // Not even set-up may be reached, so both budget and path have to be checked ahead of it.
        EXPECT_EQ(hw.Count("RealScanInit"), 0);
        EXPECT_EQ(hw.Count("Scan"), 0);
        // In the first row the path is good and only the budget is bad, so this also shows that no
        // empty file is left.
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.bmp")));
    }
    FakeHardware hw;
    CScanPipeline p(hw);
    EXPECT_EQ(p.Scan2File(dir.File("x.bmp").c_str(), nullptr, 0, false), 0);
}

TEST(ScanToFile, AnIncompleteScanLeavesNoFile) {
    testsupport::TempDir dir;
    FakeHardware hw;
    hw.stopAfter = 40; // of about 105 raw lines
    CScanPipeline p(hw);
    SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
    const std::string path = dir.File("short.bmp");
    EXPECT_EQ(p.Scan2File(path.c_str(), &s, 4096, false), 0);
    // Too few lines count as a hardware error, even though set-up and the first lines succeeded.
    EXPECT_EQ(p.GetErrCode(), pipeline::kErrHardware);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(hw.Count("ScanEnd"), 1) << "the scan is ended";

    // The feeder without a page: nothing scanned, no file.
    FakeHardware feeder;
    // A fresh fake, so its call counts start at 0. Paper source 1 is the feeder, and its lack of a
    // page has to be noticed before set-up.
    feeder.adfReady = 0;
    CScanPipeline q(feeder);
    SSScanStruct f = Description(q, SS_IMAGE_RGB, 300);
    f.request.paperSource = 1;
    EXPECT_EQ(q.Scan2File(path.c_str(), &f, 0, false), 0);
    EXPECT_EQ(feeder.Count("RealScanInit"), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScanToFile, ForStartStopPausesAfterEveryBlock) {
    testsupport::TempDir dir;
    // On the virtual clock the pauses take no real time and the elapsed ticks can be compared
    // exactly.
    platform::Clock::UseVirtual(1000, 0);
    for (bool setting : {false, true}) {
        FakeHardware hw;
        if (setting)
            hw.settings["Scanner Info/SS_Delay2File"] = 35;
        CScanPipeline p(hw);
        SSScanStruct s = Description(p, SS_IMAGE_GRAY, 300);
        const uint32_t before = platform::Clock::TickCount();
        // 1200 bytes hold ten lines of 120 bytes.
        ASSERT_EQ(p.Scan2File(dir.File("ss.bmp").c_str(), &s, 120 * 10, true), 1);
        const uint32_t elapsed = platform::Clock::TickCount() - before;
        const uint32_t h = uint32_t(p.FinalFormat().GetHeight());
        // Rounds up, since a shorter last block counts too: 105 lines give 114 / 10 = 11 blocks.
        const uint32_t blocks = (h + 9) / 10; // 120-byte lines, 10 to a block
        // With a single block, a pause per block would look the same as one pause per file.
        EXPECT_GE(blocks, 2u);
        // Exact equality means that the last block is followed by a pause too. The pause is 200 ms
        // unless the setting gives another.
        EXPECT_EQ(elapsed, blocks * (setting ? 35u : 200u));
    }
    // The clock is shared by the whole process, so later tests need the real one back.
    platform::Clock::UseReal();
}

} // namespace
