// The one way from a user's scan settings to the pipeline's scan
// description, shared by every front end (the tool, the SANE backend, the
// network server): a Request in the layer's units is checked against the
// scanner's Capabilities in one place and comes back valid, adjusted
// (saying what was adjusted) or invalid (one sentence naming the option at
// fault, in the front end's own option names and length unit), with the
// SSScanStruct to scan.
#pragma once

#include "request/Capabilities.h"
#include "request/Units.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace request {

enum class Mode : int16_t {
    Color = SS_IMAGE_RGB,
    Gray = SS_IMAGE_GRAY,
    LineArt = SS_IMAGE_LINEART,
    Halftone = SS_IMAGE_HALFTONE,
};

// The five tone settings (-100..100), per tone channel: 0 all, 1 red,
// 2 green, 3 blue.
struct Tone {
    std::array<int16_t, 4> brightness{}, contrast{}, highlight{}, gamma{}, shadow{};
};

// Number of filters and the last halftone pattern id the pipeline knows.
constexpr int kFilterCount = 6;
constexpr int kLastHalftone = SS_USER_PATTERN_ID;
constexpr int kPaperSources = 5;
constexpr double kToneLimit = 100;

struct Request {
    Mode mode = Mode::Color;
    std::optional<int> resolution; // dpi; absent: the scanner's default
    int depth = 8;                 // bits per sample of colour and gray: 8 or 16
    bool preview = false;          // at the scanner's preview resolution
    // The area from the bed's top left corner, in inches; an absent width
    // or height reaches to the bed's edge.
    double left = 0, top = 0;
    std::optional<double> width, height;
    // Absent: the scan defaults'.
    std::optional<int> source;  // paper source 0..4
    std::optional<int> channel; // gray channel: 0 true gray, 1 red, 2 green, 3 blue
    int threshold = 128;        // line art: samples at or above it are white
    int calibrationMode = 0;    // 0 calibrate before the scan
    bool toneAdjust = false;    // apply `tone`
    Tone tone;
    int filter = 0;   // 0 none .. kFilterCount - 1
    int halftone = 0; // 0 .. kLastHalftone
    bool invert = false;
    bool removeDarkEdge = false;
    std::optional<bool> pixelCalibration;
    // Absent: the model's colour correction, where its settings switch one
    // on (a model without one is not changed by it): a characterised
    // scanner's colours are what a user scans for.
    std::optional<bool> rgbCorrection;
};

// The names a front end gives its options, for the sentences.
struct OptionNames {
    std::string mode = "mode";
    std::string resolution = "resolution";
    std::string depth = "depth";
    std::string left = "left";
    std::string top = "top";
    std::string width = "width";
    std::string height = "height";
    std::string threshold = "threshold";
    std::string brightness = "brightness", contrast = "contrast", highlight = "highlight",
                gamma = "gamma", shadow = "shadow";
    std::string filter = "filter";
    std::string halftone = "halftone";
    std::string source = "source";
    std::string channel = "channel";
};

// How a front end wants the checks made.
struct Rules {
    OptionNames names;
    LengthUnit unit = LengthUnit::Mm;
    // An area that reaches past the bed is cut at its edge (adjusted)
    // instead of refused.
    bool clipArea = false;
};

struct Outcome {
    enum class Kind { Valid, Adjusted, Invalid };
    Kind kind = Kind::Invalid;
    // Adjusted: what was changed, one phrase each ("the area was cut at the
    // bed's right edge").
    std::vector<std::string> adjustments;
    // Invalid: the sentence naming the option (lower case, no full stop).
    std::string error;
    // Valid or adjusted: the request as it will be scanned, and its scan
    // description.
    Request request;
    SSScanStruct scan{};

    bool Ok() const { return kind != Kind::Invalid; }
};

// An area's edges may end this far past the bed (rounding of mm and
// 1/300 inch) without counting as an adjustment.
constexpr double kEdgeSlackInches = 0.01;

Outcome Resolve(const Request& request, const Capabilities& caps, const Rules& rules = {});

} // namespace request
