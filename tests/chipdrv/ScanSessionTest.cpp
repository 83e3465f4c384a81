// Reference sessions: for each shipped model, mode, depth and a few
// resolutions, a whole scan on the exact simulator, with the register
// image (0x08-0x5E of the shadow) at three checkpoints (after the
// calibration inside the scan start, after the scan start, after the scan
// end) compared with the reference files in tests/chipdrv/sessions/. A
// mismatch names the registers that differ.
//
// After an intended change of the register programming, regenerate the
// references with scripts/update-session-references.sh (it runs this
// test with SCANKIT_UPDATE_REFERENCES=1) and review the diff.
#include "chipdrv/CalibSupport.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace reg = chipdrv::reg;

namespace chiptest {
namespace {

using Image = std::array<uint8_t, reg::kShadowSize>;

// The name of every register of the image (two-byte values name their
// high and low byte).
std::string RegisterName(uint8_t r) {
    // Built on the first call and kept. A two-byte value has its high byte at the lower address,
    // so StepSize 0x0341 reads 0x03 at 0x46 and 0x41 at 0x47. Addresses without an entry, such as
    // 0x3E, 0x3F and 0x5C to 0x5E, are reported by number alone.
    static const std::map<uint8_t, const char*> kNames = {
        {0x08, "MclkDivider"},
        {0x09, "DataMode"},
        {0x0A, "LineTiming"},
        {0x0B, "SensorConfig"},
        {0x0C, "SensorPolarity"},
        {0x0D, "SensorEnable"},
        {0x0E, "TrPulse"},
        {0x0F, "OpticalBlackClampStart"},
        {0x10, "OpticalBlackClampEnd"},
        {0x11, "ResetPulseStart"},
        {0x12, "ResetPulseEnd"},
        {0x13, "Cp1PulseStart"},
        {0x14, "Cp1PulseEnd"},
        {0x15, "Cp2PulseStart"},
        {0x16, "Cp2PulseEnd"},
        {0x17, "ReferenceSample"},
        {0x18, "SignalSample"},
        {0x19, "Ita"},
        {0x1A, "TrStepperCorrection.high"},
        {0x1B, "TrStepperCorrection.low"},
        {0x1C, "OpticalBlackStart"},
        {0x1D, "OpticalBlackEnd"},
        {0x1E, "XStart.high"},
        {0x1F, "XStart.low"},
        {0x20, "TotalPixels.high"},
        {0x21, "TotalPixels.low"},
        {0x22, "Dps.high"},
        {0x23, "Dps.low"},
        {0x24, "Dpe.high"},
        {0x25, "Dpe.low"},
        {0x26, "ColorMode"},
        {0x27, "LineRateDrop"},
        {0x28, "Reserved28"},
        {0x29, "Illumination"},
        {0x2A, "GreenPwm.high"},
        {0x2B, "GreenPwm.low"},
        {0x2C, "Lamp1On.high"},
        {0x2D, "Lamp1On.low"},
        {0x2E, "Lamp1Off.high"},
        {0x2F, "Lamp1Off.low"},
        {0x30, "GreenLampOn.high"},
        {0x31, "GreenLampOn.low"},
        {0x32, "GreenLampOff.high"},
        {0x33, "GreenLampOff.low"},
        {0x34, "Lamp2On.high"},
        {0x35, "Lamp2On.low"},
        {0x36, "Lamp2Off.high"},
        {0x37, "Lamp2Off.low"},
        {0x38, "AdcOffsetRed"},
        {0x39, "AdcOffsetGreen"},
        {0x3A, "AdcOffsetBlue"},
        {0x3B, "AdcGainRed"},
        {0x3C, "AdcGainGreen"},
        {0x3D, "AdcGainBlue"},
        {0x40, "Fixed40"},
        {0x41, "Fixed41"},
        {0x42, "MemoryConfig"},
        {0x43, "Fixed43"},
        {0x44, "Fixed44"},
        {0x45, "MotorControl"},
        {0x46, "StepSize.high"},
        {0x47, "StepSize.low"},
        {0x48, "FastFeedStepSize.high"},
        {0x49, "FastFeedStepSize.low"},
        {0x4A, "StartOfScan.high"},
        {0x4B, "StartOfScan.low"},
        {0x4C, "StepsAfterPaperSensor.high"},
        {0x4D, "StepsAfterPaperSensor.low"},
        {0x4E, "PauseLimit"},
        {0x4F, "Fixed4F"},
        {0x50, "ReverseSteps"},
        {0x51, "Acceleration"},
        {0x52, "DpdMiddle"},
        {0x53, "DpdLow"},
        {0x54, "ExtraLines"},
        {0x55, "KickStart"},
        {0x56, "StepperPwmFrequency"},
        {0x57, "StepperPwmDuty"},
        {0x58, "PaperSensor"},
        {0x59, "MiscIo1"},
        {0x5A, "MiscIo2"},
        {0x5B, "MiscIo3"},
    };
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", r);
    const auto it = kNames.find(r);
    // A known register gives "StepSize.high (0x46)", one outside the table just "0x3E", so a
    // difference in an unnamed register still shows up in the report.
    return it == kNames.end() ? std::string(hex) : std::string(it->second) + " (" + hex + ")";
}

// Inclusive, hence the <= in the loops over the image: 0x08 to 0x5E is 87 registers.
constexpr uint8_t kLast = reg::kImageFirst + reg::kScanImageCount - 1;

// Records the shadow right after the calibration of the scan start.
template <class Base> class Recording : public Base {
public:
    using Base::Base;
    // ScanInit reaches this override during the scan start, which is the one moment when the
    // calibrated register values can be seen before the rest of the start changes the shadow. The
    // copy is taken whatever the calibration returned, and the result is passed on unchanged.
    int32_t RunCalibration(int32_t a) override {
        const int32_t r = Base::RunCalibration(a);
        std::copy(std::begin(this->CurrentPlan().RegShadow),
                  std::end(this->CurrentPlan().RegShadow), afterCalibration.begin());
        return r;
    }
    // Zeroed, so that a scan start that never calibrates yields an image of zeros instead of stray
    // memory.
    Image afterCalibration{};
};

// One scan of the matrix. The scenario and the chip flag have to agree, since the first sets up
// the simulator and the second picks the driver class.
struct SessionCase {
    const char* scenario;
    bool lm9832;
    // Also the index into kTypes in CaseName, which does no range check: 0 to 2 only.
    int16_t type;
    int32_t depth;
    int16_t dpi;
};

// Names both the reference file and the test: {"ideal", false, 0, 0, 75} gives
// "M40C-colour-depth0-75". The scenario is left out, so two cases that differ only there would
// share one reference. Changing the format means renaming the stored files.
std::string CaseName(const SessionCase& c) {
    static const char* kTypes[] = {"colour", "gray", "lineart"};
    return std::string(c.lm9832 ? "M50C" : "M40C") + "-" + kTypes[c.type] + "-depth" +
           std::to_string(c.depth) + "-" + std::to_string(c.dpi);
}

using Checkpoints = std::map<std::string, Image>;

// Writes the checkpoints in the order of the scan, not in the map's alphabetical order, with one
// register per line so that a diff of a reference shows single registers. All three checkpoints
// must be present, because at() throws for a missing one.
std::string Format(const Checkpoints& cps) {
    std::ostringstream o;
    o << "# checkpoint register value (registers 0x08-0x5E of the shadow)\n";
    for (const char* name : {"after-calibration", "after-scaninit", "after-scanend"}) {
        const Image& img = cps.at(name);
        for (int r = reg::kImageFirst; r <= kLast; ++r) {
            char line[64];
            std::snprintf(line, sizeof line, "%s 0x%02X 0x%02X\n", name, r, img[size_t(r)]);
            o << line;
        }
    }
    return o.str();
}

// "0xNN" as a number.
bool Hex(const std::string& text, unsigned& value) {
    // The length test comes first so that the two index accesses stay inside the text.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    const char* end = text.data() + text.size();
    // from_chars takes no "0x" prefix in base 16, so parsing starts behind it. Requiring the end
    // pointer to match refuses trailing characters: "0x46" is 70, "0x4G" is refused.
    const auto res = std::from_chars(text.data() + 2, end, value, 16);
    return res.ec == std::errc() && res.ptr == end;
}

// Parses a reference file; lines that do not read as a checkpoint entry
// are skipped.
Checkpoints Parse(const std::string& text) {
    Checkpoints cps;
    std::istringstream in(text);
    std::string name, r, v;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream l(line);
        if (!(l >> name >> r >> v))
            continue;
        unsigned reg = 0, val = 0;
        // The bounds protect the array index and the narrowing to a byte. The local reg does not
        // hide the namespace in reg::kShadowSize, because a name before :: is looked up among
        // namespaces and types only. A new checkpoint starts zeroed, so a register without a line
        // counts as 0x00, and of two lines for one register the later wins.
        if (Hex(r, reg) && Hex(v, val) && reg < reg::kShadowSize && val <= 0xFF)
            cps[name][reg] = static_cast<uint8_t>(val);
    }
    return cps;
}

std::string ReferencePath(const SessionCase& c) {
    return std::string(SCANKIT_TEST_DATA_DIR) + "/chipdrv/sessions/" + CaseName(c) + ".txt";
}

class ScanSessionTest : public CalibSimTest, public ::testing::WithParamInterface<SessionCase> {
protected:
    // Runs one complete scan with driver class T, wrapped in Recording, and returns the three
    // register images. The checks here are EXPECT because ASSERT needs a function returning void;
    // after a failure the session therefore runs on and still returns its images.
    template <class T> Checkpoints Session(const SessionCase& c) {
        auto& d = Connect<Recording<T>>();
        // Set ahead of ScanInit, so that the scan is planned with this depth.
        d.SetImageOutDepth(c.depth);
        const chipdrv::ScanRequest q =
            Request(c.type, c.dpi, {1.0f, 1.0f, 2.0f, 1.5f}, chipdrv::kChannelGreen);
        imgtk::CDib dib;
        int32_t order = 0;
        Checkpoints cps;
        EXPECT_EQ(d.ScanInit(q, &dib, &order, 1), 1);
        // The image was stored by the RunCalibration override while ScanInit ran; by now the
        // shadow already holds the state after the whole start.
        cps["after-calibration"] = d.afterCalibration;
        std::copy(std::begin(d.CurrentPlan().RegShadow), std::end(d.CurrentPlan().RegShadow),
                  cps["after-scaninit"].begin());
        // Room for the 64 lines asked for per Scan call, with 4 spare bytes a line and 64 more at
        // the end.
        std::vector<uint8_t> buf(size_t(64) * (d.PaddedBPL() + 4) + 64);
        uint32_t lines = 0;
        // Scan returns the number of lines delivered; zero or a negative value ends the loop. An
        // error in mid-scan thus shows as a line count below nDesiredLines.
        for (int32_t n; (n = d.Scan(buf.data(), 64)) > 0;)
            lines += uint32_t(n);
        EXPECT_EQ(lines, d.CurrentPlan().nDesiredLines);
        EXPECT_EQ(d.ScanEnd(), 1);
        std::copy(std::begin(d.CurrentPlan().RegShadow), std::end(d.CurrentPlan().RegShadow),
                  cps["after-scanend"].begin());
        return cps;
    }
};

TEST_P(ScanSessionTest, RegisterImagesMatchTheReference) {
    const SessionCase& c = GetParam();
    // The scenario has to be in place before Session connects the driver to the simulator.
    Use(c.scenario);
    const Checkpoints got = c.lm9832 ? Session<chipdrv::CLM9832>(c) : Session<chipdrv::CLM9831>(c);
    ASSERT_EQ(got.size(), 3u);
    const std::string path = ReferencePath(c);
    // Only the presence of the variable counts, so even a value of 0 rewrites the references. The
    // skip then keeps a run that compared nothing from being reported as passed.
    if (std::getenv("SCANKIT_UPDATE_REFERENCES")) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteText(path, Format(got));
        GTEST_SKIP() << "reference written: " << path;
    }
    const std::string text = ReadText(path);
    // An empty reference would parse to no checkpoints at all; stopping here names the script
    // instead.
    ASSERT_FALSE(text.empty()) << "no reference " << path
                               << " (scripts/update-session-references.sh writes it)";
    const Checkpoints want = Parse(text);
    for (const auto& [name, image] : got) {
        const auto it = want.find(name);
        ASSERT_NE(it, want.end()) << "checkpoint " << name << " missing from " << path;
        // Differences are gathered per checkpoint and reported together, so one run shows every
        // register that moved, for example "StepSize.high (0x46): 0x03, reference 0x02".
        std::string diff;
        for (int r = reg::kImageFirst; r <= kLast; ++r) {
            if (image[size_t(r)] != it->second[size_t(r)]) {
                char line[96];
                std::snprintf(line, sizeof line, "  %s: 0x%02X, reference 0x%02X\n",
                              RegisterName(static_cast<uint8_t>(r)).c_str(), image[size_t(r)],
                              it->second[size_t(r)]);
                diff += line;
            }
        }
        EXPECT_TRUE(diff.empty()) << name << " differs from " << path << ":\n" << diff;
    }
}

// Gives 23 sessions: 9 for the M40C (three types at three resolutions) and 14 for the M50C (colour
// and gray at three depths and two resolutions, plus lineart at two resolutions).
std::vector<SessionCase> Sessions() {
    std::vector<SessionCase> v;
    for (int16_t type : {0, 1, 2})
        for (int16_t dpi : {75, 300, 600})
            v.push_back({"ideal", false, type, 0, dpi});
    for (int16_t type : {0, 1, 2})
        for (int32_t depth : {0, 1, 2}) {
            // Lineart runs at depth 0 only; the other depths apply to colour and gray.
            if (type == 2 && depth != 0)
                continue;
            for (int16_t dpi : {150, 600})
                v.push_back({"ideal-lm9832", true, type, depth, dpi});
        }
    return v;
}

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the bytes of the struct.
void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << CaseName(c);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ScanSessionTest, ::testing::ValuesIn(Sessions()),
                         [](const ::testing::TestParamInfo<SessionCase>& i) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "M40C-colour-depth0-75" becomes "M40C_colour_depth0_75".
                             // The names must stay unique within the suite.
                             std::string n = CaseName(i.param);
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

// The comparison itself: a changed register is reported by name.
TEST(ScanSessionFormat, MismatchNamesTheRegister) {
    // Format needs all three checkpoints, so each is filled even though a single register is of
    // interest. The round trip then shows that a value returns to its own checkpoint and does not
    // leak into another.
    Checkpoints cps;
    for (const char* n : {"after-calibration", "after-scaninit", "after-scanend"})
        cps[n].fill(0);
    cps["after-scaninit"][0x46] = 0x03;
    const Checkpoints back = Parse(Format(cps));
    EXPECT_EQ(back.at("after-scaninit")[0x46], 0x03);
    EXPECT_EQ(back.at("after-scanend")[0x46], 0x00);
    EXPECT_EQ(RegisterName(0x46), "StepSize.high (0x46)");
    EXPECT_EQ(RegisterName(0x3E), "0x3E");
}

} // namespace
} // namespace chiptest
