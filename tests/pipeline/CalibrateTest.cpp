// Software black calibration: five lines with the lamp off become the
// pixel calibration's black reference, counted in "BlackCalib" and saved
// for the next connection, replaced whole even when the saving process is
// killed; a damaged saved reference is never trusted.
#include "pipeline/PipelineSupport.h"
#include "platform/ChildProcess.h"
#include "platform/File.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/resource.h>

namespace {

using namespace pipeline_test;
using pipeline::CScanPipeline;

class CalibrateTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("SCANKIT_SYSTEM_DIR", m_dir.Path().c_str(), 1); }
    std::string Reference() const { return m_dir.File("TestModelBw.bmp"); }
    // Column 0 of the dark lines reads 20, 21, 22, 20, 21; column 1 reads
    // 120 throughout; the rest 7.
    static void DarkLines(FakeHardware& hw) {
        hw.pixel = [](int32_t x, int32_t y, int32_t) -> uint8_t {
            static const uint8_t col0[] = {20, 21, 22, 20, 21};
            return x == 0 ? col0[y % 5] : x == 1 ? 120 : 7;
        };
        hw.can[pipeline::kCanSwCalibBlack] = 1;
        hw.settings["BlackCalib"] = 4;
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    testsupport::TempDir m_dir;
};

TEST_F(CalibrateTest, SoftwareBlackBecomesTheReferenceAndIsSaved) {
    FakeHardware hw;
    DarkLines(hw);
    CScanPipeline p(hw);
    ASSERT_EQ(p.Calibrate2(0, 1), 1);
    EXPECT_EQ(+hw.lastRequest.lampOn, 0) << "the lamp is off for the dark lines";
    EXPECT_EQ(+hw.lastRequest.motorOn, 0) << "the carriage stands";
    const imgtk::CDib& ref = p.PixelCalibrate().GetReference();
    ASSERT_NE(ref.GetImgBuf(), nullptr);
    const uint8_t* black = ref.GetImgBuf();
    EXPECT_EQ(black[0], 20) << "mean 20.8 truncated";
    EXPECT_EQ(black[3], 99) << "a mean of 120 is stored as 99";
    EXPECT_EQ(black[6], 7);
    EXPECT_EQ(hw.settings["BlackCalib"], 5);
    ASSERT_TRUE(std::filesystem::exists(Reference()));

    // A following scan with pixel calibration uses that reference.
    hw.pixel = FakeHardware().pixel;
    SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
    const Image img = ScanAll(p, s, {11});
    imgtk::CPixelCalibrate pc;
    const int16_t whites[4] = {255, 255, 255, 255};
    pc.SetRefBW(0, whites);
    platform::File f;
    ASSERT_TRUE(f.Open(Reference(), platform::File::Mode::Read));
    ASSERT_EQ(pc.Read(f), 1);
    ChainOptions o;
    o.pixel = &pc;
    o.pixelStart = 150; // 0.5 inch at 300 dpi
    const Image expect = ReferenceChain(p.Current(), RawOf(hw), o);
    EXPECT_TRUE(SameImage(img, expect)) << FirstDifference(img, expect);
    EXPECT_FALSE(SameImage(img, ReferenceChain(p.Current(), RawOf(hw), ChainOptions{})))
        << "the correction changed the image";

    // Without the software step: the hardware's answer only.
    FakeHardware plain;
    DarkLines(plain);
    CScanPipeline q(plain);
    EXPECT_EQ(q.Calibrate2(0, 0), 1);
    EXPECT_EQ(plain.Count("RealScanInit"), 0);
    EXPECT_EQ(plain.settings["BlackCalib"], 4);

    // The next connection with a warm lamp loads the saved reference.
    FakeHardware next;
    next.can[pipeline::kCanSwCalibBlack] = 1;
    next.settings = hw.settings; // the model's settings, kept between connections
    CScanPipeline r(next);
    ASSERT_EQ(r.ConnectSetup(), 1);
    EXPECT_EQ(next.Count("RealScanInit"), 0) << "no calibration scan";
    ASSERT_NE(r.PixelCalibrate().GetReference().GetImgBuf(), nullptr);
    EXPECT_EQ(std::memcmp(r.PixelCalibrate().GetReference().GetImgBuf(), black,
                          size_t(ref.GetLineByte())),
              0);
}

// The output curve lifts the lamp-off level (a fraction of a linear step)
// to several codes: each scan subtracts the level measured in its own
// encoding, the model's or linear light, and a warm connection loads both.
TEST_F(CalibrateTest, EachScanSubtractsTheBlackOfItsOwnEncoding) {
    constexpr uint8_t kModelBlack = 20, kLinearBlack = 2;
    // Dark strips (lamp off) at the level of the encoding; dark content.
    const auto scanner = [](FakeHardware& h) {
        DarkLines(h);
        h.pixel = [&h](int32_t x, int32_t y, int32_t b) -> uint8_t {
            if (h.lastRequest.lampOn == 0)
                return h.linear ? kLinearBlack : kModelBlack;
            return static_cast<uint8_t>(3 + (x * 5 + y * 3 + b * 7) % 90);
        };
    };
    FakeHardware hw;
    scanner(hw);
    CScanPipeline p(hw);
    ASSERT_EQ(p.Calibrate2(0, 1), 1);
    EXPECT_FALSE(hw.linear) << "the next scan is in the model's encoding again";
    EXPECT_EQ(p.PixelCalibrate().GetReference().GetImgBuf()[0], kModelBlack);
    EXPECT_EQ(p.PixelCalibrateLinear().GetReference().GetImgBuf()[0], kLinearBlack);

    const int16_t whites[4] = {255, 255, 255, 255};
    struct Encoding {
        int32_t linearOutput;
        uint8_t black, other;
    };
    for (const Encoding& e :
         {Encoding{0, kModelBlack, kLinearBlack}, Encoding{1, kLinearBlack, kModelBlack}}) {
        SCOPED_TRACE(e.linearOutput ? "linear scan" : "the model's encoding");
        for (const int16_t type : {int16_t(SS_IMAGE_RGB), int16_t(SS_IMAGE_GRAY)}) {
            SSScanStruct s = Description(p, type, 300);
            s.linearOutput = e.linearOutput;
            const Image img = ScanAll(p, s, {11});
            const auto chainWith = [&](uint8_t black) {
                imgtk::CPixelCalibrate pc;
                pc.SetRefBW(0, whites);
                // A black line and a white one, 2600 pixels at 300 dpi.
                std::vector<uint8_t> ref(size_t(2) * 3 * 2600, 0xFF);
                std::fill_n(ref.begin(), 3 * 2600, black);
                pc.SetBlackWhite(ref.data(), 2600, 300);
                ChainOptions o;
                o.pixel = &pc;
                o.pixelStart = 150; // 0.5 inch at 300 dpi
                return ReferenceChain(p.Current(), RawOf(hw), o);
            };
            EXPECT_TRUE(SameImage(img, chainWith(e.black)))
                << FirstDifference(img, chainWith(e.black));
            EXPECT_FALSE(SameImage(img, chainWith(e.other)));
        }
    }

    // The next connection with a warm lamp loads both. It calibrates
    // afresh without the linear one (kept by a version that saved one
    // reference), and after a change of the model's output curve, which
    // makes the other reference another encoding's.
    struct Warm {
        const char* name;
        std::function<void(FakeHardware&)> change;
        int32_t scans;
    };
    const Warm warm[] = {
        {"both saved", [](FakeHardware&) {}, 0},
        {"linear output switched on",
         [](FakeHardware& h) { h.settings["Calibration/GammaFile_On"] = 0; }, 2},
        {"the linear one missing",
         [&](FakeHardware&) { std::filesystem::remove(m_dir.File("TestModelBwLinear.bmp")); }, 2},
    };
    for (const Warm& w : warm) {
        SCOPED_TRACE(w.name);
        FakeHardware next;
        scanner(next);
        next.settings = hw.settings;
        w.change(next);
        CScanPipeline r(next);
        ASSERT_EQ(r.ConnectSetup(), 1);
        EXPECT_EQ(next.Count("RealScanInit"), w.scans);
        ASSERT_NE(r.PixelCalibrateLinear().GetReference().GetImgBuf(), nullptr);
        EXPECT_EQ(r.PixelCalibrateLinear().GetReference().GetImgBuf()[0], kLinearBlack);
        EXPECT_EQ(r.PixelCalibrate().GetReference().GetImgBuf()[0], kModelBlack);
    }
}

TEST_F(CalibrateTest, ADamagedSavedReferenceIsNotTrusted) {
    {
        FakeHardware hw;
        DarkLines(hw);
        CScanPipeline p(hw);
        ASSERT_EQ(p.Calibrate2(0, 1), 1);
    }
    const auto size = std::filesystem::file_size(Reference());
    for (const std::string how : {"truncated", "garbage"}) {
        SCOPED_TRACE(how);
        if (how == "truncated")
            std::filesystem::resize_file(Reference(), size / 2);
        else
            std::ofstream(Reference(), std::ios::binary) << std::string(size_t(size), 'Z');
        FakeHardware next;
        DarkLines(next);
        CScanPipeline r(next);
        ASSERT_EQ(r.ConnectSetup(), 1);
        EXPECT_EQ(next.Count("RealScanInit"), 2) << "calibrated afresh instead (two strips)";
        EXPECT_EQ(r.PixelCalibrate().GetReference().GetImgBuf()[0], 20);
    }
}

// Calibrations killed at random points, 50 times: the saved reference is
// always a whole one, the previous calibration's or the new one's (each
// writes a black level of its own), never a cut file that would throw a
// good calibration away.
TEST_F(CalibrateTest, AKilledCalibrationLeavesAWholeReference) {
    const auto level = [](long generation) { return uint8_t(30 + generation % 50); };
    const auto write = [&](long generation) {
        FakeHardware hw;
        DarkLines(hw);
        hw.pixel = [&](int32_t, int32_t, int32_t) { return level(generation); };
        CScanPipeline p(hw);
        return p.Calibrate2(0, 1) == 1;
    };
    ASSERT_TRUE(write(0));
    const auto size = std::filesystem::file_size(Reference());
    const auto check = [&](int round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        ASSERT_EQ(std::filesystem::file_size(Reference()), size);
        imgtk::CPixelCalibrate pc;
        platform::File f;
        ASSERT_TRUE(f.Open(Reference(), platform::File::Mode::Read));
        ASSERT_EQ(pc.Read(f), 1);
        const uint8_t black = pc.GetReference().GetImgBuf()[0];
        EXPECT_GE(black, 30);
        EXPECT_LT(black, 80);
    };
    ASSERT_TRUE(platformtest::KillWriterRepeatedly(50, 26, 20000, write, check));
}

TEST_F(CalibrateTest, ASaveThatFailsIsAFailedCalibrationAndKeepsTheOldReference) {
    FakeHardware first;
    DarkLines(first);
    ASSERT_EQ(CScanPipeline(first).Calibrate2(0, 1), 1);
    const std::string before = ReadBytes(Reference());
    // A full disk, as a file size limit: the write stops part-way.
    platformtest::ChildProcess child([&](platformtest::ChildProcess::Channel&) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        FakeHardware hw;
        DarkLines(hw);
        hw.pixel = [](int32_t, int32_t, int32_t) -> uint8_t { return 50; };
        return CScanPipeline(hw).Calibrate2(0, 1) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Join(), 0) << "the failed save was reported as a calibration";
    EXPECT_EQ(ReadBytes(Reference()), before);
}

TEST_F(CalibrateTest, ALinkInThePlaceOfTheReferenceIsReplacedNotWrittenThrough) {
    const std::string victim = m_dir.File("victim");
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, Reference());
    FakeHardware hw;
    DarkLines(hw);
    ASSERT_EQ(CScanPipeline(hw).Calibrate2(0, 1), 1);
    EXPECT_EQ(ReadBytes(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(Reference()));
    imgtk::CPixelCalibrate pc;
    platform::File f;
    ASSERT_TRUE(f.Open(Reference(), platform::File::Mode::Read));
    EXPECT_EQ(pc.Read(f), 1);
}

TEST_F(CalibrateTest, ScanSetUpChoosesTheCalibration) {
    // "CanCalibEveryScan": software black while "BlackCalib" is below
    // "BkCalibMax", the hardware's calibration alone afterwards; a warm
    // scanner with calibration mode -1 (previews) does not calibrate.
    struct Row {
        int32_t done, max;
        int16_t mode;
        int32_t hot;
        int32_t calibrations, blackScans;
    };
    const Row rows[] = {
        {4, 6, 0, 1, 1, 1},
        {6, 6, 0, 1, 1, 0},
        {4, 6, -1, 1, 0, 0},
        {4, 6, -1, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("BlackCalib " + std::to_string(row.done) + " mode " +
                     std::to_string(row.mode) + " hot " + std::to_string(row.hot));
        FakeHardware hw;
        DarkLines(hw);
        hw.can[pipeline::kCanCalibEveryScan] = 1;
        hw.settings["BlackCalib"] = row.done;
        hw.settings["BkCalibMax"] = row.max;
        hw.hot = row.hot;
        CScanPipeline p(hw);
        SSScanStruct s = Description(p, SS_IMAGE_RGB, 300);
        s.request.reserved33 = static_cast<uint16_t>(row.mode);
        uint8_t info[40];
        int32_t stride = 0, order = 0;
        ASSERT_EQ(p.RealScanInit(&s, info, &stride, &order, 1), 1);
        EXPECT_EQ(hw.Count("Calibrate"), row.calibrations);
        // A dark strip in each encoding per software black step.
        EXPECT_EQ(hw.Count("RealScanInit") - 1, 2 * row.blackScans);
    }
}

} // namespace
