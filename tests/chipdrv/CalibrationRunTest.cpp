// The calibration run on the simulated scanner: where its results are
// stored, what each switch leaves out, the snapshot file, failures in each
// phase, and the raw test scan.
#include "chipdrv/CalibSupport.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "scankit/Dib.h"
#include "support/Command.h"

#include <array>
#include <cstring>
#include <sstream>

namespace reg = chipdrv::reg;
using platform::Registry;
using platform::RegRoot;

namespace chiptest {
namespace {

constexpr Area kGlass{0.0f, 0.0f, 8.5f, 1.0f};

class CalibRunTest : public CalibSimTest {
protected:
    // Scan commands the chip received since the last ClearFrames.
    int Scans() const {
        int n = 0;
        for (const auto& f : m_sim->Frames()) {
            for (size_t at = 0; at + 4 < f.size();) {
                const uint32_t count = uint32_t(f[at + 2]) << 8 | f[at + 3];
                if (f[at + 1] == reg::kCommand && count == 1 && f[at + 4] == reg::kCmdScan)
                    ++n;
                at += 4 + ((f[at] & 1) ? 0 : count);
            }
        }
        return n;
    }
    // The calibration step lines of the driver log, in order.
    std::vector<std::string> StepLog() const {
        std::vector<std::string> steps;
        std::istringstream in(ReadText(State(chipdrv::kLogFileName)));
        for (std::string line; std::getline(in, line);) {
            if (line.find("::Calibra") != std::string::npos)
                steps.push_back(line);
        }
        return steps;
    }
    std::array<uint8_t, 6> Adc() const {
        std::array<uint8_t, 6> a{};
        std::memcpy(a.data(), &drv->GetRegisterShadow()[reg::kAdcOffsetRed], 6);
        return a;
    }
    // How the strip comes out after a calibration.
    calibtest::Flatness Flatness(chipdrv::CLM9831& d) {
        return calibtest::Judge(Columns(d, StripScan(d, 32, true), false),
                                d.ReadCalibrationTargets().dwGreen / 64.0);
    }
};

TEST_F(CalibRunTest, ResultsAreStoredAndReadBackThroughIniAndRegistry) {
    Use("lm9831");
    auto& d = Connect();
    const auto q = Request(chipdrv::kImageColor, 300, kGlass);
    ASSERT_TRUE(Prepare(d, q));
    const std::string shipped = ReadText(Ini("M40C.ini"));
    ASSERT_EQ(d.RunCalibration(0), 1);
    const auto calibrated = Adc();
    // Written to the overlay INI in the state directory, read back from it
    // below; the model INI beside the libraries stays as shipped.
    EXPECT_EQ(ReadText(Ini("M40C.ini")), shipped);
    const std::string ini = ReadText(State("M40C.ini"));
    static const char* const kKeys[6] = {"ROffset", "GOffset", "BOffset",
                                         "RGain",   "GGain",   "BGain"};
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(ini.find(std::string("\n") + kKeys[i] + "=" + std::to_string(calibrated[i])),
                  std::string::npos)
            << kKeys[i];
    std::memset(&d.GetRegisterShadow()[reg::kAdcOffsetRed], 0, 6);
    ASSERT_TRUE(Prepare(d, q));
    EXPECT_EQ(Adc(), calibrated) << "the next scan start loads them";

    // Once the section's registry key exists, the values go there as DWORDs.
    const std::string key = std::string(chipdrv::g_szRegKeyPrefix) + calibtest::kCalib;
    ASSERT_TRUE(Registry::CreateKey(RegRoot::LocalMachine, key));
    ASSERT_EQ(d.RunCalibration(0), 1);
    for (int i = 0; i < 6; ++i) {
        platform::RegType type = platform::RegType::None;
        uint32_t value = 0, size = sizeof value;
        ASSERT_TRUE(Registry::QueryValue(RegRoot::LocalMachine, key, kKeys[i], type, &value, size))
            << kKeys[i];
        EXPECT_EQ(type, platform::RegType::Dword);
        EXPECT_EQ(value, drv->GetRegisterShadow()[reg::kAdcOffsetRed + i]);
    }
    const auto stored = Adc();
    std::memset(&d.GetRegisterShadow()[reg::kAdcOffsetRed], 0, 6);
    ASSERT_TRUE(Prepare(d, q));
    EXPECT_EQ(Adc(), stored);
    // A value of the wrong type there loads the default.
    ASSERT_TRUE(Registry::SetString(RegRoot::LocalMachine, key, "RGain", "12"));
    ASSERT_TRUE(Prepare(d, q));
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcGainRed], 0);
}

TEST_F(CalibRunTest, EachStepSwitchedOffLeavesWhatTheScanStartLoaded) {
    Use("lm9831");
    SetCalib("M40C.ini", {{"Line_BlackCalibration_On", "0"},
                          {"Line_WhiteCalibration_On", "0"},
                          {"Line_BlackCalibration2_On", "0"},
                          {"ROffset", "35"},
                          {"GOffset", "36"},
                          {"BOffset", "37"},
                          {"RGain", "5"},
                          {"GGain", "6"},
                          {"BGain", "7"}});
    auto& d = Connect();
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
    m_sim->ClearFrames();
    ASSERT_EQ(d.RunCalibration(0), 1);
    EXPECT_EQ(Adc(), (std::array<uint8_t, 6>{35, 36, 37, 5, 6, 7}));
    EXPECT_EQ(Scans(), 2) << "only the black and the white scans";

    // The per-pixel steps switched off: zero dark levels, gains 1.0.
    SetCalib("M40C.ini", {{"Pixel_BlackCalibration_On", "0"}, {"Pixel_WhiteCalibration_On", "0"}});
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
    m_sim->ClearFrames();
    ASSERT_EQ(d.RunCalibration(0), 1);
    EXPECT_EQ(Scans(), 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(calibtest::Entry(d.DarkTable(c), 100), 0u);
        EXPECT_EQ(calibtest::Entry(d.WhiteTable(c), 100), 0x4000u);
    }
    EXPECT_EQ(m_sim->WrittenRegister(reg::kMemoryConfig), reg::kMemoryConfigUserScanSmallRam);
}

TEST_F(CalibRunTest, LineArtSkipsTheAdcSteps) {
    Use("lm9831");
    SetCalib("M40C.ini", {{"ROffset", "40"}, {"RGain", "9"}});
    auto& d = Connect();
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageLineArt, 300, kGlass)));
    // A scan start computes line art for calibration as gray: calibrated
    // like gray.
    EXPECT_EQ(d.CurrentPlan().LastParam.nSampleType, chipdrv::kSampleGray);
    ASSERT_EQ(d.RunCalibration(0), 1);
    EXPECT_NE(+d.GetRegisterShadow()[reg::kAdcOffsetRed], 40);

    // Computed as line art, the steps have nothing to measure.
    ASSERT_EQ(d.CalcScanInfo(Request(chipdrv::kImageLineArt, 300, kGlass), nullptr, 0), 1);
    d.GetRegisterShadow()[reg::kAdcOffsetRed] = 40;
    d.GetRegisterShadow()[reg::kAdcGainRed] = 9;
    m_sim->ClearFrames();
    ASSERT_EQ(d.RunCalibration(0), 1);
    EXPECT_EQ(Scans(), 0);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcOffsetRed], 40);
    EXPECT_EQ(+d.GetRegisterShadow()[reg::kAdcGainRed], 9);
}

TEST_F(CalibRunTest, SnapshotFile) {
    Use("lm9831");
    auto& d = Connect();
    // Written at run time: into the state directory, not beside the
    // settings.
    setenv("SCANKIT_SYSTEM_DIR", m_dir.File("state").c_str(), 1);
    const std::string file = m_dir.File("state/calib.bmp");
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
    ASSERT_EQ(d.RunCalibration(0), 1);
    EXPECT_FALSE(std::filesystem::exists(file)) << "\"SaveCalib\" is 0 by default";

    SetCalib("M40C.ini", {{"SaveCalib", "1"}});
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
    ASSERT_EQ(d.RunCalibration(0), 1);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(Ini("calib.bmp")));

    // H = 3 x (40 + 40 + 21) lines of the output width, bottom line first:
    // the gain scan's column means, then the white strip of the shading
    // scan, then the rest of the black scan, then the untouched buffer.
    constexpr int32_t kH = 303;
    imgtk::CDib dib;
    platform::File f;
    ASSERT_TRUE(f.Open(file, platform::File::Mode::Read));
    ASSERT_EQ(dib.ReadBmp(f), 1);
    EXPECT_EQ(dib.GetNBit(), 24);
    EXPECT_EQ(dib.GetHeight(), kH);
    EXPECT_EQ(dib.GetWidth(), int32_t(d.CurrentPlan().nDesiredPPL));
    auto lineMean = [&](int32_t fromBottom) {
        const uint8_t* p = dib.GetImgBuf() + size_t(fromBottom) * dib.GetLineByte();
        double sum = 0;
        for (int32_t i = 0; i < dib.GetWByte(); ++i)
            sum += p[i];
        return sum / dib.GetWByte();
    };
    EXPECT_GT(lineMean(10), 150.0) << "white strip";
    EXPECT_LT(lineMean(30), 5.0) << "black scan";
    EXPECT_EQ(lineMean(200), 255.0) << "untouched";

    const std::string py = testsupport::PythonWithPillow();
    ASSERT_FALSE(py.empty()) << "python3-pil is installed by scripts/install-deps.sh";
    std::string out;
    ASSERT_EQ(testsupport::RunCommand(
                  py +
                      " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                      "h = im.size[1]; print(im.mode, im.size[0], h, "
                      "sum(im.getpixel((x, h - 1 - 10))[0] for x in range(0, im.size[0], 50)) // "
                      "len(range(0, im.size[0], 50)), "
                      "max(im.getpixel((x, h - 1 - 30))[1] for x in range(0, im.size[0], 50)))' " +
                      testsupport::ShellQuote(file),
                  &out),
              0);
    std::istringstream words(out);
    std::string mode;
    int width = 0, height = 0, white = 0, black = 0;
    words >> mode >> width >> height >> white >> black;
    EXPECT_EQ(mode, "RGB");
    EXPECT_EQ(width, int(d.CurrentPlan().nDesiredPPL));
    EXPECT_EQ(height, kH);
    EXPECT_GT(white, 150);
    EXPECT_LT(black, 20);

    // Gray: an 8-bit file with a gray palette.
    std::filesystem::remove(file);
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageGray, 300, kGlass)));
    ASSERT_EQ(d.RunCalibration(0), 1);
    ASSERT_TRUE(f.Open(file, platform::File::Mode::Read));
    imgtk::CDib gray;
    ASSERT_EQ(gray.ReadBmp(f), 1);
    EXPECT_EQ(gray.GetNBit(), 8);
    EXPECT_EQ(gray.IsGray8(), 1);
}

TEST_F(CalibRunTest, Lm9832SnapshotOnlyWithEightBitSamples) {
    Use("lm9832");
    SetCalib("M50C.ini", {{"SaveCalib", "1"}});
    auto& d = Connect<chipdrv::CLM9832>();
    const std::string file = platform::Paths::SystemDir() + "/calib.bmp"; // the state directory
    for (int32_t depth : {1, 2}) {
        d.SetImageOutDepth(depth);
        ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
        ASSERT_EQ(d.RunCalibration(0), 1);
        EXPECT_FALSE(std::filesystem::exists(file)) << depth;
    }
    d.SetImageOutDepth(3);
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
    m_sim->ClearFrames();
    EXPECT_EQ(d.RunCalibration(0), 0);
    EXPECT_EQ(Scans(), 0);
    d.SetImageOutDepth(0);
    ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
    ASSERT_EQ(d.RunCalibration(0), 1);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// A fault in each phase fails the run with the chip stopped; the next run,
// without the fault, calibrates.
TEST_F(CalibRunTest, FaultsInEachPhase) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings; // steps left out
        sim::Faults faults;
        const char* phase; // the last step the log shows
    };
    sim::Faults noData;
    noData.noDataEver = true;
    auto failAt = [](int64_t n) {
        sim::Faults f;
        f.failAfterBytes = n;
        return f;
    };
    const std::map<std::string, std::string> onlyBlack = {{"Line_BlackCalibration_On", "0"},
                                                          {"Line_WhiteCalibration_On", "0"}};
    std::map<std::string, std::string> onlyShading = onlyBlack;
    onlyShading["Pixel_BlackCalibration_On"] = "0";
    const Case cases[] = {
        {"transfer in the offset search", {}, failAt(100000), "CalibrateAdcOffset"},
        {"no data in the offset search", {}, noData, "CalibrateAdcOffset"},
        {"no data in the gain step",
         {{"Line_BlackCalibration_On", "0"}},
         noData,
         "CalibrateAdcGain"},
        {"no data in the black step", onlyBlack, noData, "CalibratteOffset"},
        {"transfer in the black step", onlyBlack, failAt(200000), "CalibratteOffset"},
        {"no data in the shading step", onlyShading, noData, "CalibratteShading"},
        {"transfer in the shading step", onlyShading, failAt(60000), "CalibratteShading"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use("lm9831");
        std::filesystem::copy_file(std::string(SCANKIT_BUILD_LIB_DIR) + "/M40C.ini",
                                   Ini("M40C.ini"),
                                   std::filesystem::copy_options::overwrite_existing);
        // Each case starts from the shipped values: no results of the last.
        std::filesystem::remove(State("M40C.ini"));
        SetCalib("M40C.ini", c.settings);
        auto& d = Connect();
        DriverTestAccess::EnableLog(d);
        ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 300, kGlass)));
        m_sim->SetFaults(c.faults);
        EXPECT_EQ(d.RunCalibration(0), 0);
        m_sim->SetFaults(sim::Faults{});
        const auto steps = StepLog();
        ASSERT_FALSE(steps.empty());
        EXPECT_NE(steps.back().find(c.phase), std::string::npos) << steps.back();
        // Stopped (a moving scan's stop also sends the carriage home).
        EXPECT_NE(m_sim->WrittenRegister(reg::kCommand), reg::kCmdScan);
        EXPECT_EQ(d.IsScannerReady(-1), 1);

        // The next calibration is good (at 600 dpi, where the white scan's
        // 40 lines keep the middle of every column's samples).
        ASSERT_TRUE(Prepare(d, Request(chipdrv::kImageColor, 600, kGlass)));
        ASSERT_EQ(d.RunCalibration(0), 1);
        if (c.settings.empty()) {
            const calibtest::Flatness f = Flatness(d);
            EXPECT_LE(f.outliers, f.columns / 200) << "hot and dead pixels only";
        }
        drv.reset();
        SC_Close();
    }
}

TEST_F(CalibRunTest, WaveTestReturnsColourPlanes) {
    Use("lm9831");
    auto& d = Connect();
    constexpr int16_t kLines = 10;
    constexpr size_t kPlanes = size_t(kLines) * 3 * 2550;
    std::vector<uint8_t> out(kPlanes + 64, 0xA5);
    const int16_t got = d.WaveTest(out.data(), Request(chipdrv::kImageColor, 300, kGlass), kLines);
    EXPECT_NE(got, 0);
    ASSERT_EQ(d.CurrentPlan().nScanPPL, 2550u);
    EXPECT_EQ(got, int16_t(uint16_t(kLines * d.CurrentPlan().nScanBPL - 2)));
    for (size_t i = kPlanes; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << "nothing beyond the planes";
    // The white strip, uncalibrated: each plane bright, the colours' own
    // levels apart.
    double mean[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < 2550; ++i)
            mean[c] += out[size_t(5) * 3 * 2550 + size_t(c) * 2550 + i];
        mean[c] /= 2550;
        EXPECT_GT(mean[c], 50.0) << c;
    }
    EXPECT_GT(std::abs(mean[1] - mean[2]), 5.0);

    sim::Faults f;
    f.noDataEver = true;
    m_sim->SetFaults(f);
    EXPECT_EQ(d.WaveTest(out.data(), Request(chipdrv::kImageColor, 300, kGlass), kLines), 0);
    EXPECT_EQ(m_sim->WrittenRegister(reg::kCommand), reg::kCmdStop);
}

} // namespace
} // namespace chiptest
