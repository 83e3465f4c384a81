// The units of the request layer. Lengths are inches inside it (the unit
// of the hardware's scan request); each front end converts its own unit
// (mm, 1/300 inch) at its edge with these. Resolutions are dpi throughout;
// only a bitmap header holds pixels per metre (imgtk::CDib::DpiToPpm).
#pragma once

namespace request {

constexpr double kMmPerInch = 25.4;
constexpr double kThreeHundredthsPerInch = 300.0;

constexpr double InchesOfMm(double mm) {
    return mm / kMmPerInch;
}
constexpr double MmOfInches(double inches) {
    return inches * kMmPerInch;
}
constexpr double InchesOfThreeHundredths(double v) {
    return v / kThreeHundredthsPerInch;
}
constexpr double ThreeHundredthsOfInches(double inches) {
    return inches * kThreeHundredthsPerInch;
}

// How a front end shows lengths in its sentences.
enum class LengthUnit { Mm, ThreeHundredths };

} // namespace request
