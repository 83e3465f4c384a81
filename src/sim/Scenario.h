// A simulator scenario: which chip, which model, which sensor and bed, which
// document lies on the glass and which faults are switched on.
//
// Built-in scenarios:
//   "lm9831"  chip type 3, model id 6, vendor "National Semiconductor",
//             description "LM9831 USB Scanner"
//   "lm9832"  chip type 4, model id 7, vendor "Orvane", description
//             "Orvane Velmora M50C"
//   "ideal"   the LM9831 identity with every realism effect off: exact
//             arithmetic for tests of the chip's encoding and timing
//   "ideal-lm9832"  the same with the LM9832 identity
// All carry the built-in test chart and the sensor and bed below.
//
// Model settings that match the simulated hardware (what a model INI for
// these scenarios should say):
//   Crystal_Frequency=48000000   Optical_Resolution=600
//   Total_Pixels=5410            Image_Pixel_Width=5100
//   X_Start_of_scan=100          (sensor pixels 0-79 are masked optical
//                                 black; the glass starts at pixel 100)
//   Motor_Steps_Per_Inch=600     Y_Start_of_scan=420 (glass top edge)
//   Scanner_Length=11.7          Line_Separation=-8
//   RAM_Size=512                 Home_Sensor=1
//   WarmUpTime=-2                (the lamp is warm 2 s after switching on)
//   Line_Rate_1/3_Difference=Yes (line-rate colour samples red, green and
//                                 blue in successive thirds of a line)
// Bed, in inches from the home position of the leading CCD row (the row
// the carriage position refers to): white calibration strip -0.20..0.35
// (so Line/Pixel_WhiteCalibration_Pos 0 sees white at home), black strip
// 0.40..0.60 (Pixel_BlackCalibration_Pos 300 is inside it), glass from 0.70
// (= 420 steps) on. With Line_Separation -8 the blue row leads, green
// trails it by 8 and red by 16 optical lines.
//
// Settings-file form (one key=value a line, '#' or ';' starts a comment,
// keys case-insensitive; any malformed line or unknown key rejects the
// file). A file starts from "lm9831" unless its first key is
//   base=lm9831|lm9832|ideal|ideal-lm9832
// which names the built-in it starts from; then:
//   chip=lm9831|lm9832|3|4     model_id=0..7    vendor=...  description=...
//   document=chart|<path of a 24-bit BMP>   doc_offset_x=<in>  doc_offset_y=<in>
//   seed=<n>   noise=<counts, 14-bit>   warmup_ms=<n>   line_separation=<n>
//   home_sensor=1|2   crystal=<Hz>
//   fail_after_bytes=<n>  short_transfer=0|1  read_returns_zero=0|1
//   no_data_ever=0|1  stalled_read=0|1  never_home=0|1  disappeared=0|1
//   wrong_chip_type=<n>
// A relative document path is taken relative to the settings file.
#pragma once

#include "sim/Simulator.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct Scenario {
    std::string name;
    uint8_t chipType = 3;
    uint8_t modelId = 6;
    std::string vendor = "National Semiconductor";
    std::string description = "LM9831 USB Scanner";

    // Sensor and clocks.
    double crystalHz = 48000000.0;
    int opticalDpi = 600;
    int sensorPixels = 5410;
    int maskedPixels = 80;
    int glassStartPixel = 100;
    int glassPixels = 5100;
    int lineSeparation = -8; // optical lines between adjacent CCD rows
    double noise = 6.0;      // sensor noise, 14-bit counts at unit gain
    uint32_t seed = 1;

    // Motor and bed.
    int stepsPerInch = 600;
    int homeSensor = 1;     // input of 0x02 the home switch is wired to
    double glassTop = 0.70; // inches from home
    double glassLength = 11.7;
    double whiteStripTop = -0.20, whiteStripBottom = 0.35;
    double blackStripTop = 0.40, blackStripBottom = 0.60;
    double travelBack = -0.30;  // mechanical stop behind home
    double travelFront = 12.70; // mechanical stop at the far end

    // Lamp.
    uint32_t warmupMs = 2000;

    // Document.
    std::string document = "chart";
    double docOffsetX = 0.0, docOffsetY = 0.0;

    Faults faults;

    // A built-in name or the path of a settings file; nullopt when it
    // cannot be loaded.
    static std::optional<Scenario> Load(const std::string& nameOrPath);
    static std::optional<Scenario> BuiltIn(const std::string& name);
    // Parses settings-file text; `baseDir` resolves a relative document.
    static std::optional<Scenario> Parse(const std::string& text, const std::string& baseDir);
};

} // namespace sim
