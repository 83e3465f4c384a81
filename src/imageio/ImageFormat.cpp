/*
 * Maps format and compression names to enum values and back to fixed strings. Name lookups
 * lower-case their input before comparing it, and the path lookup cuts out the extension and hands
 * it to the same name lookup, so both accept the same spellings. No state is kept, and a failed
 * lookup leaves the caller's variable as it was.
 */
#include "imageio/ImageFormat.h"

#include <algorithm>
#include <cctype>

namespace imageio {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F
    // may be negative, hence the unsigned char parameter.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

bool FormatFromName(std::string_view name, ImageFormat& format) {
    const std::string n = Lower(name);
    if (n == "pnm" || n == "pbm" || n == "pgm" || n == "ppm")
        format = ImageFormat::Pnm;
    else if (n == "png")
        format = ImageFormat::Png;
    else if (n == "tiff" || n == "tif")
        format = ImageFormat::Tiff;
    else if (n == "bmp")
        format = ImageFormat::Bmp;
    else if (n == "pdf")
        format = ImageFormat::Pdf;
    else if (n == "jpeg" || n == "jpg")
        format = ImageFormat::Jpeg;
    else
        return false;
    return true;
}

bool FormatFromPath(std::string_view path, ImageFormat& format) {
    // Dots in directory names must not count: "out.png/scan" leaves "scan", which has no
    // extension.
    const size_t slash = path.find_last_of('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    // A leading dot marks a hidden file, so ".png" is refused, while "scan.page.TIF" gives "TIF"
    // and so Tiff. A trailing dot leaves an empty name, which FormatFromName refuses.
    if (dot == std::string_view::npos || dot == 0)
        return false;
    return FormatFromName(base.substr(dot + 1), format);
}

const char* FormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Pnm:
        return "pnm";
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Tiff:
        return "tiff";
    case ImageFormat::Bmp:
        return "bmp";
    case ImageFormat::Pdf:
        return "pdf";
    case ImageFormat::Jpeg:
        return "jpeg";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

const char* FormatExtension(ImageFormat format) {
    switch (format) {
    case ImageFormat::Pnm:
        return ".pnm";
    case ImageFormat::Png:
        return ".png";
    case ImageFormat::Tiff:
        return ".tif";
    case ImageFormat::Bmp:
        return ".bmp";
    case ImageFormat::Pdf:
        return ".pdf";
    case ImageFormat::Jpeg:
        return ".jpg";
    }
    return "";
}

bool NeedsSeekableOutput(ImageFormat format) {
    return format == ImageFormat::Bmp || format == ImageFormat::Tiff;
}

bool CompressionFromName(std::string_view name, Compression& compression) {
    const std::string n = Lower(name);
    if (n == "fast")
        compression = Compression::Fast;
    else if (n == "default")
        compression = Compression::Default;
    else if (n == "small")
        compression = Compression::Small;
    else
        return false;
    return true;
}

const char* CompressionName(Compression compression) {
    switch (compression) {
    case Compression::Fast:
        return "fast";
    case Compression::Default:
        return "default";
    case Compression::Small:
        return "small";
    }
    return "?";
}

} // namespace imageio
