/*
 * Turns the typed options of the scanning commands into checked settings, before any scanner is
 * involved. AddScanArgs binds the options of the requested groups to the fields of a ScanArgs,
 * mostly as plain text, so that ranges and wording are judged here and not by the parser. After
 * the parse, CheckScanArgs reads those texts into a ScanSettings and throws a usage error at the
 * first problem; an empty text leaves the setting's default. OutputFormat then settles the file
 * format for one path from those settings. The lists of filter, halftone and channel names come
 * from the driver's enumerators, both in the help and in the error messages.
 */
#include "ScanArgs.h"

#include "Failure.h"
#include "NumberArg.h"
#include "Quoted.h"
#include "scankit/names.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace scankit_tool {

namespace {

// Tone settings take -100 to 100 (contrast 100 is a hard threshold).
constexpr int kToneLimit = 100;
// A coarse bound on typed lengths, applied in both signs: -5 gets through the number parser so
// that Mm can refuse it with a sentence about the bed's edge or the area's size.
constexpr double kMaxMm = 10000.0;

std::string Lower(std::string s) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "edge-enhance", "Edge_Enhance" and "edge enhance" all name "Edge Enhance".
std::string Spaced(std::string s) {
    std::replace(s.begin(), s.end(), '-', ' ');
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// Does no search itself: the caller has already looked the text up and passes the result as id. A
// negative id means that nothing matched and becomes a usage error quoting the text as typed; any
// other id is returned unchanged.
int FindName(const std::string& option, const std::string& text, int id,
             const std::string& choices) {
    if (id < 0)
        throw UsageError(option + " takes one of " + choices + ", not " + Quoted(text));
    return id;
}

// "N" sets every tone channel; "R,G,B" sets red, green and blue and leaves
// true gray neutral.
bool ParseTone(const std::string& option, const std::string& text, std::array<int16_t, 4>& out) {
    // Not given: out keeps its neutral zeros and the result is false. A typed "0" returns true
    // although it changes no value, so the result tells whether the option was given, not whether
    // it has an effect.
    if (text.empty())
        return false;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // At the last part comma is npos, and the huge count that results makes substr take the
        // rest of the text. "10,-5,0" gives three parts; "10,20," also gives three, the last one
        // empty and left to ParseIntArg.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (parts.size() != 1 && parts.size() != 3)
        throw UsageError(option +
                         " takes one number for every channel or three (red,green,blue) "
                         "from -100 to 100, not " +
                         Quoted(text));
    // The numbers are collected here first, so out is untouched when a later part is refused. The
    // limit of 100 either way fits int16_t, so the cast loses nothing.
    std::array<int16_t, 4> v{};
    for (size_t i = 0; i < parts.size(); ++i)
        v[i] = static_cast<int16_t>(ParseIntArg(option, parts[i], -kToneLimit, kToneLimit));
    // "20" becomes {20, 20, 20, 20}; "10,0,-10" becomes {0, 10, 0, -10}, because index 0 is the
    // true gray channel and red, green and blue follow it.
    if (parts.size() == 1)
        out = {v[0], v[0], v[0], v[0]};
    else
        out = {0, v[0], v[1], v[2]};
    return true;
}

// Edges (-l, -t) start at the bed's edge; sizes (-x, -y) must be more
// than nothing.
double Mm(const std::string& option, const std::string& text, bool size) {
    // The parser checks the number and the coarse bound; the two tests below add the rule for the
    // kind of length. Their messages tell only -x and -l from the rest, so size must be true for
    // -x and -y and false for -l and -t.
    const double v = ParseRealArg(option, text, -kMaxMm, kMaxMm, "mm");
    if (size && v <= 0)
        throw UsageError(option + " is the " + (option == "-x" ? "width" : "height") +
                         " of the area and must be more than 0 mm, not " + Quoted(text));
    if (!size && v < 0)
        throw UsageError(option + " is measured from the bed's " +
                         (option == "-l" ? "left" : "top") + " edge and cannot be negative, not " +
                         Quoted(text));
    return v;
}

// The position in this list is the paper source number stored in ScanSettings::source, so the
// order must not change: ScanPage and ScanBatch take source 1 as the document feeder.
// CheckScanArgs walks the list with a fixed count of 5, which has to follow any change in its
// length.
const char* const kSourceNames[] = {"flatbed", "adf", "slidekit", "transparency-a5",
                                    "transparency-a4"};

// The names of a list as a user types them: "Edge Enhance" -> "edge-enhance".
std::string Choices(int32_t (*enumerate)(char*)) {
    return NameChoices(enumerate, ", ");
}
// The driver's enumerators return either int32_t or int16_t, and a function pointer does not
// convert from one to the other, hence a second overload.
std::string Choices(int16_t (*enumerate)(char*)) {
    return NameChoices(enumerate, ", ");
}

// The enumerator fills buf with names packed one after the other, each ended by a zero byte, and
// returns how many there are. Being a template, this one body serves both return types.
template <class Enum> std::string JoinNames(Enum enumerate, const char* separator) {
    char buf[NAMES_MAX_LIST] = {};
    const int n = enumerate(buf);
    std::string out;
    const char* p = buf;
    // Stops at the reported count or at an empty name, whichever comes first; the buffer starts
    // zeroed, so a list shorter than its count ends there.
    for (int i = 0; i < n && *p; ++i) {
        std::string name = Lower(p);
        std::replace(name.begin(), name.end(), ' ', '-');
        out += (out.empty() ? "" : separator) + name;
        // Steps over the name and its zero byte to the start of the next one.
        p += std::strlen(p) + 1;
    }
    return out;
}

} // namespace

std::string NameChoices(int32_t (*enumerate)(char*), const char* separator) {
    return JoinNames(enumerate, separator);
}
std::string NameChoices(int16_t (*enumerate)(char*), const char* separator) {
    return JoinNames(enumerate, separator);
}

std::vector<std::string> SourceNames() {
    return {std::begin(kSourceNames), std::end(kSourceNames)};
}

// The parser writes into a during the parse, so a must stay at the same address until then. Groups
// are bits: kArgArea | kArgOutput is 9 and offers just those two sets. Fields of groups left out
// keep their defaults, which CheckScanArgs reads as not given.
void AddScanArgs(CLI::App& cmd, ScanArgs& a, unsigned groups) {
    if (groups & kArgImage) {
        cmd.add_option("--mode", a.mode, "Color (the default), Gray, Lineart or Halftone")
            ->type_name("MODE");
        cmd.add_option("--resolution", a.resolution,
                       "dots per inch in both directions (default: the scanner's optical "
                       "resolution; \"scankit info\" shows the range)")
            ->type_name("DPI");
        cmd.add_option("--depth", a.depth,
                       "bits per sample, 8 (the default) or 16; 16 keeps the LM9832's 14-bit "
                       "samples and needs PNG, TIFF or PNM output")
            ->type_name("8|16");
        cmd.add_option("--channel", a.channel,
                       "the channel a gray, line-art or halftone image is made from: " +
                           Choices(Enum_ImgChannel) + " (true gray, the default)")
            ->type_name("CHANNEL");
        cmd.add_option("--threshold", a.threshold,
                       "black/white threshold of line art, 0 to 255 (default 128)")
            ->type_name("0-255");
    }
    if (groups & kArgArea) {
        cmd.add_option("-l", a.left, "left edge of the area, mm from the bed's left (default 0)")
            ->type_name("MM");
        cmd.add_option("-t", a.top, "top edge of the area, mm from the bed's top (default 0)")
            ->type_name("MM");
        cmd.add_option("-x", a.width, "width of the area in mm (default: to the bed's right edge)")
            ->type_name("MM");
        cmd.add_option("-y", a.height, "height of the area in mm (default: to the bed's bottom)")
            ->type_name("MM");
        cmd.add_option("--source", a.source,
                       "what is scanned: flatbed (the default), adf, slidekit, transparency-a5 "
                       "or transparency-a4")
            ->type_name("SOURCE");
    }
    if (groups & kArgTone) {
        const char* tone = "-100 to 100; one value for every channel or red,green,blue";
        cmd.add_option("--brightness", a.brightness, tone)->type_name("N|R,G,B");
        cmd.add_option("--contrast", a.contrast, tone)->type_name("N|R,G,B");
        cmd.add_option("--highlight", a.highlight, tone)->type_name("N|R,G,B");
        cmd.add_option("--gamma", a.gamma, std::string(tone) + " (positive brightens mid-tones)")
            ->type_name("N|R,G,B");
        cmd.add_option("--shadow", a.shadow, tone)->type_name("N|R,G,B");
        cmd.add_option("--filter", a.filter, "spatial filter: " + Choices(Enum_Filter))
            ->type_name("FILTER");
        cmd.add_option("--halftone", a.halftone,
                       "pattern of Halftone mode: " + Choices(Enum_HTPattern))
            ->type_name("PATTERN");
        cmd.add_flag("--invert", a.invert, "invert the image (a negative)");
        cmd.add_flag("--remove-dark-edge", a.removeDarkEdge,
                     "fill the dark margins around the document with white");
        cmd.add_flag("--no-pixel-calibration", a.noPixelCalibration,
                     "skip the software black-level correction of every pixel");
        cmd.add_flag("--rgb-correction", a.rgbCorrection,
                     "apply the model's colour correction (the default where the model's "
                     "settings switch it on; calibrate --colour makes one)");
        cmd.add_flag("--no-rgb-correction", a.noRgbCorrection,
                     "skip the model's colour correction: the colours as the sensor sees them");
    }
    if (groups & kArgCalibration)
        cmd.add_option("--calibration", a.calibration,
                       "always (the default): calibrate before every scan; when-cold: only when "
                       "the lamp has cooled down")
            ->type_name("WHEN");
    if (groups & kArgOutput) {
        // Bound to a vector, so repeated -o options are collected rather than lost, and
        // CheckScanArgs can say how many were given.
        cmd.add_option("-o,--output,--output-file", a.outputs,
                       "the image file; \"-\" for standard output (PNM, PNG, JPEG or PDF)")
            ->type_name("FILE");
        cmd.add_option("--format", a.format,
                       "pnm, png, tiff, bmp, pdf or jpeg (default: from the file name's extension; "
                       "pnm on standard output)")
            ->type_name("FORMAT");
        cmd.add_option("--quality,--jpeg-quality", a.jpegQuality,
                       "JPEG quality (1-100; default 90 for JPEG files); for PDF, embed colour "
                       "and gray pages as JPEG of this quality instead of losslessly")
            ->type_name("1-100");
        cmd.add_option("--compression", a.compression,
                       "PNG, TIFF and PDF: fast, default or small (the smallest file, slowest)")
            ->type_name("CHOICE");
        cmd.add_flag("-p,--progress", a.progress,
                     "show progress on standard error: a bar on a terminal, "
                     "\"Progress: N%\" lines otherwise");
    }
    if (groups & kArgBatch) {
        // The pattern may be left out, so an empty batchPattern cannot tell a bare --batch from
        // none at all. The option itself is kept to ask for its count; it belongs to cmd's parser,
        // which must still exist when CheckScanArgs runs.
        a.batch =
            cmd.add_option("--batch", a.batchPattern,
                           "scan several pages into files named by PATTERN, which holds the page "
                           "number as %d (default \"scan-%d\" with the format's extension); a "
                           "PDF name without %d makes one document, a page per scan")
                ->expected(0, 1)
                ->type_name("[=PATTERN]");
        cmd.add_option("--batch-count", a.batchCount,
                       "pages of a batch (default: until the document feeder is empty; one "
                       "page from the flatbed)")
            ->type_name("N");
        cmd.add_option("--batch-start", a.batchStart,
                       "the page number in the first file's name (default 1)")
            ->type_name("N");
        cmd.add_option("--batch-increment", a.batchIncrement,
                       "added to the page number for every further file (default 1)")
            ->type_name("N");
        cmd.add_flag("-n,--dont-scan", a.dontScan,
                     "check the settings on the scanner and stop: nothing is scanned or written");
        cmd.add_flag("-T,--test", a.test,
                     "scan and check that the whole image arrives, but write no file");
    }
}

// The order of the checks matters: the mode comes first because the depth and halftone checks read
// imageType, the 16-bit check waits for the tone, filter and correction settings, and the batch
// flag is set before the options that depend on it.
ScanSettings CheckScanArgs(const ScanArgs& a, const std::string& command) {
    ScanSettings s;
    if (!a.mode.empty()) {
        const std::string m = Lower(Spaced(a.mode));
        // Both spellings of colour are mapped to 0 here; other names go to the driver's lookup in
        // lower case with spaces, so "Line_Art" is looked up as "line art".
        const int id = (m == "color" || m == "colour") ? 0 : Find_ScanModeID(m.c_str());
        s.imageType = FindName("--mode", a.mode, id, "Color, Gray, Lineart or Halftone");
    }
    // The connected scanner's range is not known yet, so this only keeps the number positive and
    // within a signed 16-bit integer. Without the option the optional stays empty, and the request
    // carries no resolution.
    if (!a.resolution.empty())
        s.resolution = ParseIntArg("--resolution", a.resolution, 1, 32767, "dpi");
    if (!a.left.empty())
        s.leftMm = Mm("-l", a.left, false);
    if (!a.top.empty())
        s.topMm = Mm("-t", a.top, false);
    if (!a.width.empty())
        s.widthMm = Mm("-x", a.width, true);
    if (!a.height.empty())
        s.heightMm = Mm("-y", a.height, true);
    if (!a.depth.empty()) {
        s.depth = ParseIntArg("--depth", a.depth, 8, 16);
        // The range check above lets 9 to 15 through; 12, for example, is refused here.
        if (s.depth != 8 && s.depth != 16)
            throw UsageError("--depth takes 8 or 16, not " + Quoted(a.depth));
        // Image types 2 and 3 are line art and halftone. Without --mode the type is 0, so 16 bits
        // alone means a colour scan.
        if (s.depth == 16 && s.imageType >= 2)
            throw UsageError("--depth 16 is for Color and Gray scans; line art and halftone "
                             "images have 1 bit per pixel");
    }
    if (!a.channel.empty()) {
        const std::string c = Lower(a.channel);
        // "gray" and "grey" are accepted as other words for the driver's "true" channel.
        s.channel = FindName("--channel", a.channel,
                             Find_ImgChannelID(c == "gray" || c == "grey" ? "true" : c.c_str()),
                             Choices(Enum_ImgChannel));
    }
    if (!a.threshold.empty())
        s.threshold = ParseIntArg("--threshold", a.threshold, 0, 255);
    if (!a.source.empty()) {
        const std::string src = Lower(Spaced(a.source));
        int id = -1;
        // Spaced is applied to both sides, so "transparency-a5", "Transparency_A5" and
        // "transparency a5" all match entry 3. Without a match id stays -1 and FindName refuses
        // the text.
        for (int i = 0; i < 5; ++i)
            if (src == Spaced(kSourceNames[i]))
                id = i;
        s.source = FindName("--source", a.source, id,
                            "flatbed, adf, slidekit, transparency-a5, transparency-a4");
    }
    // The |= operator does not short-circuit as || would, so all five options are parsed and
    // checked even after one has set the flag.
    s.toneAdjust |= ParseTone("--brightness", a.brightness, s.brightness);
    s.toneAdjust |= ParseTone("--contrast", a.contrast, s.contrast);
    s.toneAdjust |= ParseTone("--highlight", a.highlight, s.highlight);
    s.toneAdjust |= ParseTone("--gamma", a.gamma, s.gamma);
    s.toneAdjust |= ParseTone("--shadow", a.shadow, s.shadow);
    if (!a.filter.empty())
        s.filter = FindName("--filter", a.filter, Find_FilterID(Spaced(a.filter).c_str()),
                            Choices(Enum_Filter));
    if (!a.halftone.empty()) {
        s.halftone =
            FindName("--halftone", a.halftone, Find_HTPatternID(Spaced(a.halftone).c_str()),
                     Choices(Enum_HTPattern));
        // Colour is the default type, so --halftone without any --mode is refused too.
        if (s.imageType != 3)
            throw UsageError("--halftone sets the pattern of --mode Halftone; add --mode "
                             "Halftone or leave it out");
    }
    if (!a.calibration.empty()) {
        const std::string c = Lower(a.calibration);
        if (c == "always")
            s.calibrationMode = 0;
        else if (c == "when-cold")
            s.calibrationMode = 2;
        else
            throw UsageError("--calibration takes always or when-cold, not " +
                             Quoted(a.calibration));
    }
    s.invert = a.invert;
    s.removeDarkEdge = a.removeDarkEdge;
    s.pixelCalibration = !a.noPixelCalibration;
    if (a.rgbCorrection && a.noRgbCorrection)
        throw UsageError("--rgb-correction and --no-rgb-correction contradict each other; give "
                         "one of them");
    // Three states are kept: with neither flag the optional stays empty and the model's settings
    // decide. The 16-bit check below tests only the flag that switches the correction on, so
    // --no-rgb-correction goes together with --depth 16.
    if (a.rgbCorrection || a.noRgbCorrection)
        s.rgbCorrection = a.rgbCorrection;
    // 16-bit images are the hardware's calibrated 14-bit samples as they
    // are: the image processing works on 8-bit samples.
    if (s.depth == 16 && (s.toneAdjust || s.filter || s.invert || s.removeDarkEdge ||
                          a.rgbCorrection || a.noPixelCalibration))
        throw UsageError("--depth 16 keeps the scanner's samples as they are; tone settings, "
                         "--filter, --invert, --remove-dark-edge and the corrections need "
                         "--depth 8");
    s.progress = a.progress;

    if (!a.format.empty()) {
        imageio::ImageFormat f;
        if (!imageio::FormatFromName(a.format, f))
            throw UsageError("--format takes pnm, png, tiff, bmp, pdf or jpeg, not " +
                             Quoted(a.format));
        s.format = f;
    }
    if (!a.jpegQuality.empty()) {
        // The range starts at 1, which leaves the default 0 to mean that no quality was given.
        s.jpegQuality = ParseIntArg("--quality", a.jpegQuality, 1, 100);
    }
    // An empty text skips the lookup and keeps Compression::Default; otherwise the lookup stores
    // its result straight into the settings.
    if (!a.compression.empty() && !imageio::CompressionFromName(a.compression, s.compression))
        throw UsageError("--compression takes fast, default or small, not " +
                         Quoted(a.compression));
    if (a.outputs.size() > 1)
        throw UsageError("one page goes to one file, but -o was given " +
                         std::to_string(a.outputs.size()) +
                         " times; use --batch=PATTERN to scan several pages");
    // The pointer is null for a command that does not offer the batch group, so it is tested
    // before the count.
    s.batch = a.batch && a.batch->count() > 0;
    s.batchPattern = a.batchPattern;
    s.dontScan = a.dontScan;
    s.test = a.test;
    if (s.dontScan && s.test)
        throw UsageError("-n scans nothing and -T scans to check the scanner; give one of them");
    // The page numbers in the names stay within what a name shows sensibly
    // (and far from overflow after 100,000 pages).
    constexpr int kMaxPageNumber = 100000000;
    if (!a.batchCount.empty()) {
        s.batchCount = ParseIntArg("--batch-count", a.batchCount, 1, 100000);
        if (!s.batch)
            throw UsageError("--batch-count needs --batch: each page goes to its own file, "
                             "named by --batch=PATTERN");
    }
    if (!a.batchStart.empty()) {
        s.batchStart = ParseIntArg("--batch-start", a.batchStart, 0, kMaxPageNumber);
        // Records that numbering was asked for, which the value cannot show: --batch-start 1
        // equals the default.
        s.batchNumbering = true;
        if (!s.batch)
            throw UsageError("--batch-start numbers the files of --batch; add --batch=PATTERN");
    }
    if (!a.batchIncrement.empty()) {
        // A negative increment counts down. With --batch-start 3 and -2 the pages are numbered 3
        // and 1, and ScanBatch stops with a usage error before the third, which would be -1.
        s.batchIncrement =
            ParseIntArg("--batch-increment", a.batchIncrement, -kMaxPageNumber, kMaxPageNumber);
        s.batchNumbering = true;
        if (!s.batch)
            throw UsageError("--batch-increment numbers the files of --batch; add --batch=PATTERN");
        if (s.batchIncrement == 0)
            throw UsageError("--batch-increment 0 would give every page the same file name; "
                             "give another number");
    }
    if (s.batch && !a.outputs.empty())
        throw UsageError("--batch names its files by its pattern; give --batch=PATTERN "
                         "instead of -o");
    if (!a.outputs.empty())
        s.output = a.outputs.front();
    // A batch names its own files, calibrate needs none, and -n and -T write nothing; any other
    // use, a preview included, must name an output.
    if (!s.batch && s.output.empty() && command != "calibrate" && !s.dontScan && !s.test)
        throw UsageError(command + " needs an output file: add -o FILE (for example -o "
                                   "scan.png), or -o - for standard output");
    return s;
}

imageio::ImageFormat OutputFormat(const ScanSettings& s, const std::string& path) {
    imageio::ImageFormat byName;
    // "-" is standard output and has no extension to read. byName holds a value only when named is
    // true, so the code below must test named before using it.
    const bool named = path != "-" && imageio::FormatFromPath(path, byName);
    if (s.format) {
        // Only a recognised extension can contradict --format: "scan.png" with tiff is refused,
        // while a name without a known extension takes the format given.
        if (named && byName != *s.format)
            throw UsageError("the file name " + Quoted(path) + " says " +
                             imageio::FormatName(byName) + " but --format says " +
                             imageio::FormatName(*s.format) + "; make them agree");
        return *s.format;
    }
    if (path == "-")
        return imageio::ImageFormat::Pnm;
    if (!named)
        throw UsageError(
            "cannot tell the image format from " + Quoted(path) +
            "; end the name with .png, .tif, .pdf, .jpg, .pnm or .bmp, or add --format");
    return byName;
}

} // namespace scankit_tool
