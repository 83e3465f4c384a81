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
// file, and Simulator::LastError() then names the line). A file starts
// from "lm9831" unless its first key is
//   base=lm9831|lm9832|ideal|ideal-lm9832
// which names the built-in it starts from. Numbers are read with a decimal
// point whatever the process locale.
//
// Identity, document and timing:
//   chip=lm9831|lm9832|3|4     model_id=0..7    vendor=...  description=...
//   document=chart|<path of a 24-, 8- or 1-bit BMP>
//   document_encoding=srgb|linear  [srgb in "lm9831"/"lm9832", linear in
//                      "ideal"] what the document's values mean. A printed
//                      page or photo file is sRGB-encoded: its value v
//                      reflects sRGB-decoded(v / 255) of the light, and that
//                      linear reflectance is what the sensor sees. The
//                      calibration strips, the lid and the frame are given
//                      as linear reflectances either way. "linear" takes
//                      the document's values as reflectances themselves
//                      (the exact model's arithmetic). GroundTruth and
//                      OpticalTruth average light and give it in the
//                      document's encoding (a uniform area of the document
//                      keeps its value; the strips and lid are encoded).
//   doc_offset_x=<in>  doc_offset_y=<in>   where the document's top-left
//                      corner lies on the glass
//   doc_skew=<degrees> the document turned clockwise about that corner
//                      (bitmap documents only)
//   lid=white|black    what the glass shows where no document lies
//   edge_shadow=<0..1> darkening just outside the document's edges (the
//                      lid does not press the paper edge flat)
//   edge_shadow_width=<in>  its 1/e width (default 0.02)
//   seed=<n>   warmup_ms=<n>   line_separation=<n>   home_sensor=1|2
//   steps_per_inch=100..2400  [600] the motor's steps per inch of carriage
//                      travel (models are built with 300, 600 or 1200); a
//                      model's Motor_Steps_Per_Inch and its settings in
//                      steps (Y_Start_of_scan, the calibration positions)
//                      must say the same
//   crystal=<Hz>
//   noise=<counts>     the exact model's fixed noise table (14-bit counts
//                      at unit gain; repeats every 4,096 samples)
// Realism effects (all 0 in "ideal"; the value in brackets is the default
// of "lm9831"/"lm9832"; with every one of them 0, document_encoding=linear
// and noise=6 a scan is byte-identical to "ideal"):
//   read_noise=<counts>    [8]  sigma of the signal-independent noise,
//                          14-bit counts at unit gain
//   shot_noise=<counts>    [30] sigma of the signal-dependent noise at a
//                          perfect white (it grows with the square root of
//                          the signal); noise is drawn per (seed, scan
//                          number since reset, line, sample)
//   prnu=<fraction>        [0.05] extra pixel sensitivity spread (uniform
//                          +-; the exact model already has +-3 %)
//   dark_spread=<counts>   [20] extra pixel dark-level spread (uniform +-)
//   hot_pixels=<n> [3]  dead_pixels=<n> [2]   seeded pixels whose dark
//                          level is 2,000..4,000 counts higher, or whose
//                          sensitivity is 3 %
//   hot_column=<pixel>  dead_column=<pixel>   one more at a given sensor
//                          pixel (a streak down the image); -1 = none
//   lamp_falloff=<fraction> [0.10] extra light loss at the line's ends
//                          (grows with the fourth power toward them)
//   dust=<n> [6]           dark specks on the white calibration strip
//   scratch=0|1 [1]        a thin dark scratch across the white strip
//   mtf=<0..1>             [0.35] lens MTF at the sensor's Nyquist
//                          frequency: a Gaussian point-spread function of
//                          sigma = sqrt(-2 ln mtf) / pi pixels (1 = sharp)
//   flare=<fraction>       [0.02] share of the light spread over a wide
//                          Gaussian of sigma flare_radius
//   flare_radius=<in>      [0.25]
//   crosstalk=<9 numbers>  [0.92,0.06,0.02, 0.05,0.90,0.05, 0.02,0.07,0.91]
//                          what the red, green and blue rows see of the
//                          red, green and blue light (rows of the matrix;
//                          each row is scaled to sum 1); or one number a:
//                          1-2a on the diagonal, a elsewhere
//   exposure=0|1           [1] signal proportional to the integration
//                          time (the line period; 1 at 4 ms)
//   subline_timing=0|1     [1] colour rows integrate exactly the part of the
//                          travel their sampling time covers (fractions of
//                          the 1/1200-inch bed grid)
//   resume_error=<lines>   [0.15] sigma of the carriage's landing error when
//                          it resumes after a pause, in scan lines
//   backlash=<lines>       [0.10] fixed part of that error
//   red_row_offset= green_row_offset= blue_row_offset=<lines>  [0] a colour
//                          row misplaced along the travel, optical lines
//   usb_rate=<bytes/ms>    [1000] image data the USB link carries per
//                          virtual millisecond (0 = unlimited)
// Document feeder:
//   feeder_sheets=<n>  [0] sheets in the feeder's tray at power-on. The
//                      tray's paper sensor is wired to the sensor input of
//                      register 0x02 that the home switch does not use
//                      (input 2 with home_sensor=1, reported in bit 1 while
//                      0x58 bit 4 is clear; input 1 and bit 0, 0x58 bit 1,
//                      with home_sensor=2): it reads 1 while a sheet lies
//                      in the tray. The feeder's pick line is misc I/O
//                      register 0x5B bit 2: each change of it from 0 to 1
//                      pulls the top sheet into the scan path (an empty
//                      tray picks nothing).
// Front panel:
//   buttons=<ms>:<code>[/<hold ms>],...   register 0x02 reads <code> (a
//                          byte, 0x.. allowed) from <ms> of simulator time
//                          after power-on (reset) for <hold ms> (600)
// Faults:
//   fail_after_bytes=<n>  short_transfer=0|1  read_returns_zero=0|1
//   no_data_ever=0|1  stalled_read=0|1  never_home=0|1  disappeared=0|1
//   wrong_chip_type=<n>  lamp_never_warm=0|1  memory_write_fails=0|1
//   truncate_after_lines=<n>
// A relative document path is taken relative to the settings file.
#pragma once

#include "sim/Simulator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

    // Realism (see the key list above); Realism{} is the exact model.
    struct Realism {
        double readNoise = 0, shotNoise = 0;
        double prnu = 0, darkSpread = 0;
        int hotPixels = 0, deadPixels = 0;
        int hotColumn = -1, deadColumn = -1;
        double lampFalloff = 0;
        int dust = 0;
        bool scratch = false;
        double mtf = 1.0;
        double flare = 0, flareRadius = 0.25;
        double crosstalk[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        bool exposure = false;
        bool sublineTiming = false;
        double resumeError = 0, backlash = 0;
        double rowOffset[3] = {0, 0, 0};
        double usbRate = 0; // bytes per ms, 0 = unlimited
        bool blackLid = false;
        double edgeShadow = 0, edgeShadowWidth = 0.02;
        bool srgbDocument = false; // document_encoding=srgb
        // True when any image effect is on (the exact path is used otherwise).
        bool ImageEffects() const;
    } realism;
    double docSkewDegrees = 0;

    // Timed front-panel presses.
    struct ButtonPress {
        double atMs = 0, holdMs = 600;
        uint8_t code = 0;
    };
    std::vector<ButtonPress> buttons;

    // Sheets in the document feeder's tray at power-on.
    int feederSheets = 0;

    Faults faults;

    // A built-in name or the path of a settings file; nullopt when it
    // cannot be loaded.
    // On failure `error` (when given) says why, naming the file's line.
    static std::optional<Scenario> Load(const std::string& nameOrPath,
                                        std::string* error = nullptr);
    static std::optional<Scenario> BuiltIn(const std::string& name);
    // Parses settings-file text; `baseDir` resolves a relative document.
    static std::optional<Scenario> Parse(const std::string& text, const std::string& baseDir,
                                         std::string* error = nullptr);
};

} // namespace sim
