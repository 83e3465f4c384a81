// The image writers: every format and pixel kind written block by block
// and read back by readers that are not ours (Pillow; poppler's pdfinfo,
// pdfimages and pdftoppm), compared pixel for pixel; resolution fields;
// failures reported as one sentence.
#include "imageio/ImageWriter.h"
#include "imageio/PdfDocument.h"
#include "support/Command.h"
#include "support/PillowImage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace imageio;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

struct Kind {
    const char* name;
    int channels;
    int bits;
};
constexpr Kind kBilevel{"1-bit", 1, 1};
constexpr Kind kGray8{"gray8", 1, 8};
constexpr Kind kRgb8{"rgb8", 3, 8};
constexpr Kind kGray16{"gray16", 1, 16};
constexpr Kind kRgb16{"rgb16", 3, 16};

// An odd size (a 1-bit line ends inside a byte) and a pattern that differs
// by row, column and channel, so a flipped, mirrored or channel-swapped
// page cannot pass.
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 23;

ImageLayout MakeSpec(const Kind& k, double xDpi = 300, double yDpi = 150) {
    ImageLayout s;
    s.width = kWidth;
    s.height = kHeight;
    s.channels = k.channels;
    s.bitsPerSample = k.bits;
    s.xDpi = xDpi;
    s.yDpi = yDpi;
    return s;
}

// Lines in the writers' layout, stride bytes apart (stride > row bytes, and
// the bytes past the row are junk a writer must not take).
std::vector<uint8_t> Pattern(const ImageLayout& s, size_t stride, bool smooth = false) {
    std::vector<uint8_t> img(stride * s.height, 0xA5);
    for (uint32_t y = 0; y < s.height; ++y) {
        uint8_t* row = img.data() + y * stride;
        if (s.bitsPerSample == 1) {
            std::memset(row, 0, s.RowBytes());
            for (uint32_t x = 0; x < s.width; ++x)
                if (smooth ? (x / 6 + y / 6) % 2 == 0 : (x * 3 + y * 5) % 7 < 3)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            continue;
        }
        for (uint32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < s.channels; ++c) {
                const size_t i = size_t(x) * s.channels + c;
                if (s.bitsPerSample == 8) {
                    row[i] = smooth ? uint8_t(x * 4 + y * 3 + c * 40)
                                    : uint8_t(x * 7 + y * 13 + c * 50 + (x * y) % 11);
                } else {
                    const uint16_t v = uint16_t(x * 1031 + y * 2053 + c * 4099 + (x * y) * 17);
                    std::memcpy(row + 2 * i, &v, 2);
                }
            }
    }
    return img;
}

// Packed, without the stride's junk.
std::vector<uint8_t> Rows(const ImageLayout& s, const std::vector<uint8_t>& img, size_t stride) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < s.height; ++y)
        out.insert(out.end(), img.begin() + y * stride, img.begin() + y * stride + s.RowBytes());
    return out;
}

// Writes the page in blocks of 1, 2, 3, ... lines.
std::string Write(ImageFormat f, const ImageLayout& s, const std::vector<uint8_t>& img,
                  size_t stride, const std::string& path, const WriterOptions& opt = {}) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return "cannot create " + path;
    std::string error;
    auto w = ImageWriter::Create(f, out, s, opt, error);
    if (!w) {
        std::fclose(out);
        return error;
    }
    uint32_t y = 0;
    for (uint32_t n = 1; y < s.height; ++n) {
        const uint32_t count = std::min(n, s.height - y);
        if (!w->WriteRows(img.data() + y * stride, count, stride))
            break;
        y += count;
    }
    const bool ok = w->Finish();
    std::fclose(out);
    return ok ? "" : w->Error();
}

using Read = testsupport::PillowImage;
using testsupport::ReadWithPillow;

// 1-bit lines end inside a byte; the bits past the width mean nothing.
void MaskPadBits(const ImageLayout& s, std::vector<uint8_t>& rows) {
    if (s.bitsPerSample != 1 || s.width % 8 == 0)
        return;
    const uint8_t keep = uint8_t(0xFF << (8 - s.width % 8));
    for (uint32_t y = 0; y < s.height; ++y)
        rows[y * s.RowBytes() + s.RowBytes() - 1] &= keep;
}

const char* ExpectedMode(const Kind& k) {
    if (k.bits == 1)
        return "1";
    if (k.bits == 16)
        return k.channels == 3 ? "RGB;16" : "I;16";
    return k.channels == 3 ? "RGB" : "L";
}

std::vector<uint8_t> EveryThird(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> gray;
    for (size_t i = 0; i < rgb.size(); i += 3)
        gray.push_back(rgb[i]);
    return gray;
}

// What colour_tag.py says of the file (see there), without the line end.
std::string ColourTag(const std::string& path) {
    std::string out;
    if (RunCommand(testsupport::PythonWithPillow() + " " +
                       ShellQuote(SCANKIT_TEST_DATA_DIR "/imageio/colour_tag.py") + " " +
                       ShellQuote(path) + " 2>&1",
                   &out) != 0)
        return "failed: " + out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Runs body with standard error going to a file; returns what it printed.
template <class Body> std::string StandardErrorOf(const std::string& file, Body body) {
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* f = std::fopen(file.c_str(), "wb");
    dup2(fileno(f), 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(f);
    return testsupport::ReadText(file);
}

bool HavePoppler() {
    return RunCommand("pdfinfo -v >/dev/null 2>&1") == 0 &&
           RunCommand("pdfimages -v >/dev/null 2>&1") == 0 &&
           RunCommand("pdftoppm -v >/dev/null 2>&1") == 0;
}

} // namespace

// PNG, TIFF, PNM and BMP: pixels, depth and resolution as Pillow reads them.
TEST(ImageWriter, RasterFormatsReadBackExactly) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    struct Case {
        ImageFormat format;
        Kind kind;
        bool resolution; // the format has the field
    };
    const Case cases[] = {
        {ImageFormat::Png, kBilevel, true}, {ImageFormat::Png, kGray8, true},
        {ImageFormat::Png, kRgb8, true},    {ImageFormat::Png, kGray16, true},
        {ImageFormat::Png, kRgb16, true},   {ImageFormat::Tiff, kBilevel, true},
        {ImageFormat::Tiff, kGray8, true},  {ImageFormat::Tiff, kRgb8, true},
        {ImageFormat::Tiff, kGray16, true}, {ImageFormat::Pnm, kBilevel, false},
        {ImageFormat::Pnm, kGray8, false},  {ImageFormat::Pnm, kRgb8, false},
        {ImageFormat::Pnm, kGray16, false}, {ImageFormat::Pnm, kRgb16, false},
        {ImageFormat::Bmp, kBilevel, true}, {ImageFormat::Bmp, kGray8, true},
        {ImageFormat::Bmp, kRgb8, true},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FormatName(c.format)) + " " + c.kind.name);
        const ImageLayout spec = MakeSpec(c.kind);
        const size_t stride = spec.RowBytes() + 5;
        const auto img = Pattern(spec, stride);
        const std::string path = dir.File(std::string(c.kind.name) + FormatExtension(c.format));
        ASSERT_EQ("", Write(c.format, spec, img, stride, path));
        Read r;
        ASSERT_TRUE(ReadWithPillow(path, dir.File("raw"), r));
        EXPECT_EQ(ExpectedMode(c.kind), r.mode);
        EXPECT_EQ(kWidth, r.width);
        EXPECT_EQ(kHeight, r.height);
        if (c.resolution) {
            EXPECT_EQ(300, r.xDpi);
            EXPECT_EQ(150, r.yDpi);
        }
        auto expected = Rows(spec, img, stride);
        MaskPadBits(spec, expected);
        MaskPadBits(spec, r.pixels);
        EXPECT_TRUE(expected == r.pixels) << "pixels differ";
    }
}

// Pillow narrows 16-bit colour TIFF to 8 bits; what it shows must be the
// high bytes of the samples written, and the file must say 16 bits.
TEST(ImageWriter, SixteenBitColourTiffKeepsItsDepth) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    testsupport::TempDir dir;
    const ImageLayout spec = MakeSpec(kRgb16);
    const auto img = Pattern(spec, spec.RowBytes());
    const std::string path = dir.File("rgb16.tif");
    ASSERT_EQ("", Write(ImageFormat::Tiff, spec, img, spec.RowBytes(), path));
    std::string out;
    ASSERT_EQ(
        0, RunCommand(testsupport::PythonWithPillow() +
                          " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "print(im.tag_v2[258], im.tag_v2[277])\" " +
                          ShellQuote(path),
                      &out));
    EXPECT_EQ("(16, 16, 16) 3\n", out);
}

// 16-bit samples that carry 14 bits: PNG records it (sBIT), the samples
// keep every bit.
TEST(ImageWriter, FourteenBitSamplesAreMarkedInPng) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    testsupport::TempDir dir;
    ImageLayout spec = MakeSpec(kGray16);
    spec.significantBits = 14;
    auto img = Pattern(spec, spec.RowBytes());
    const std::string path = dir.File("g14.png");
    ASSERT_EQ("", Write(ImageFormat::Png, spec, img, spec.RowBytes(), path));
    // The sBIT chunk: length 1, type, one byte of significant bits.
    const std::string file = testsupport::ReadText(path);
    EXPECT_NE(std::string::npos, file.find(std::string("\0\0\0\1sBIT\x0E", 9)));
    Read r;
    ASSERT_TRUE(ReadWithPillow(path, dir.File("raw"), r));
    EXPECT_TRUE(Rows(spec, img, spec.RowBytes()) == r.pixels);
}

// PDF: page size from the resolution, the embedded image at its own depth
// (1-bit stays 1-bit) and pixels, and the page as poppler renders it.
TEST(ImageWriter, PdfPagesAsPopplerSeesThem) {
    if (!HavePoppler() || testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "poppler-utils or Pillow is not installed";
    struct Case {
        Kind kind;
        int jpegQuality;
        const char* encoding; // as pdfimages -list names it
    };
    const Case cases[] = {{kBilevel, 0, "ccitt"},
                          {kGray8, 0, "image"},
                          {kRgb8, 0, "image"},
                          {kGray8, 90, "jpeg"},
                          {kRgb8, 90, "jpeg"}};
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + " jpeg " + std::to_string(c.jpegQuality));
        const ImageLayout spec = MakeSpec(c.kind, 150, 150);
        const size_t stride = spec.RowBytes() + 3;
        const bool jpeg = c.jpegQuality > 0;
        // Smooth: poppler's renderer changes pixels slightly even at the
        // image's own resolution, so the rendered page is compared loosely
        // and the embedded image exactly.
        const auto img = Pattern(spec, stride, true);
        const std::string pdf = dir.File("page.pdf");
        WriterOptions opt;
        opt.jpegQuality = c.jpegQuality;
        ASSERT_EQ("", Write(ImageFormat::Pdf, spec, img, stride, pdf, opt));

        std::string info;
        ASSERT_EQ(0, RunCommand("pdfinfo " + ShellQuote(pdf) + " 2>&1", &info)) << info;
        // 37 x 23 pixels at 150 dpi = 17.76 x 11.04 points.
        EXPECT_NE(std::string::npos, info.find("Pages:           1")) << info;
        EXPECT_NE(std::string::npos, info.find("Page size:       17.76 x 11.04 pts")) << info;

        std::string list;
        ASSERT_EQ(0, RunCommand("pdfimages -list " + ShellQuote(pdf) + " 2>&1", &list));
        char color[16] = {}, enc[16] = {};
        int width = 0, height = 0, comps = 0, bpc = 0, xppi = 0, yppi = 0;
        const size_t line = list.find("\n", list.find("-----"));
        ASSERT_NE(std::string::npos, line) << list;
        ASSERT_EQ(10, std::sscanf(list.c_str() + line,
                                  " %*d %*d image %d %d %15s %d %d %15s %*s %*d %*d %d %d", &width,
                                  &height, color, &comps, &bpc, enc, &xppi, &yppi) +
                          2)
            << list;
        EXPECT_EQ(int(kWidth), width);
        EXPECT_EQ(int(kHeight), height);
        EXPECT_EQ(c.kind.bits, bpc);
        EXPECT_EQ(c.kind.channels, comps);
        EXPECT_STREQ(c.encoding, enc);
        EXPECT_EQ(150, xppi);
        EXPECT_EQ(150, yppi);

        auto expected = Rows(spec, img, stride);
        MaskPadBits(spec, expected);
        if (!jpeg) {
            // The embedded image, extracted without decoding loss.
            ASSERT_EQ(0, RunCommand("pdfimages -png " + ShellQuote(pdf) + " " +
                                    ShellQuote(dir.File("im"))));
            Read r;
            ASSERT_TRUE(ReadWithPillow(dir.File("im-000.png"), dir.File("raw"), r));
            // poppler extracts an ICC-based gray image as RGB.
            if (c.kind.channels == 1 && r.mode == "RGB")
                r.pixels = EveryThird(r.pixels);
            MaskPadBits(spec, r.pixels);
            EXPECT_TRUE(expected == r.pixels) << "embedded pixels differ";
        }
        // The rendered page at the image's resolution.
        const std::string flag = c.kind.channels == 3 ? "-png" : "-gray";
        ASSERT_EQ(0, RunCommand("pdftoppm -r 150 " + flag + " -singlefile " + ShellQuote(pdf) +
                                " " + ShellQuote(dir.File("page"))));
        Read r;
        ASSERT_TRUE(ReadWithPillow(dir.File(c.kind.channels == 3 ? "page.png" : "page.pgm"),
                                   dir.File("raw"), r));
        ASSERT_EQ(kWidth, r.width);
        ASSERT_EQ(kHeight, r.height);
        double se = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth * c.kind.channels; ++x) {
                const size_t at = size_t(y) * kWidth * c.kind.channels + x;
                const int want =
                    c.kind.bits == 1
                        ? ((expected[y * spec.RowBytes() + x / 8] >> (7 - x % 8)) & 1) * 255
                        : expected[at];
                const double d = want - r.pixels[at];
                se += d * d;
            }
        const double mse = se / (kWidth * kHeight * c.kind.channels);
        const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        // poppler darkens by some 3 % and blends edges; a flipped, mirrored
        // or inverted page stays far below these figures (under 15 dB, and
        // under 4 dB for 1-bit).
        EXPECT_GE(psnr, c.kind.bits == 1 ? 8.0 : 20.0) << "PSNR " << psnr;
    }
}

// Every failure is a false result and one sentence, never a crash; a
// writer stops at the first one.
TEST(ImageWriter, FailuresAreOneSentence) {
    testsupport::TempDir dir;
    const ImageLayout spec = MakeSpec(kRgb8);
    const auto img = Pattern(spec, spec.RowBytes());
    for (ImageFormat f : {ImageFormat::Pnm, ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Bmp,
                          ImageFormat::Pdf, ImageFormat::Jpeg}) {
        SCOPED_TRACE(FormatName(f));
        // A page that ends early.
        {
            FILE* out = std::fopen(dir.File("short").c_str(), "wb");
            std::string error;
            auto w = ImageWriter::Create(f, out, spec, {}, error);
            ASSERT_TRUE(w) << error;
            ASSERT_TRUE(w->WriteRows(img.data(), 5, spec.RowBytes()));
            EXPECT_FALSE(w->WriteRows(img.data(), kHeight, spec.RowBytes())); // too many
            EXPECT_FALSE(w->Finish());
            EXPECT_EQ("more lines came than the page has", w->Error());
            w.reset(); // a writer goes before its file
            std::fclose(out);
        }
        {
            FILE* out = std::fopen(dir.File("short").c_str(), "wb");
            std::string error;
            auto w = ImageWriter::Create(f, out, spec, {}, error);
            ASSERT_TRUE(w->WriteRows(img.data(), 5, spec.RowBytes()));
            EXPECT_FALSE(w->Finish());
            EXPECT_EQ("the image ended after 5 of 23 lines", w->Error());
            w.reset();
            std::fclose(out);
        }
        // A full disk, written unbuffered (every write meets it) and through
        // a buffer (a bitmap's seek writes the buffer out first): the
        // sentence names the cause. The buffer is ours, so glibc keeps none
        // that a failing fclose would not free.
        static char buffer[4096];
        for (bool buffered : {false, true}) {
            SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
            FILE* out = std::fopen("/dev/full", "wb");
            ASSERT_NE(nullptr, out);
            std::setvbuf(out, buffered ? buffer : nullptr, buffered ? _IOFBF : _IONBF,
                         buffered ? sizeof buffer : 0);
            std::string error;
            bool ok = false;
            // The sentence is all: no library prints its own message.
            const std::string printed = StandardErrorOf(dir.File("stderr"), [&] {
                auto w = ImageWriter::Create(f, out, spec, {}, error);
                ok = w != nullptr;
                if (w) {
                    for (uint32_t y = 0; ok && y < kHeight; ++y)
                        ok = w->WriteRows(img.data() + y * spec.RowBytes(), 1, spec.RowBytes());
                    ok = ok && w->Finish();
                    error = w->Error();
                }
            });
            EXPECT_FALSE(ok);
            EXPECT_NE(std::string::npos, error.find("the file system is full")) << error;
            EXPECT_EQ(std::string::npos, error.find('\n'));
            EXPECT_EQ("", printed);
            std::fclose(out);
        }
    }
}

// Formats that must seek refuse a pipe with a sentence instead of writing
// a broken file.
TEST(ImageWriter, SeekingFormatsRefuseAPipe) {
    const ImageLayout spec = MakeSpec(kGray8);
    const auto img = Pattern(spec, spec.RowBytes());
    for (ImageFormat f : {ImageFormat::Bmp, ImageFormat::Tiff}) {
        SCOPED_TRACE(FormatName(f));
        EXPECT_TRUE(NeedsSeekableOutput(f));
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        FILE* out = fdopen(fds[1], "wb");
        FILE* in = fdopen(fds[0], "rb");
        // Keep the pipe from filling: the reader end is drained below.
        std::string error;
        auto w = ImageWriter::Create(f, out, spec, {}, error);
        bool ok = w != nullptr;
        if (w) {
            ok = w->WriteRows(img.data(), kHeight, spec.RowBytes()) && w->Finish();
            error = w->Error();
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
        w.reset();
        std::fclose(out);
        std::fclose(in);
    }
    for (ImageFormat f : {ImageFormat::Pnm, ImageFormat::Png, ImageFormat::Pdf})
        EXPECT_FALSE(NeedsSeekableOutput(f));
}

TEST(ImageWriter, RefusesWhatAFormatCannotHold) {
    struct Case {
        ImageFormat format;
        Kind kind;
        int jpegQuality;
        Compression compression;
        const char* why;
    };
    constexpr Compression kDefault = Compression::Default;
    const Case cases[] = {
        {ImageFormat::Bmp, kRgb16, 0, kDefault,
         "16-bit samples go to PNG, TIFF or PNM, not to bmp"},
        {ImageFormat::Pdf, kGray16, 0, kDefault,
         "16-bit samples go to PNG, TIFF or PNM, not to pdf"},
        {ImageFormat::Jpeg, kRgb16, 0, kDefault,
         "16-bit samples go to PNG, TIFF or PNM, not to jpeg"},
        {ImageFormat::Jpeg, kBilevel, 0, kDefault,
         "a 1-bit image goes to PNG, TIFF, PDF, PNM or BMP, not to jpeg"},
        {ImageFormat::Pdf, kBilevel, 80, kDefault,
         "a 1-bit page stays 1-bit and lossless; JPEG compression does not apply"},
        {ImageFormat::Png, kRgb8, 80, kDefault,
         "a JPEG quality applies to JPEG files and PDF pages only"},
        {ImageFormat::Pdf, kRgb8, 101, kDefault, "the JPEG quality is a number from 1 to 100"},
        {ImageFormat::Bmp, kRgb8, 0, Compression::Small,
         "the compression choice applies to png, tiff and pdf, not to bmp"},
        {ImageFormat::Jpeg, kRgb8, 0, Compression::Fast,
         "the compression choice applies to png, tiff and pdf, not to jpeg"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(
            ImageWriter::CanWrite(c.format, MakeSpec(c.kind), {c.jpegQuality, c.compression}, why));
        EXPECT_EQ(c.why, why);
    }
    ImageLayout wide = MakeSpec(kRgb8);
    wide.width = 70000;
    std::string tooWide;
    EXPECT_FALSE(ImageWriter::CanWrite(ImageFormat::Jpeg, wide, {}, tooWide));
    EXPECT_EQ("the image is too large for jpeg", tooWide);
    ImageLayout empty = MakeSpec(kGray8);
    empty.height = 0;
    std::string why;
    EXPECT_FALSE(ImageWriter::CanWrite(ImageFormat::Png, empty, {}, why));
    EXPECT_FALSE(ImageWriter::Create(ImageFormat::Png, nullptr, MakeSpec(kGray8), {}, why));
}

TEST(ImageWriter, FormatNamesAndExtensions) {
    struct Case {
        const char* path;
        bool known;
        ImageFormat format;
    };
    const Case cases[] = {
        {"scan.png", true, ImageFormat::Png},       {"dir.d/SCAN.TIF", true, ImageFormat::Tiff},
        {"a.tiff", true, ImageFormat::Tiff},        {"a.pgm", true, ImageFormat::Pnm},
        {"a.pdf", true, ImageFormat::Pdf},          {"a.bmp", true, ImageFormat::Bmp},
        {"a.jpg", true, ImageFormat::Jpeg},         {"b.JPEG", true, ImageFormat::Jpeg},
        {"a.gif", false, ImageFormat::Pnm},         {"noext", false, ImageFormat::Pnm},
        {"dir.png/noext", false, ImageFormat::Pnm}, {".png", false, ImageFormat::Pnm}};
    for (const Case& c : cases) {
        ImageFormat f = ImageFormat::Pnm;
        EXPECT_EQ(c.known, FormatFromPath(c.path, f)) << c.path;
        if (c.known) {
            EXPECT_EQ(c.format, f) << c.path;
        }
    }
}

TEST(ImageWriter, CompressionNames) {
    for (Compression c : {Compression::Fast, Compression::Default, Compression::Small}) {
        Compression back = Compression::Default;
        EXPECT_TRUE(CompressionFromName(CompressionName(c), back));
        EXPECT_EQ(c, back);
    }
    Compression c = Compression::Fast;
    EXPECT_TRUE(CompressionFromName("SMALL", c));
    EXPECT_EQ(Compression::Small, c);
    EXPECT_FALSE(CompressionFromName("best", c));
    EXPECT_FALSE(CompressionFromName("", c));
}

// Every gray and colour file says it is sRGB (or linear, when its samples
// are), and the profile means it: a sample of 100 comes out as 100 in
// sRGB through an sRGB profile, and as 168 (100 in linear light) through
// a linear one. Line art carries nothing.
TEST(ImageWriter, FilesSayWhatTheirColoursAre) {
    if (!HavePoppler() || testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "poppler-utils or Pillow is not installed";
    struct Case {
        ImageFormat format;
        Kind kind;
        bool linear;
        const char* tag;
    };
    const char* gray = "icc GRAY 100,100,100";
    const char* rgb = "icc RGB 100,100,100";
    const char* linearGray = "icc GRAY 168,168,168";
    const char* linearRgb = "icc RGB 168,168,168";
    const Case cases[] = {
        {ImageFormat::Png, kGray8, false, "srgb"},    {ImageFormat::Png, kRgb8, false, "srgb"},
        {ImageFormat::Png, kRgb16, false, "srgb"},    {ImageFormat::Png, kGray16, true, linearGray},
        {ImageFormat::Png, kRgb16, true, linearRgb},  {ImageFormat::Png, kBilevel, false, "none"},
        {ImageFormat::Tiff, kGray8, false, gray},     {ImageFormat::Tiff, kRgb8, false, rgb},
        {ImageFormat::Tiff, kRgb16, true, linearRgb}, {ImageFormat::Tiff, kBilevel, false, "none"},
        {ImageFormat::Jpeg, kGray8, false, gray},     {ImageFormat::Jpeg, kRgb8, false, rgb},
        {ImageFormat::Pdf, kGray8, false, gray},      {ImageFormat::Pdf, kRgb8, false, rgb},
        {ImageFormat::Pdf, kBilevel, false, "none"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FormatName(c.format)) + " " + c.kind.name +
                     (c.linear ? " linear" : ""));
        ImageLayout spec = MakeSpec(c.kind);
        spec.linear = c.linear;
        const auto img = Pattern(spec, spec.RowBytes());
        const std::string path = dir.File(std::string("tag") + FormatExtension(c.format));
        ASSERT_EQ("", Write(c.format, spec, img, spec.RowBytes(), path));
        EXPECT_EQ(c.tag, ColourTag(path));
    }
    // A JPEG page in a PDF is tagged by its colour space too.
    const std::string pdf = dir.File("jpeg.pdf");
    const ImageLayout spec = MakeSpec(kRgb8);
    ASSERT_EQ("", Write(ImageFormat::Pdf, spec, Pattern(spec, spec.RowBytes()), spec.RowBytes(),
                        pdf, {80}));
    EXPECT_EQ(rgb, ColourTag(pdf));
}

// JPEG: gray and colour as Pillow decodes them (close to what was written,
// closer at a higher quality, and a smaller file at a lower one), the
// resolution in JFIF.
TEST(ImageWriter, JpegFiles) {
    if (testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    testsupport::TempDir dir;
    for (const Kind& kind : {kGray8, kRgb8}) {
        SCOPED_TRACE(kind.name);
        const ImageLayout spec = MakeSpec(kind, 300, 150);
        const size_t stride = spec.RowBytes() + 7;
        const auto img = Pattern(spec, stride, true);
        const auto expected = Rows(spec, img, stride);
        double lastPsnr = 0;
        size_t lastSize = 0;
        for (int quality : {50, 90, 100}) {
            SCOPED_TRACE(quality);
            const std::string path = dir.File("q" + std::to_string(quality) + ".jpg");
            ASSERT_EQ("", Write(ImageFormat::Jpeg, spec, img, stride, path, {quality}));
            Read r;
            ASSERT_TRUE(ReadWithPillow(path, dir.File("raw"), r));
            EXPECT_EQ(kind.channels == 3 ? "RGB" : "L", r.mode);
            EXPECT_EQ(kWidth, r.width);
            EXPECT_EQ(kHeight, r.height);
            EXPECT_EQ(300, r.xDpi);
            EXPECT_EQ(150, r.yDpi);
            ASSERT_EQ(expected.size(), r.pixels.size());
            double se = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                se += (expected[i] - r.pixels[i]) * double(expected[i] - r.pixels[i]);
            const double psnr = 10 * std::log10(255.0 * 255 * expected.size() / std::max(se, 1.0));
            EXPECT_GT(psnr, quality >= 90 ? 36.0 : 25.0);
            std::printf("%s quality %d: PSNR %.1f dB\n", kind.name, quality, psnr);
            EXPECT_GT(psnr, lastPsnr);
            const size_t size = testsupport::ReadText(path).size();
            EXPECT_GT(size, lastSize);
            lastPsnr = psnr;
            lastSize = size;
        }
    }
}

// The formats written front to back stream: through a pipe they are the
// same bytes as in a file (a writer that seeks would differ or fail).
TEST(ImageWriter, StreamingFormatsGoThroughAPipe) {
    testsupport::TempDir dir;
    for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Pnm, ImageFormat::Pdf})
        for (const Kind& kind : {kBilevel, kGray8, kRgb8}) {
            std::string why;
            if (!ImageWriter::CanWrite(f, MakeSpec(kind), {}, why))
                continue; // JPEG takes no line art
            SCOPED_TRACE(std::string(FormatName(f)) + " " + kind.name);
            EXPECT_FALSE(NeedsSeekableOutput(f));
            ImageLayout spec = MakeSpec(kind);
            spec.height = 400; // several strips
            const auto img = Pattern(spec, spec.RowBytes());
            const std::string path = dir.File("file");
            ASSERT_EQ("", Write(f, spec, img, spec.RowBytes(), path));
            const std::string viaPipe = dir.File("pipe");
            FILE* out = popen(("cat > " + ShellQuote(viaPipe)).c_str(), "w");
            ASSERT_NE(nullptr, out);
            std::string error;
            auto w = ImageWriter::Create(f, out, spec, {}, error);
            ASSERT_TRUE(w) << error;
            EXPECT_TRUE(w->WriteRows(img.data(), spec.height, spec.RowBytes()) && w->Finish())
                << w->Error();
            w.reset();
            ASSERT_EQ(0, pclose(out));
            EXPECT_EQ(testsupport::ReadText(path), testsupport::ReadText(viaPipe));
        }
}

// Every compression choice gives the same pixels back, and "small" a file
// no larger than "fast".
TEST(ImageWriter, CompressionChoicesKeepThePixels) {
    if (!HavePoppler() || testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "poppler-utils or Pillow is not installed";
    testsupport::TempDir dir;
    for (ImageFormat f : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pdf})
        for (const Kind& kind : {kBilevel, kGray8, kRgb8}) {
            size_t fastSize = 0;
            for (Compression c : {Compression::Fast, Compression::Default, Compression::Small}) {
                SCOPED_TRACE(std::string(FormatName(f)) + " " + kind.name + " " +
                             CompressionName(c));
                const ImageLayout spec = MakeSpec(kind, 150, 150);
                const auto img = Pattern(spec, spec.RowBytes());
                const std::string path = dir.File(std::string("c") + FormatExtension(f));
                WriterOptions opt;
                opt.compression = c;
                ASSERT_EQ("", Write(f, spec, img, spec.RowBytes(), path, opt));
                std::string image = path;
                if (f == ImageFormat::Pdf) {
                    ASSERT_EQ(0, RunCommand("pdfimages -png " + ShellQuote(path) + " " +
                                            ShellQuote(dir.File("im"))));
                    image = dir.File("im-000.png");
                }
                Read r;
                ASSERT_TRUE(ReadWithPillow(image, dir.File("raw"), r));
                if (kind.channels == 1 && r.mode == "RGB")
                    r.pixels = EveryThird(r.pixels);
                auto expected = Rows(spec, img, spec.RowBytes());
                MaskPadBits(spec, expected);
                MaskPadBits(spec, r.pixels);
                EXPECT_TRUE(expected == r.pixels) << "pixels differ";
                const size_t size = testsupport::ReadText(path).size();
                if (c == Compression::Fast)
                    fastSize = size;
                if (c == Compression::Small) {
                    EXPECT_LE(size, fastSize);
                }
            }
        }
}

namespace {

struct PdfPageCase {
    Kind kind;
    uint32_t width, height;
    double dpi;
};

// A document of these pages; a page at `abandon` (if any) stops half way
// and must be left out.
std::string WriteDocument(FILE* out, const std::vector<PdfPageCase>& pages, int abandon,
                          const WriterOptions& opt, int& count) {
    std::string error;
    auto doc = PdfDocument::Create(out, opt, error);
    if (!doc)
        return error;
    for (size_t i = 0; i < pages.size(); ++i) {
        ImageLayout spec = MakeSpec(pages[i].kind, pages[i].dpi, pages[i].dpi);
        spec.width = pages[i].width;
        spec.height = pages[i].height;
        const auto img = Pattern(spec, spec.RowBytes());
        auto page = doc->AddPage(spec, error);
        if (!page)
            return error;
        if (int(i) == abandon) {
            page->WriteRows(img.data(), spec.height / 2, spec.RowBytes());
            continue; // destroyed unfinished
        }
        if (!page->WriteRows(img.data(), spec.height, spec.RowBytes()) || !page->Finish())
            return page->Error();
    }
    count = doc->Pages();
    return doc->Finish() ? "" : doc->Error();
}

} // namespace

// A document of several pages of different kinds and sizes, each page at
// its own size with its own image; a page that stopped is left out; to a
// pipe as to a file.
TEST(ImageWriter, MultiPagePdf) {
    if (!HavePoppler() || testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "poppler-utils or Pillow is not installed";
    testsupport::TempDir dir;
    const std::vector<PdfPageCase> pages = {
        {kRgb8, 37, 23, 150}, {kBilevel, 50, 20, 300}, {kGray8, 10, 40, 72}, {kRgb8, 5, 5, 150}};
    const std::string path = dir.File("doc.pdf");
    FILE* out = std::fopen(path.c_str(), "wb");
    int count = 0;
    ASSERT_EQ("", WriteDocument(out, pages, 2, {}, count));
    std::fclose(out);
    EXPECT_EQ(3, count);

    std::string info;
    ASSERT_EQ(0, RunCommand("pdfinfo -f 1 -l 9 " + ShellQuote(path) + " 2>&1", &info)) << info;
    EXPECT_NE(std::string::npos, info.find("Pages:           3")) << info;
    // 37 x 23 at 150 dpi, 50 x 20 at 300 dpi, 5 x 5 at 150 dpi, in points.
    for (const char* size : {"Page    1 size:  17.76 x 11.04 pts", "Page    2 size:  12 x 4.8 pts",
                             "Page    3 size:  2.4 x 2.4 pts"})
        EXPECT_NE(std::string::npos, info.find(size)) << info;

    ASSERT_EQ(0,
              RunCommand("pdfimages -png " + ShellQuote(path) + " " + ShellQuote(dir.File("im"))));
    int at = 0;
    for (int i : {0, 1, 3}) {
        SCOPED_TRACE(i);
        ImageLayout spec = MakeSpec(pages[i].kind, pages[i].dpi, pages[i].dpi);
        spec.width = pages[i].width;
        spec.height = pages[i].height;
        auto expected = Pattern(spec, spec.RowBytes());
        MaskPadBits(spec, expected);
        Read r;
        char name[32];
        std::snprintf(name, sizeof name, "im-%03d.png", at++);
        ASSERT_TRUE(ReadWithPillow(dir.File(name), dir.File("raw"), r));
        EXPECT_EQ(spec.width, r.width);
        MaskPadBits(spec, r.pixels);
        EXPECT_TRUE(expected == r.pixels) << "pixels differ";
    }
    EXPECT_NE(0, access(dir.File("im-003.png").c_str(), F_OK));

    // Streamed: the same bytes through a pipe.
    const std::string viaPipe = dir.File("pipe.pdf");
    FILE* pipeOut = popen(("cat > " + ShellQuote(viaPipe)).c_str(), "w");
    ASSERT_NE(nullptr, pipeOut);
    ASSERT_EQ("", WriteDocument(pipeOut, pages, 2, {}, count));
    ASSERT_EQ(0, pclose(pipeOut));
    EXPECT_EQ(testsupport::ReadText(path), testsupport::ReadText(viaPipe));
}

TEST(ImageWriter, PdfDocumentMisuse) {
    testsupport::TempDir dir;
    FILE* out = std::fopen(dir.File("x.pdf").c_str(), "wb");
    std::string error;
    auto doc = PdfDocument::Create(out, {}, error);
    ASSERT_TRUE(doc) << error;
    const ImageLayout spec = MakeSpec(kGray8);
    {
        auto page = doc->AddPage(spec, error);
        ASSERT_TRUE(page);
        EXPECT_FALSE(doc->AddPage(spec, error));
        EXPECT_EQ("the previous page is not finished", error);
    }
    EXPECT_FALSE(doc->AddPage(MakeSpec(kRgb16), error));
    EXPECT_EQ("16-bit samples go to PNG, TIFF or PNM, not to pdf", error);
    EXPECT_FALSE(doc->Finish());
    EXPECT_EQ("the document has no page", doc->Error());
    doc.reset();
    std::fclose(out);
    EXPECT_FALSE(PdfDocument::Create(nullptr, {}, error));
}

// A page of many strips (1200 x 500 colour is 7 deflate strips, 7 TIFF
// strips) with a scan's grain: the same file whatever the number of
// threads, and every pixel back, for each compression choice.
TEST(ImageWriter, ManyStripsOnAnyNumberOfThreads) {
    if (!HavePoppler() || testsupport::PythonWithPillow().empty())
        GTEST_SKIP() << "poppler-utils or Pillow is not installed";
    testsupport::TempDir dir;
    struct Case {
        ImageFormat format;
        Kind kind;
    };
    const Case cases[] = {{ImageFormat::Png, kRgb8},    {ImageFormat::Png, kGray16},
                          {ImageFormat::Png, kBilevel}, {ImageFormat::Tiff, kRgb8},
                          {ImageFormat::Tiff, kGray16}, {ImageFormat::Pdf, kRgb8}};
    for (const Case& c : cases)
        for (Compression comp : {Compression::Default, Compression::Small}) {
            SCOPED_TRACE(std::string(FormatName(c.format)) + " " + c.kind.name + " " +
                         CompressionName(comp));
            ImageLayout spec = MakeSpec(c.kind);
            spec.width = c.kind.bits == 1 ? 9000 : 1200;
            spec.height = 500;
            std::vector<uint8_t> img(spec.RowBytes() * spec.height);
            uint32_t x = 12345;
            for (size_t i = 0; i < img.size(); ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                img[i] = c.kind.bits == 1 ? uint8_t((i / 97) % 3 ? 0xFF : x)
                                          : uint8_t(i / 4096 * 9 + (x >> 29));
            }
            std::string first;
            for (int threads : {1, 3, 8}) {
                WriterOptions opt;
                opt.compression = comp;
                opt.threads = threads;
                const std::string path =
                    dir.File("t" + std::to_string(threads) + FormatExtension(c.format));
                ASSERT_EQ("", Write(c.format, spec, img, spec.RowBytes(), path, opt));
                const std::string bytes = testsupport::ReadText(path);
                if (threads == 1)
                    first = bytes;
                else
                    EXPECT_TRUE(first == bytes) << threads << " threads made another file";
            }
            std::string image = dir.File("t1" + std::string(FormatExtension(c.format)));
            if (c.format == ImageFormat::Pdf) {
                ASSERT_EQ(0, RunCommand("pdfimages -png " + ShellQuote(image) + " " +
                                        ShellQuote(dir.File("im"))));
                image = dir.File("im-000.png");
            }
            Read r;
            ASSERT_TRUE(ReadWithPillow(image, dir.File("raw"), r));
            auto expected = img;
            MaskPadBits(spec, expected);
            MaskPadBits(spec, r.pixels);
            EXPECT_TRUE(expected == r.pixels) << "pixels differ";
        }
}
