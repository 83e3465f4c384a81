// What an eSCL client asks for in its ScanSettings document, read by
// namespace URI and local name (clients name the prefixes as they like),
// and the scan request it makes against the scanner's capabilities.
#pragma once

#include "imageio/ImageFormat.h"
#include "request/Capabilities.h"
#include "request/ScanRequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace escl {

// A larger settings document is refused before it is parsed.
constexpr size_t kMaxSettingsBytes = 64 * 1024;

// The region in 1/300 inch from the platen's top left corner.
struct Region {
    long xOffset = 0, yOffset = 0;
    std::optional<long> width, height; // absent: to the platen's edge
};

struct ScanSettings {
    std::string intent;      // Document, TextAndGraphic, Photo, Preview, ... or empty
    std::string colorMode;   // RGB24, Grayscale8, BlackAndWhite1, RGB48, Grayscale16 or empty
    std::string inputSource; // Platen or empty
    std::string format;      // DocumentFormatExt, else DocumentFormat; empty: none named
    std::optional<long> xResolution, yResolution;
    std::optional<Region> region;
};

// False with one sentence for a document that is not well-formed, is not
// a ScanSettings document, or holds a number that is not a whole number in
// range. Entities are never expanded (only the five predefined ones and
// character references are read).
bool ParseScanSettings(std::string_view xml, ScanSettings& out, std::string& error);

// What a job scans and sends.
struct JobPlan {
    request::Request request;
    imageio::ImageFormat format = imageio::ImageFormat::Jpeg;
    std::string mime;
    // Line art asked for as JPEG (which holds no 1-bit image) is sent as
    // 8-bit gray of only black and white.
    bool bilevelAsGray = false;
};

// The settings as a request for this scanner, or false with the sentence
// of the first setting it cannot do (the answer is 409).
bool PlanJob(const ScanSettings& settings, const request::Capabilities& caps, JobPlan& out,
             std::string& error);

// The request layer's names for the eSCL settings, lengths in 1/300 inch.
const request::Rules& EsclRules();

// The colour modes the scanner offers, in the order of the capabilities.
std::vector<std::string> ColorModes(const request::Capabilities& caps);
// The resolutions it offers (the discrete list of the capabilities).
std::vector<int> Resolutions(const request::Capabilities& caps);
// The platen in 1/300 inch (whole units inside the bed).
long PlatenWidth(const request::Capabilities& caps);
long PlatenHeight(const request::Capabilities& caps);

} // namespace escl
