// list, info and -A: what a user asks first, as text and as JSON.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "Json.h"
#include "NumberArg.h"
#include "Quoted.h"
#include "ScanArgs.h"
#include "imageio/ImageFormat.h"
#include "platform/Number.h"
#include "platform/StillImage.h"
#include "scankit/names.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace scankit_tool {

namespace {

// One decimal is kept, so a width of 8.5 inches gives "215.9".
std::string Mm(double inches) {
    return platform::FormatFixed(inches * 25.4, 1);
}

// mm to a tenth, as a number.
double MmValue(double inches) {
    // An inch is 254 tenths of a millimetre, so rounding happens on whole tenths before the
    // division: 11.69 inches is 2969.26 tenths, rounded to 2969, which gives 296.9.
    return std::round(inches * 254.0) / 10.0;
}

// The device list often repeats the vendor at the start of the model
// ("Orvane" "Orvane Velmora M50C"): say it once.
std::string DisplayName(const DeviceInfo& d) {
    // rfind with position 0 can match only at the start, so this is a prefix test. An empty vendor
    // also returns the bare model, which avoids a leading space.
    if (d.vendor.empty() || d.model.rfind(d.vendor, 0) == 0)
        return d.model;
    return d.vendor + " " + d.model;
}

// Goes by the port's prefix alone; the name and vendor play no part.
bool Simulated(const DeviceInfo& d) {
    return d.port.rfind("sim:", 0) == 0;
}

const char* kNoScanners = "no scanners were found; add --simulate for a simulated one, or "
                          "connect a scanner and check its udev rule";

// One scanner of the list as -f's FORMAT says (the codes scanimage users
// know, and %p for the port). The format is never handed to printf.
std::string Formatted(const std::string& format, const DeviceInfo& d, size_t index) {
    // Built by hand in one pass: ordinary characters are copied, and each % consumes the character
    // after it as its code.
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // The ++i steps over the code character so that the loop doesn't copy it as text as well.
        // A % that ends the format leaves code at '\0', which no case matches, so it reaches the
        // default branch.
        const char code = i + 1 < format.size() ? format[++i] : '\0';
        switch (code) {
        case 'd':
            out += d.name;
            break;
        case 'v':
            out += d.vendor;
            break;
        case 'm':
            out += d.model;
            break;
        case 't':
            out += "flatbed scanner";
            break;
        case 'i':
            out += std::to_string(index);
            break;
        case 'p':
            out += d.port;
            break;
        case 'n':
            out += '\n';
            break;
        case '%':
            out += '%';
            break;
        default:
            // Unknown codes are refused rather than copied through. The zero code of a trailing %
            // gets its own wording, as there is no character to quote.
            throw UsageError("-f takes %d, %v, %m, %t, %i, %p, %n and %% in its format, not " +
                             Quoted(code ? std::string("%") + code : "a % at its end"));
        }
    }
    return out;
}

// What the connected scanner offers, read once for the text, the JSON and
// the option list.
struct ScannerFacts {
    std::string modelKey;
    int modelId = 0;
    std::string modelName;
    std::string chip;
    int opticalDpi = 0;
    int minDpi = 0, maxDpi = 0;
    int defaultDpi = 0;
    // While this is false, the model name and chip stay empty and the three resolution limits stay
    // 0, so readers test it before showing them.
    bool haveCaps = false;
    // Guards the bed size and also goes with defaultDpi, which comes from the same default
    // request.
    bool haveBed = false;
    double bedWidth = 0, bedHeight = 0; // inches
    bool sixteenBit = false;
    std::string settingsFile;
    bool lampWarm = false;
};

// Reads the state of the connected driver, so the callers keep a ScannerConnection alive around
// it. Calls that give nothing leave the defaults of ScannerFacts in place instead of failing.
ScannerFacts ReadFacts() {
    ScannerFacts f;
    const char* key = SH_GetInitKey();
    const char* settings = SH_GetInitFname();
    // A std::string must not be built from a null pointer, so a missing key or file name becomes
    // an empty string, which the text output shows as "?".
    f.modelKey = key ? key : "";
    f.settingsFile = settings ? settings : "";
    f.modelId = SH_GetModelID();
    if (const uint8_t* caps = SH_GetCaps()) {
        // The capabilities arrive as plain bytes; copying them into a local struct avoids reading
        // them through a pointer of another type or alignment.
        SH_ScannerCaps c;
        std::memcpy(&c, caps, sizeof c);
        // strnlen stops at the end of the array, so a name that fills its field without a
        // terminating zero is still read within bounds.
        f.modelName.assign(c.szModelName, strnlen(c.szModelName, sizeof c.szModelName));
        f.chip.assign(c.szChipName, strnlen(c.szChipName, sizeof c.szChipName));
        f.opticalDpi = c.wXRes[0];
        f.minDpi = c.wScanDPIMin;
        f.maxDpi = c.wScanDPIMax;
        f.haveCaps = true;
    }
    int16_t reserved = 0;
    SH_ScanRequest bed{};
    if (SH_GetDefaultScanParam(&reserved, &bed)) {
        f.haveBed = true;
        // The default request spans the whole bed in inches, so its edges' differences are the
        // bed's width and height.
        f.bedWidth = bed.right - bed.left;
        f.bedHeight = bed.bottom - bed.top;
        f.defaultDpi = bed.resolution;
    }
    // Only the LM9832 delivers its 14-bit samples.
    f.sixteenBit = f.chip.find("9832") != std::string::npos;
    f.lampWarm = SH_IsScannerHot() != 0;
    return f;
}

// Shared by the JSON of info and the --mode line of the option list; the text output of info
// spells the same names out itself.
const std::vector<std::string> kModes = {"Color", "Gray", "Lineart", "Halftone"};

} // namespace

// The exit status is the same with and without JSON: an empty list ends in a device Failure either
// way.
int RunList(const ListOptions& o) {
    const std::vector<DeviceInfo> devices = ListDevices();
    if (o.json) {
        JsonWriter j;
        j.BeginObject();
        j.BeginArray("scanners");
        for (const DeviceInfo& d : devices) {
            j.BeginObject();
            j.String("name", d.name);
            j.String("vendor", d.vendor);
            j.String("model", d.model);
            j.String("port", d.port);
            j.Bool("simulated", Simulated(d));
            j.EndObject();
        }
        j.EndArray();
        j.EndObject();
        // Printed before the check for an empty list, so a script still receives a valid document
        // with an empty "scanners" array along with the failing exit status.
        std::fputs(j.Text().c_str(), stdout);
    }
    if (devices.empty()) {
        // A simulated scanner that was asked for but cannot run is the cause.
        const std::string problem = platform::StiSimulatorProblem();
        throw DeviceError(problem.empty() ? std::string(kNoScanners) : problem);
    }
    if (o.json)
        return kExitOk;
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceInfo& d = devices[i];
        // No line end is added after a formatted entry; the format has to ask for one with %n. The
        // index given to %i counts from 0.
        if (o.formatted)
            std::fputs(Formatted(o.format, d, i).c_str(), stdout);
        else
            std::printf("%-8s %s (port %s)\n", d.name.c_str(), DisplayName(d).c_str(),
                        d.port.c_str());
    }
    return kExitOk;
}

// A dry run on an empty device: the text is dropped and only the UsageError for a bad code
// matters, so a format can be checked without listing any scanner.
void CheckListFormat(const std::string& format) {
    Formatted(format, DeviceInfo{}, 0);
}

int RunInfo(bool json) {
    // Choosing comes first, so having no scanner at all is reported before a connection is tried.
    // The connection object then has to outlive ReadFacts; it is released when the function
    // returns or throws.
    const DeviceInfo device = ChosenDevice();
    ScannerConnection scanner;
    const ScannerFacts f = ReadFacts();
    if (json) {
        JsonWriter j;
        j.BeginObject();
        j.String("name", device.name);
        j.String("vendor", device.vendor);
        j.String("model", device.model);
        j.String("port", device.port);
        j.Bool("simulated", Simulated(device));
        j.String("model_key", f.modelKey);
        j.Integer("model_id", f.modelId);
        j.String("model_name", f.modelName);
        j.String("chip", f.chip);
        // Unknown values are written as null rather than left out, so the document has the same
        // keys for every scanner and a 0 is not mistaken for a measurement.
        if (f.haveCaps) {
            j.Integer("optical_dpi", f.opticalDpi);
            j.Integer("resolution_min", f.minDpi);
            j.Integer("resolution_max", f.maxDpi);
        } else {
            j.Null("optical_dpi");
            j.Null("resolution_min");
            j.Null("resolution_max");
        }
        if (f.haveBed) {
            j.Number("bed_width_mm", MmValue(f.bedWidth));
            j.Number("bed_height_mm", MmValue(f.bedHeight));
        } else {
            j.Null("bed_width_mm");
            j.Null("bed_height_mm");
        }
        j.StringArray("modes", kModes);
        // An array even when there is one depth, so readers handle [8] and [8, 16] alike.
        j.IntegerArray("depths",
                       f.sixteenBit ? std::vector<int64_t>{8, 16} : std::vector<int64_t>{8});
        j.StringArray("sources", SourceNames());
        j.String("settings_file", f.settingsFile);
        j.Bool("lamp_warm", f.lampWarm);
        j.EndObject();
        std::fputs(j.Text().c_str(), stdout);
        return kExitOk;
    }
    std::printf("scanner:     %s (model id %d)\n", f.modelKey.empty() ? "?" : f.modelKey.c_str(),
                f.modelId);
    // Unlike the JSON, the text drops the lines whose values are unknown.
    if (f.haveCaps) {
        std::printf("model:       %s\n", f.modelName.c_str());
        std::printf("chip:        %s\n", f.chip.c_str());
        std::printf("optical:     %d dpi\n", f.opticalDpi);
        std::printf("resolutions: %d to %d dpi\n", f.minDpi, f.maxDpi);
    }
    if (f.haveBed)
        std::printf("bed:         %s x %s mm\n", Mm(f.bedWidth).c_str(), Mm(f.bedHeight).c_str());
    std::printf("modes:       Color, Gray, Lineart, Halftone\n");
    std::printf("settings:    %s\n", f.settingsFile.empty() ? "?" : f.settingsFile.c_str());
    std::printf("lamp:        %s\n", f.lampWarm ? "warm" : "cold");
    return kExitOk;
}

// The ranges and some defaults come from the connected scanner, so this needs a connection just as
// info does; the remaining values are fixed texts or name tables.
int RunAllOptions() {
    const DeviceInfo device = ChosenDevice();
    ScannerConnection scanner;
    const ScannerFacts f = ReadFacts();
    std::printf("Options of \"scankit scan\" on %s (%s):\n", device.name.c_str(),
                DisplayName(device).c_str());
    // One row: the option padded to 24 columns, its accepted values, then its default in brackets.
    auto line = [](const char* option, const std::string& values, const std::string& def) {
        std::printf("    %-24s %s [%s]\n", option, values.c_str(), def.c_str());
    };
    // The separator goes before each name except the first, giving "Color|Gray|Lineart|Halftone".
    // The sources, formats and compressions below are joined the same way.
    std::string modes;
    for (const std::string& m : kModes)
        modes += (modes.empty() ? "" : "|") + m;
    line("--mode", modes, "Color");
    // The default is the resolution of the driver's default request; when that is 0, the optical
    // resolution stands in.
    line("--resolution", std::to_string(f.minDpi) + ".." + std::to_string(f.maxDpi) + " dpi",
         std::to_string(f.defaultDpi ? f.defaultDpi : f.opticalDpi));
    line("--depth", f.sixteenBit ? "8|16" : "8", "8");
    std::string sources;
    for (const std::string& s : SourceNames())
        sources += (sources.empty() ? "" : "|") + s;
    line("--source", sources, "flatbed");
    // The bed size serves twice: as the upper limit of all four area options and as the default of
    // -x and -y, so the default area is the full bed.
    const std::string w = Mm(f.bedWidth), h = Mm(f.bedHeight);
    line("-l", "0.." + w + " mm", "0");
    line("-t", "0.." + h + " mm", "0");
    line("-x", "0.." + w + " mm", w);
    line("-y", "0.." + h + " mm", h);
    line("--channel", NameChoices(Enum_ImgChannel, "|"), "true");
    line("--threshold", "0..255", "128");
    for (const char* tone : {"--brightness", "--contrast", "--highlight", "--gamma", "--shadow"})
        line(tone, "-100..100 (or R,G,B)", "0");
    line("--filter", NameChoices(Enum_Filter, "|"), "none");
    line("--halftone", NameChoices(Enum_HTPattern, "|"), "checkerboard");
    for (const char* flag :
         {"--invert", "--remove-dark-edge", "--no-pixel-calibration", "--no-rgb-correction"})
        line(flag, "(a flag)", "off");
    line("--rgb-correction", "(a flag)", "on");
    line("--calibration", "always|when-cold", "always");
    std::string formats;
    // Inside this loop f is the image format and hides the scanner facts of the same name.
    for (auto f :
         {imageio::ImageFormat::Pnm, imageio::ImageFormat::Png, imageio::ImageFormat::Tiff,
          imageio::ImageFormat::Bmp, imageio::ImageFormat::Pdf, imageio::ImageFormat::Jpeg})
        formats += (formats.empty() ? "" : "|") + std::string(imageio::FormatName(f));
    line("--format", formats, "from the file name");
    std::string compressions;
    for (auto c :
         {imageio::Compression::Fast, imageio::Compression::Default, imageio::Compression::Small})
        compressions +=
            (compressions.empty() ? "" : "|") + std::string(imageio::CompressionName(c));
    line("--compression", compressions, "default");
    line("--quality", "1..100", "90");
    return kExitOk;
}

} // namespace scankit_tool
