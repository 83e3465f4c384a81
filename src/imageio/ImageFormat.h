// The file formats the writers produce, and how a front end names them.
#pragma once

#include <string>
#include <string_view>

namespace imageio {

enum class ImageFormat { Pnm, Png, Tiff, Bmp, Pdf, Jpeg };

// "pnm", "png", "tiff" (or "tif"), "bmp", "pdf", "jpeg" (or "jpg"), in any
// letter case.
bool FormatFromName(std::string_view name, ImageFormat& format);
// From the extension of a file name (the names above, and ".pbm", ".pgm",
// ".ppm" for PNM). False without a known extension.
bool FormatFromPath(std::string_view path, ImageFormat& format);
const char* FormatName(ImageFormat format);
// The usual extension, with its dot.
const char* FormatExtension(ImageFormat format);
// BMP rows are stored bottom line first and TIFF keeps its directory at
// the end: both need to seek in their output, so neither can go to a pipe.
// PNM, PNG, JPEG and PDF are written front to back and stream anywhere.
bool NeedsSeekableOutput(ImageFormat format);

// How hard the lossless formats (PNG, TIFF, PDF) compress: Fast for the
// least time, Small for the smallest file, Default a file about as small
// as Small's at a fraction of its time.
enum class Compression { Fast, Default, Small };
// "fast", "default", "small", in any letter case.
bool CompressionFromName(std::string_view name, Compression& compression);
const char* CompressionName(Compression compression);

} // namespace imageio
