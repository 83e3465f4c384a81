// The options of the commands that scan (scan, preview, calibrate,
// measure), as typed, and the settings they stand for once checked.
// Checking happens in two steps: everything that needs no scanner before
// the scanner is touched, then what depends on it (the resolution range,
// the bed size, the 14-bit path) once its capabilities are known.
#pragma once

#include "imageio/ImageFormat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace scankit_tool {

// The texts as given on the command line; empty = not given.
struct ScanArgs {
    std::string mode;
    std::string resolution;
    std::string left, top, width, height; // mm
    std::string format;
    std::vector<std::string> outputs;
    bool progress = false;
    const CLI::Option* batch = nullptr; // given when its count is nonzero
    std::string batchPattern;
    std::string batchCount;
    std::string batchStart, batchIncrement;
    bool dontScan = false;
    bool test = false;
    std::string depth;
    std::string brightness, contrast, highlight, gamma, shadow;
    std::string filter;
    std::string halftone;
    std::string threshold;
    std::string channel;
    std::string source;
    std::string calibration;
    std::string jpegQuality;
    std::string compression;
    bool invert = false;
    bool removeDarkEdge = false;
    bool noPixelCalibration = false;
    bool rgbCorrection = false;
    bool noRgbCorrection = false;
    // calibrate --colour --reference FILE
    bool colour = false;
    std::string reference;
};

// Which option groups a command offers.
enum ScanArgGroups : unsigned {
    kArgArea = 1,   // -l -t -x -y, --source
    kArgImage = 2,  // --mode --resolution --depth --channel --threshold
    kArgTone = 4,   // tone, filter, halftone, invert, dark edge, corrections
    kArgOutput = 8, // -o --format -p --quality --compression
    kArgBatch = 16, // --batch --batch-count --batch-start --batch-increment, -n, -T
    kArgCalibration = 32,
};

void AddScanArgs(CLI::App& command, ScanArgs& args, unsigned groups);

// The names of one of the driver's name lists as the options take them
// ("Edge Enhance" -> "edge-enhance"), joined by separator.
std::string NameChoices(int32_t (*enumerate)(char*), const char* separator);
std::string NameChoices(int16_t (*enumerate)(char*), const char* separator);
// --source's names, by paper source number.
std::vector<std::string> SourceNames();

// Settings checked without a scanner.
struct ScanSettings {
    int imageType = 0; // 0 colour, 1 gray, 2 line art, 3 halftone
    std::optional<int> resolution;
    std::optional<double> leftMm, topMm, widthMm, heightMm;
    std::optional<imageio::ImageFormat> format;
    std::string output; // "-" standard output; empty: none given
    bool progress = false;
    bool batch = false;
    std::string batchPattern;
    std::optional<int> batchCount;
    int batchStart = 1;          // the number in the first page's name
    bool batchNumbering = false; // --batch-start or --batch-increment given
    int batchIncrement = 1;      // added for every further page
    bool dontScan = false;       // -n: check and connect, scan nothing
    bool test = false;           // -T: scan and check what arrives, write nothing
    int depth = 8;
    bool toneAdjust = false;
    // Per tone channel: 0 all/true gray, 1 red, 2 green, 3 blue.
    std::array<int16_t, 4> brightness{}, contrast{}, highlight{}, gamma{}, shadow{};
    int filter = 0;
    int halftone = 0;
    int threshold = 128;
    int channel = 0;
    int source = 0;
    int calibrationMode = 0;
    int jpegQuality = 0;
    imageio::Compression compression = imageio::Compression::Default;
    bool invert = false;
    bool removeDarkEdge = false;
    bool pixelCalibration = true;
    // Absent: the model's correction where its settings switch it on.
    std::optional<bool> rgbCorrection;
};

// Throws a usage Failure with the first problem. command names the
// command in messages ("scan").
ScanSettings CheckScanArgs(const ScanArgs& args, const std::string& command);

// The file format of one output: --format, else the file's extension;
// both must agree. Throws a usage Failure.
imageio::ImageFormat OutputFormat(const ScanSettings& s, const std::string& path);

} // namespace scankit_tool
