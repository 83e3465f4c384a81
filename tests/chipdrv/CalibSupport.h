// Fixtures of the calibration tests: a driver connected to the simulated
// scanner through the whole data path, set up for a calibration the way a
// scan start sets it up (scan computed for calibration, buffer reset, the
// stored ADC values loaded), and a scan of the white strip through the
// chip's own dark and white memories, driven with the driver's engine
// primitives.
#pragma once

#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/ScanComputeSupport.h"
#include "sim/Simulator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace chiptest {

namespace calibtest {

constexpr const char* kCalib = "Calibration";

// Replaces (or adds) `key=value` lines in a section of an INI file.
inline void EditIni(const std::string& path, const std::string& section,
                    const std::map<std::string, std::string>& values) {
    std::string text = ReadText(path);
    const std::string header = "[" + section + "]";
    if (text.find(header) == std::string::npos)
        text += "\n" + header + "\n";
    for (const auto& [key, value] : values) {
        const size_t start = text.find(header) + header.size();
        const size_t next = text.find("\n[", start);
        const size_t at = text.find("\n" + key + "=", start);
        if (at == std::string::npos || at > next) {
            text.insert(start, "\n" + key + "=" + value);
        } else {
            const size_t end = text.find('\n', at + 1);
            text.replace(at + 1, (end == std::string::npos ? text.size() : end) - at - 1,
                         key + "=" + value);
        }
    }
    WriteText(path, text);
}

// A two-byte table entry, high byte first.
inline uint32_t Entry(const uint8_t* table, uint32_t pixel) {
    return uint32_t(table[2 * pixel]) << 8 | table[2 * pixel + 1];
}

// What a column-by-column look at a scan found: per colour, the mean over
// the lines of each column, in 8-bit levels.
struct ColumnMeans {
    std::vector<double> mean[3];
};

// How far a calibrated column of the white strip may stray from the target
// and still count as flat, in 8-bit levels. The shading's gain of a pixel
// comes from the 20 to 30 samples of its column that the white scan keeps,
// less those darker than its neighbour allows: that estimate alone leaves
// the columns spread over about +-1.5 levels (fewer than 1 in 200 beyond).
constexpr double kFlatWithin = 1.5;

struct Flatness {
    double lo = 1e9, hi = -1e9; // over the columns that are not outliers
    uint32_t outliers = 0;      // columns farther than kFlatWithin from the target
    uint32_t columns = 0;
    double median = 0; // of all columns
};

// Every column's mean against the target, per colour.
inline Flatness Judge(const ColumnMeans& cm, double target) {
    Flatness f;
    std::vector<double> all;
    for (int c = 0; c < 3; ++c) {
        for (double m : cm.mean[c]) {
            ++f.columns;
            all.push_back(m);
            if (std::abs(m - target) > kFlatWithin) {
                ++f.outliers;
                continue;
            }
            f.lo = std::min(f.lo, m);
            f.hi = std::max(f.hi, m);
        }
    }
    if (!all.empty()) {
        std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
        f.median = all[all.size() / 2];
    }
    return f;
}

} // namespace calibtest

class CalibSimTest : public DriverEnv {
protected:
    void SetUp() override {
        DriverEnv::SetUp();
        SC_ClearSTIHandle();
        for (const char* f : {"qddrv.ini", "M40C.ini", "M50C.ini"})
            std::filesystem::copy_file(std::string(SCANKIT_BUILD_LIB_DIR) + "/" + f, Ini(f));
    }
    void TearDown() override {
        drv.reset();
        SC_Close();
        unsetenv("SCANKIT_SIMULATOR");
        DriverEnv::TearDown();
    }

    sim::Simulator& Use(const std::string& scenario) {
        setenv("SCANKIT_SIMULATOR", scenario.c_str(), 1);
        m_sim = sim::Simulator::Instance(scenario);
        EXPECT_NE(m_sim, nullptr);
        m_sim->Reset();
        m_sim->RecordFrames(true);
        return *m_sim;
    }

    void SetCalib(const std::string& model, const std::map<std::string, std::string>& values) {
        calibtest::EditIni(Ini(model), calibtest::kCalib, values);
    }

    // A connected driver: CLM9831 on "lm9831", CLM9832 on "lm9832".
    template <typename T = chipdrv::CLM9831> T& Connect() {
        drv.reset();
        auto p = std::make_unique<T>(Ini("qddrv.ini").c_str());
        T& ref = *p;
        drv = std::move(p);
        EXPECT_EQ(ref.ConnectScanner(0), 1);
        return ref;
    }

    // The set-up a scan start makes before its calibration: the scan
    // computed for calibration, a buffer reset, the stored ADC values in
    // registers 0x38-0x3D.
    static bool Prepare(chipdrv::CLM9831& d, const chipdrv::ScanRequest& q) {
        // A carriage still returning from the last scan arrives first (a
        // buffer reset would stop it where it is).
        if (!d.IsScannerReady(-1) || !d.CalcScanInfo(q, nullptr, 1) || !d.ResetFifo(1))
            return false;
        static const char* const kKeys[6] = {"ROffset", "GOffset", "BOffset",
                                             "RGain",   "GGain",   "BGain"};
        for (int i = 0; i < 6; ++i)
            d.GetRegisterShadow()[chipdrv::reg::kAdcOffsetRed + i] = static_cast<uint8_t>(
                chipdrv::ReadSettingInt(calibtest::kCalib, kKeys[i], 0, d.IniFile()));
        return true;
    }

    // `lines` lines of the white strip at home, the carriage moving, as a
    // scan start would scan a document: identity gamma map, the driver's
    // white and dark tables in the chip's memories and both switched on
    // (`memories` false leaves both off: the uncalibrated chip).
    static std::vector<uint8_t> StripScan(chipdrv::CLM9831& d, uint32_t lines, bool memories,
                                          bool lamp = true) {
        namespace reg = chipdrv::reg;
        uint8_t* r = d.GetRegisterShadow();
        EXPECT_EQ(d.MotorMoveHome(0, 1), 1);
        EXPECT_EQ(d.IsScannerReady(-1), 1);
        r[reg::kMotorControl] |= reg::kMotorEnable;
        const bool large = (*d.GetScannerInfo()).wRamSize == reg::kLargeRamKb;
        r[reg::kMemoryConfig] =
            memories
                ? (large ? reg::kMemoryConfigUserScanLargeRam : reg::kMemoryConfigUserScanSmallRam)
                : (large ? reg::kMemoryConfigScanLargeRam : reg::kMemoryConfigScanSmallRam);
        reg::Put16(r, reg::kStartOfScan, 0);
        d.SetLamp(lamp ? 1 : 0, 0);
        std::vector<uint8_t> out(size_t(lines) * d.CurrentPlan().nScanBPL);
        const auto pixels = static_cast<uint16_t>(2 * d.CurrentPlan().nScanPPL);
        bool ok = d.ResetFifo(1) &&
                  SC_BulkOut(reg::kImageFirst, &r[reg::kImageFirst], reg::kScanImageCount, 1) &&
                  d.WriteRegister(reg::kCommand, reg::kCmdStop) &&
                  d.LoadGammaMap(0, 0, 1, 0, 0, 0, 1.0);
        for (int c = 0; ok && c < 3; ++c)
            ok = d.WriteChipMemory(reg::kBankWhite, c, d.WhiteTable(c), pixels) &&
                 d.WriteChipMemory(reg::kBankDark, c, d.DarkTable(c), pixels);
        EXPECT_TRUE(ok);
        EXPECT_EQ(d.StartScan(1), 1);
        EXPECT_EQ(d.WaitForData(), 1);
        uint32_t bytes = static_cast<uint32_t>(out.size());
        EXPECT_EQ(d.ReadData(out.data(), &bytes, nullptr), 1);
        EXPECT_EQ(d.StopScan(), 1);
        return out;
    }

    // Column means of a scan in 8-bit levels (8-bit samples as they are,
    // 14-bit ones divided by 64): three colours of pixel-interleaved or
    // line-rate colour lines, or the one colour of a gray line (the others
    // then stay empty).
    static calibtest::ColumnMeans Columns(const chipdrv::CLM9831& d,
                                          const std::vector<uint8_t>& data, bool wide) {
        calibtest::ColumnMeans cm;
        const uint32_t bpl = d.CurrentPlan().nScanBPL;
        const uint32_t lines = static_cast<uint32_t>(data.size() / bpl);
        const uint32_t size = wide ? 2 : 1;
        const bool gray = d.CurrentPlan().LastParam.nSampleType == chipdrv::kSampleGray;
        const bool runs = !gray && d.CurrentPlan().nSampleLayout == 1;
        for (int c = 0; c < (gray ? 1 : 3); ++c) {
            cm.mean[c].assign(d.CurrentPlan().nScanPPL, 0.0);
            for (uint32_t x = 0; x < d.CurrentPlan().nScanPPL; ++x) {
                const uint32_t at = gray   ? x * size
                                    : runs ? uint32_t(c) * (bpl / 3) + x * size
                                           : (3 * x + uint32_t(c)) * size;
                double sum = 0;
                for (uint32_t k = 0; k < lines; ++k) {
                    const uint8_t* p = data.data() + size_t(k) * bpl + at;
                    sum += wide ? ((p[0] << 8 | p[1]) >> 2) / 64.0 : p[0];
                }
                cm.mean[c][x] = sum / lines;
            }
        }
        return cm;
    }

    sim::Simulator* m_sim = nullptr;
    std::unique_ptr<chipdrv::CLM9831> drv;
};

// The calibration steps on the fake chip, whose image data the test
// writes: a colour scan of the shipped LM9831 model computed for
// calibration.
class CalibFakeTest : public ScanComputeTest {
protected:
    chipdrv::CLM9831& Calibratable(const std::map<std::string, std::string>& settings = {},
                                   int16_t type = chipdrv::kImageColor, int16_t dpi = 300) {
        std::filesystem::copy_file(std::string(SCANKIT_BUILD_LIB_DIR) + "/M40C.ini",
                                   Ini("M40C.ini"),
                                   std::filesystem::copy_options::overwrite_existing);
        // The worked-out black levels take the driver's default margin
        // (1.5 steps); the shipped model's own is smaller.
        std::map<std::string, std::string> values = {{"Pixel_BlackCalibration_Offset", "15"}};
        for (const auto& [key, value] : settings)
            values[key] = value;
        calibtest::EditIni(Ini("M40C.ini"), calibtest::kCalib, values);
        auto& d = Ready("M40C.ini");
        EXPECT_EQ(d.CalcScanInfo(Request(type, dpi, {0.0f, 0.0f, 8.5f, 1.0f}), nullptr, 1), 1);
        chip.regs[chipdrv::reg::kDataReady] = 1;
        chip.ClearRecords();
        m_area.assign(size_t(64) * d.CurrentPlan().nScanBPL, 0xEE);
        return d;
    }
    // Every sample of every line is `value(pixel, channel, line)`
    // (pixel-interleaved 8-bit colour lines of the driver's size).
    template <typename F> void Image(const chipdrv::CLM9831& d, F value) {
        const uint32_t bpl = d.CurrentPlan().nScanBPL;
        chip.image = [bpl, value](uint8_t* p, uint32_t n, uint64_t offset, int) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t at = offset + i;
                const uint32_t w = static_cast<uint32_t>(at % bpl);
                p[i] = static_cast<uint8_t>(value(w / 3, int(w % 3), uint32_t(at / bpl)));
            }
        };
    }
    void Flat(const chipdrv::CLM9831& d, uint8_t v) {
        Image(d, [v](uint32_t, int, uint32_t) { return v; });
    }
    int Scans() const {
        const auto w = chip.WritesTo(chipdrv::reg::kCommand);
        return static_cast<int>(std::count(w.begin(), w.end(), chipdrv::reg::kCmdScan));
    }
    // Calibration results are written to the overlay INI in the state
    // directory; the model INI beside the libraries stays as shipped.
    std::string IniText() const { return ReadText(State("M40C.ini")); }

    std::vector<uint8_t> m_area;
};

} // namespace chiptest
