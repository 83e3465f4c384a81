// The image writers against the libraries people would otherwise use, on
// the same page: the simulator's 600 dpi chart with a sensor's grain
// (bench::ScanPage; a quarter page, 5100 x 1650, to keep the slow
// settings' runs short), colour, gray and line art (the gray page
// thresholded). Every writer writes a file in /dev/shm, its time and the
// file's size side by side, and both outputs are decoded and compared
// with the page:
//   PNG  ours (fast / default / small, 1 and more threads) against libpng
//        at its defaults (adaptive filters, level 6), at our default's
//        settings (Up filter, Z_RLE) and at the smallest (level 9, all
//        filters), and Pillow at its defaults, level 9 and level 1;
//   TIFF ours against libtiff writing whole strips of the same size with
//        the predictor at its default level 6 and at level 9, and Pillow;
//        line art as Group 4 against libtiff's and Pillow's Group 4;
//   PDF  ours; its image stream is a PNG image stream (Flate with PNG
//        predictors), so its peers are libpng's rows;
//   JPEG ours against Pillow, both libjpeg at quality 90 without chroma
//        halving (the same library: no speed-up is to be had).
// Prints one table at the end: writer | setting | seconds | MB | peer |
// seconds | MB | speed ratio (peer / ours) | size ratio (ours / peer) |
// check; then the peak heap of each writer on a page of 200 MB.
#include "Compare.h"
#include "HeapCounter.h"
#include "imageio/ImageWriter.h"
#include "support/Command.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The page is 5100 pixels wide, which is not a multiple of 8, so a 1-bit row ends in a byte with
// only 4 pixels in it. The code that packs and compares line art has to allow for that half-used
// byte.
constexpr uint32_t kWidth = bench::kPageWidth;
constexpr uint32_t kHeight = bench::kPageHeight / 4;

// The spec and the rows must agree: rows holds spec.height lines of spec.RowBytes() bytes, and the
// writers and checks step through it by that stride. The name is also the first part of the result
// keys, and Table spells the three names out again, so they must change together.
struct Page {
    imageio::ImageLayout spec;
    std::vector<uint8_t> rows; // the writers' layout, packed
    const char* name;
};

// The pages are built once, on the first call, and live until the program ends, so the references
// handed out stay valid. Register makes that first call, which keeps the building out of the timed
// runs. The kind is used as an index without a check and must be 0, 1 or 2.
const Page& GetPage(int kind) { // 0 colour, 1 gray, 2 line art
    static const std::array<Page, 3> pages = [] {
        const auto& colour = bench::ScanPage(3);
        const auto& gray = bench::ScanPage(1);
        std::array<Page, 3> p;
        const char* names[3] = {"colour", "gray", "line art"};
        for (int k = 0; k < 3; ++k) {
            p[k].name = names[k];
            p[k].spec.width = kWidth;
            p[k].spec.height = kHeight;
            p[k].spec.channels = k == 0 ? 3 : 1;
            p[k].spec.bitsPerSample = k == 2 ? 1 : 8;
            p[k].spec.xDpi = p[k].spec.yDpi = 600;
        }
        // Colour and gray are the top quarter of the chart: the first 5100 * 1650 pixels, which is
        // 25,245,000 bytes in colour and 8,415,000 in gray.
        p[0].rows.assign(colour.begin(), colour.begin() + size_t(kWidth) * kHeight * 3);
        p[1].rows.assign(gray.begin(), gray.begin() + size_t(kWidth) * kHeight);
        const size_t rb = p[2].spec.RowBytes();
        p[2].rows.assign(rb * kHeight, 0);
        // Packs eight pixels to a byte, leftmost in the highest bit, with 1 for white (gray 128
        // and up). Pixel x = 10 goes to byte 1 with mask 0x80 >> 2 = 0x20. The rows start out as
        // zeros, so the unused bits at the end of a line stay 0.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                if (gray[size_t(y) * kWidth + x] >= 128)
                    p[2].rows[y * rb + x / 8] |= uint8_t(0x80 >> (x % 8));
        return p;
    }();
    return pages[kind];
}

// Result keys serve as tags, so their slashes and spaces become underscores to give one plain file
// name: "line art/libtiff/tiff/g4" ends in "line_art_libtiff_tiff_g4". The process id keeps two
// runs at the same time from writing to each other's files.
std::string FilePath(std::string tag) {
    for (char& c : tag)
        if (c == '/' || c == ' ')
            c = '_';
    return "/dev/shm/scankit-writers-bench-" + std::to_string(getpid()) + "-" + tag;
}

// Gives 0 for a file that cannot be opened as well as for an empty one, and also when ftell
// reports an error with -1.
size_t FileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n > 0 ? size_t(n) : 0;
}

// --- decoders for the checks --------------------------------------------

bool DecodePng(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a fatal error by jumping back to this point, where setjmp then returns
    // nonzero. The cleanup uses only png, info and f, which were set before the setjmp and do not
    // change after it, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // No transformations are requested, so the rows arrive at the file's own depth and 1-bit
    // pixels stay packed. That is the layout of Page::rows, and Checked can compare the bytes
    // directly.
    const size_t rb = png_get_rowbytes(png, info);
    const uint32_t h = png_get_image_height(png, info);
    out.assign(rb * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        png_read_row(png, out.data() + y * rb, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Returning nonzero tells libtiff that the message has been dealt with, so it does not go on to
// the global handler and print it. A file that cannot be decoded then shows up only through
// DecodeTiff's result.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

bool DecodeTiff(const std::string& path, std::vector<uint8_t>& out) {
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, Quiet, nullptr);
    TIFF* t = TIFFOpenExt(path.c_str(), "r", o);
    TIFFOpenOptionsFree(o);
    if (!t)
        return false;
    uint32_t h = 0;
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    const tmsize_t rb = TIFFScanlineSize(t);
    out.assign(size_t(rb) * h, 0);
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; ++y)
        ok = TIFFReadScanline(t, out.data() + size_t(y) * size_t(rb), y, 0) == 1;
    // In a min-is-white file 0 means white, while Page::rows uses 1 for white, so every byte is
    // flipped back. This also flips the unused bits at the end of each line, which is one reason
    // Checked masks them out.
    if (photometric == PHOTOMETRIC_MINISWHITE)
        for (uint8_t& b : out)
            b = uint8_t(~b);
    TIFFClose(t);
    return ok;
}

// PDF: the first image stream, inflated and unfiltered (PNG predictors).
bool DecodePdf(const std::string& path, const imageio::ImageLayout& s, std::vector<uint8_t>& out) {
    const std::string pdf = testsupport::ReadText(path);
    const size_t im = pdf.find("/Subtype /Image");
    // The three searches can run on without checks in between: a find that starts at npos returns
    // npos again, so a miss at any stage is caught by the single test below.
    const size_t start = pdf.find("stream\n", im);
    const size_t end = pdf.find("\nendstream", start);
    if (im == std::string::npos || start == std::string::npos || end == std::string::npos)
        return false;
    const size_t rb = s.RowBytes();
    // Each line of the stream is one filter byte followed by RowBytes() bytes of data. uncompress
    // takes the buffer's capacity in n and returns the real length there, so a stream that
    // inflates to fewer bytes than the image needs is refused too. The 7 skips "stream" and its
    // newline.
    std::vector<uint8_t> raw((rb + 1) * s.height);
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, reinterpret_cast<const Bytef*>(pdf.data() + start + 7),
                   end - start - 7) != Z_OK ||
        n != raw.size())
        return false;
    // The distance in bytes to the same sample of the pixel on the left: 3 for colour, 1 for gray.
    // Depths below 8 bits would come out as 0, so it is raised to 1, the distance PNG filters use
    // there.
    const size_t bpp = std::max<size_t>(1, size_t(s.channels) * s.bitsPerSample / 8);
    out.assign(rb * s.height, 0);
    std::vector<uint8_t> zero(rb, 0);
    for (uint32_t y = 0; y < s.height; ++y) {
        const uint8_t* in = raw.data() + y * (rb + 1);
        uint8_t* row = out.data() + y * rb;
        // The first line has no line above it, and the filters then count the missing neighbours
        // as 0, so a row of zeros stands in.
        const uint8_t* up = y ? row - rb : zero.data();
        for (size_t i = 0; i < rb; ++i) {
            // a is the byte to the left, b the one above and c the one above left, all taken from
            // the output already restored, not from the filtered input. The rows and bytes must
            // therefore be worked through in ascending order.
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            int pred = 0;
            switch (in[0]) {
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4: {
                // Paeth predictor: takes whichever neighbour is closest to a + b - c, with ties
                // going to a, then b. With a = 10, b = 20, c = 15 the estimate is 15, the
                // distances are 5, 5 and 0, and c is chosen.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            // Filter 0 stores the bytes as they are, so the prediction stays 0. An unknown filter
            // byte is handled the same way, and the wrong pixels it gives are left for Checked to
            // find.
            default:
                break;
            }
            // The sum wraps modulo 256, as the filters require: a stored 200 with a prediction of
            // 100 gives 300, kept as 44.
            row[i] = uint8_t(in[1 + i] + pred);
        }
    }
    return true;
}

// Turns a decoder's outcome into the text shown in the table. The wording matters: Table looks for
// "DIFF" and "FAIL" in the text of our own writers to decide on its closing warning.
std::string Checked(bool decoded, const std::vector<uint8_t>& got, const Page& p) {
    if (!decoded)
        return "UNREADABLE";
    if (got.size() != p.rows.size())
        return "DIFFERENT size";
    if (p.spec.bitsPerSample == 1 && p.spec.width % 8) {
        const size_t rb = p.spec.RowBytes();
        // Writers may leave anything in the unused bits at the end of a 1-bit line, so only the
        // real pixels count. With 5100 pixels, 4 are left for the last byte, and 0xFF << 4 cut to
        // a byte gives the mask 0xF0. The other bytes are compared whole.
        const uint8_t keep = uint8_t(0xFF << (8 - p.spec.width % 8));
        for (size_t y = 0; y < p.spec.height; ++y)
            for (size_t i = 0; i < rb; ++i) {
                const uint8_t m = i + 1 == rb ? keep : 0xFF;
                if ((got[y * rb + i] & m) != (p.rows[y * rb + i] & m))
                    return "DIFFERENT";
            }
        return "identical";
    }
    return got == p.rows ? "identical" : "DIFFERENT";
}

// --- the writers ---------------------------------------------------------

struct Result {
    // A time of 0 stands for "not measured", and Table leaves out pairs that have one.
    double seconds = 0;
    size_t bytes = 0;
    std::string check;
};
// Keyed page/writer/format/setting, and for our own writers a thread count at the end. The
// benchmark runs and RunPillow fill it, and Table joins the entries by key.
std::map<std::string, Result> g_results;

// Keeps the fastest run, which is the one least disturbed by other activity on the machine. Only
// the seconds are stored; the caller adds size and check to the same entry afterwards, so decoding
// is never part of the time.
template <class Body> void Timed(benchmark::State& state, const std::string& key, Body body) {
    double best = 1e30;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    g_results[key].seconds = best;
}

bool Ours(const Page& p, imageio::ImageFormat f, const imageio::WriterOptions& o,
          const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    std::string error;
    auto w = imageio::ImageWriter::Create(f, out, p.spec, o, error);
    const bool ok =
        w && w->WriteRows(p.rows.data(), p.spec.height, p.spec.RowBytes()) && w->Finish();
    // The writer was given the FILE, so it is destroyed before the file is closed. The close
    // belongs to the measured time, as it does for libpng and libtiff.
    w.reset();
    std::fclose(out);
    return ok;
}

void RunOurs(benchmark::State& state, int kind, imageio::ImageFormat f, imageio::WriterOptions o,
             const std::string& key) {
    const Page& p = GetPage(kind);
    const std::string path = FilePath(key);
    bool ok = true;
    // Ours stands first in the expression so that it runs in every iteration; the other way round,
    // one failure would skip the remaining runs. A failure in any iteration sticks.
    Timed(state, key, [&] { ok = Ours(p, f, o, path) && ok; });
    Result& r = g_results[key];
    r.bytes = FileSize(path);
    std::vector<uint8_t> got;
    // Checks the file left by the last iteration. PNG, TIFF and Flate-coded PDF are lossless and
    // must match the page. JPEG changes pixels, so there "written" only says that the writer
    // reported success.
    if (!ok)
        r.check = "FAILED";
    else if (f == imageio::ImageFormat::Png)
        r.check = Checked(DecodePng(path, got), got, p);
    else if (f == imageio::ImageFormat::Tiff)
        r.check = Checked(DecodeTiff(path, got), got, p);
    else if (f == imageio::ImageFormat::Pdf && o.jpegQuality == 0 && p.spec.bitsPerSample > 1)
        r.check = Checked(DecodePdf(path, p.spec, got), got, p);
    else
        r.check = "written";
    std::remove(path.c_str());
}

// A negative level, strategy or filter set is not passed on, which leaves libpng's own default in
// force. The check afterwards works on the file of the last iteration, as in RunOurs.
void RunLibpng(benchmark::State& state, int kind, int level, int strategy, int filters,
               const std::string& key) {
    const Page& p = GetPage(kind);
    const std::string path = FilePath(key);
    Timed(state, key, [&] {
        FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            return;
        }
        png_init_io(png, f);
        if (level >= 0)
            png_set_compression_level(png, level);
        if (strategy >= 0)
            png_set_compression_strategy(png, strategy);
        if (filters >= 0)
            png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
        png_set_IHDR(png, info, p.spec.width, p.spec.height, p.spec.bitsPerSample,
                     p.spec.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < p.spec.height; ++y)
            png_write_row(png, p.rows.data() + y * p.spec.RowBytes());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    });
    Result& r = g_results[key];
    r.bytes = FileSize(path);
    std::vector<uint8_t> got;
    r.check = Checked(DecodePng(path, got), got, p);
    std::remove(path.c_str());
}

void RunLibtiff(benchmark::State& state, int kind, int level, bool g4, const std::string& key) {
    const Page& p = GetPage(kind);
    const std::string path = FilePath(key);
    const size_t rb = p.spec.RowBytes();
    // Whole rows that fit in 256 KB, and at least one. A colour row of 15,300 bytes gives 262,144
    // / 15,300 = 17 rows per strip, a gray row of 5,100 bytes gives 51.
    const uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, 256 * 1024 / rb));
    std::vector<uint8_t> strip;
    Timed(state, key, [&] {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.spec.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.spec.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.spec.bitsPerSample);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spec.channels);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Group 4 is written as min-is-white, with 0 for white, the opposite of Page::rows. The
        // strips are inverted to match before they are written, and DecodeTiff turns them back;
        // the three places must stay in step.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     g4                     ? PHOTOMETRIC_MINISWHITE
                     : p.spec.channels == 3 ? PHOTOMETRIC_RGB
                                            : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (g4) {
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        } else {
            // The compression has to be set first: predictor and quality are tags of the codec and
            // are known to libtiff only once that codec is chosen. Horizontal differencing works
            // on whole samples, so 1-bit pages go without it.
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            if (p.spec.bitsPerSample > 1)
                TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            if (level >= 0)
                TIFFSetField(t, TIFFTAG_ZIPQUALITY, level);
        }
        for (uint32_t y = 0, s = 0; y < p.spec.height; y += rowsPerStrip, ++s) {
            // The last strip may be shorter. In colour, 97 strips of 17 rows cover 1,649 of the
            // 1,650 rows, and the 98th holds a single one.
            const uint32_t n = std::min(rowsPerStrip, p.spec.height - y);
            // libtiff takes a non-const buffer and Group 4 needs inverted bits, so each strip is
            // copied and the shared page stays untouched. The copy is part of the measured time,
            // but the vector outlives the iterations and its memory is reused.
            strip.assign(p.rows.begin() + y * rb, p.rows.begin() + (y + n) * rb);
            if (g4)
                for (uint8_t& b : strip)
                    b = uint8_t(~b);
            TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(strip.size()));
        }
        TIFFClose(t);
    });
    Result& r = g_results[key];
    r.bytes = FileSize(path);
    std::vector<uint8_t> got;
    r.check = Checked(DecodeTiff(path, got), got, p);
    std::remove(path.c_str());
}

// Pillow times itself (see writers_bench.py); its results join the table.
void RunPillow(int kind) {
    const Page& p = GetPage(kind);
    // Without a Python that has Pillow there are simply no Pillow results, and Table drops the
    // pairs that would need them.
    const std::string py = testsupport::PythonWithPillow();
    if (py.empty())
        return;
    const std::string raw = FilePath("pillow.raw");
    FILE* f = std::fopen(raw.c_str(), "wb");
    // Pillow's "1" mode counts 1 as white too.
    std::fwrite(p.rows.data(), 1, p.rows.size(), f);
    std::fclose(f);
    const char* mode = kind == 0 ? "RGB" : kind == 1 ? "L" : "1";
    std::string out;
    testsupport::RunCommand(py + " " + SCANKIT_SOURCE_DIR "/bench/writers_bench.py " + raw + " " +
                                mode + " " + std::to_string(kWidth) + " " +
                                std::to_string(kHeight) + " 3",
                            &out);
    std::remove(raw.c_str());
    // The widths in the sscanf format below are each one less than these arrays, leaving room for
    // the terminating zero. Change them together.
    char fmt[16], setting[16], check[64];
    double seconds;
    size_t bytes;
    const char* at = out.c_str();
    int used = 0;
    // Reads one record of five fields per turn. %n stores how many characters were used and does
    // not count towards the 5, and at then moves on by that much. The loop ends at the end of the
    // output or at the first record that does not parse.
    while (std::sscanf(at, "%15s %15s %lf %zu %63s%n", fmt, setting, &seconds, &bytes, check,
                       &used) == 5) {
        std::string c = check;
        // %s stops at white space, so a check text arrives with underscores for its spaces:
        // "DIFFERENT_size" is shown as "DIFFERENT size".
        for (char& ch : c)
            if (ch == '_')
                ch = ' ';
        g_results[std::string(p.name) + "/pillow/" + fmt + "/" + setting] = {seconds, bytes, c};
        at += used;
    }
}

struct Pair {
    std::string ours, peer;
};

void Register() {
    using imageio::Compression;
    using imageio::ImageFormat;
    for (int kind = 0; kind < 3; ++kind) {
        const std::string k = GetPage(kind).name;
        // Registers one of our writers under the key its result will have. A thread count of 0 is
        // spelled "auto", so the key ends in "autot". Table writes these keys out by hand, and a
        // key that no longer matches drops its row without a message.
        auto ours = [&](const char* fmtName, ImageFormat f, Compression c, int threads,
                        int quality = 0) {
            imageio::WriterOptions o;
            o.compression = c;
            o.threads = threads;
            o.jpegQuality = quality;
            const std::string key = k + "/ours/" + fmtName + "/" + imageio::CompressionName(c) +
                                    "/" + (threads ? std::to_string(threads) : "auto") + "t";
            // The benchmark runs after Register has returned, so the lambda must capture by value;
            // references to o, key or kind would dangle by then. The fixed 3 iterations are the
            // "best of 3 runs" named under the table.
            benchmark::RegisterBenchmark(key.c_str(),
                                         [=](benchmark::State& s) { RunOurs(s, kind, f, o, key); })
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        };
        for (Compression c : {Compression::Fast, Compression::Default, Compression::Small}) {
            ours("png", ImageFormat::Png, c, 1);
            ours("tiff", ImageFormat::Tiff, c, 1);
            if (kind != 2)
                ours("pdf", ImageFormat::Pdf, c, 1);
        }
        for (int t : {4, 0}) {
            ours("png", ImageFormat::Png, Compression::Default, t);
            ours("png", ImageFormat::Png, Compression::Small, t);
            ours("tiff", ImageFormat::Tiff, Compression::Default, t);
            if (kind != 2)
                ours("pdf", ImageFormat::Pdf, Compression::Default, t);
        }
        // The only benchmark with a JPEG quality. The others keep 0, which RunOurs takes as the
        // sign that a PDF is lossless and can be compared.
        if (kind != 2)
            ours("jpeg", ImageFormat::Jpeg, Compression::Default, 1, 90);
        auto libpng = [&](const char* setting, int level, int strategy, int filters) {
            const std::string key = k + "/libpng/png/" + setting;
            benchmark::RegisterBenchmark(
                key.c_str(),
                [=](benchmark::State& s) { RunLibpng(s, kind, level, strategy, filters, key); })
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        };
        // -1 means "leave it to the library" in each position, so this line measures libpng as it
        // comes. "same" below sets level, strategy and filter explicitly.
        libpng("default", -1, -1, -1);
        libpng("same", 6, Z_RLE, PNG_FILTER_UP);
        libpng("level9", 9, -1, PNG_ALL_FILTERS);
        libpng("level1", 1, -1, -1);
        auto libtiff = [&](const char* setting, int level, bool g4) {
            const std::string key = k + "/libtiff/tiff/" + setting;
            benchmark::RegisterBenchmark(
                key.c_str(), [=](benchmark::State& s) { RunLibtiff(s, kind, level, g4, key); })
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        };
        if (kind == 2) {
            libtiff("g4", -1, true);
        } else {
            libtiff("default", -1, false);
            libtiff("level9", 9, false);
            libtiff("level1", 1, false);
        }
    }
}

void Table() {
    // ours row, peer row
    std::vector<Pair> pairs;
    // Sets each of our results beside the peer it is meant to be judged by, and one result may
    // appear against several. PDF is compared with libpng because both hold the same kind of
    // filtered and deflated rows.
    for (const char* k : {"colour", "gray", "line art"}) {
        const std::string K = k;
        const bool art = K == "line art";
        auto add = [&](const std::string& a, const std::string& b) {
            pairs.push_back({K + "/" + a, K + "/" + b});
        };
        add("ours/png/default/1t", "libpng/png/default");
        add("ours/png/default/4t", "libpng/png/default");
        add("ours/png/default/autot", "libpng/png/default");
        add("ours/png/default/1t", "libpng/png/same");
        add("ours/png/default/1t", "pillow/png/default");
        add("ours/png/default/autot", "pillow/png/default");
        add("ours/png/fast/1t", "libpng/png/level1");
        add("ours/png/fast/1t", "pillow/png/level1");
        add("ours/png/small/1t", "libpng/png/level9");
        add("ours/png/small/autot", "libpng/png/level9");
        add("ours/png/small/1t", "pillow/png/level9");
        if (art) {
            add("ours/tiff/default/1t", "libtiff/tiff/g4");
            add("ours/tiff/default/1t", "pillow/tiff/g4");
        } else {
            add("ours/tiff/default/1t", "libtiff/tiff/default");
            add("ours/tiff/default/4t", "libtiff/tiff/default");
            add("ours/tiff/default/autot", "libtiff/tiff/default");
            add("ours/tiff/default/1t", "pillow/tiff/default");
            add("ours/tiff/fast/1t", "libtiff/tiff/level1");
            add("ours/tiff/small/1t", "libtiff/tiff/level9");
            add("ours/pdf/default/1t", "libpng/png/default");
            add("ours/pdf/default/autot", "libpng/png/default");
            add("ours/pdf/small/1t", "libpng/png/level9");
            add("ours/jpeg/default/1t", "pillow/jpeg/q90");
        }
    }
    std::printf("\n| page | ours | s | MB | peer | s | MB | speed x | size ours/peer | check ours; "
                "peer |\n|---|---|---:|---:|---|---:|---:|---:|---:|---|\n");
    bool bad = false;
    for (const Pair& p : pairs) {
        auto a = g_results.find(p.ours), b = g_results.find(p.peer);
        // Pairs with a missing or zero time are skipped, so a run narrowed by a benchmark filter,
        // or one without Pillow, still prints the rows it can. This also keeps the speed ratio
        // from dividing by zero.
        if (a == g_results.end() || b == g_results.end() || !a->second.seconds ||
            !b->second.seconds)
            continue;
        const size_t slash = p.ours.find('/');
        const std::string page = p.ours.substr(0, slash);
        // Skips the six characters of "/ours/". In "line art/ours/png/fast/1t" the slash is at 8,
        // so the setting starts at 14: "png/fast/1t". The peer keeps its library's name and skips
        // only the slash.
        const std::string ours = p.ours.substr(slash + 6);
        const std::string peer = p.peer.substr(slash + 1);
        std::printf("| %s | %s | %.3f | %.2f | %s | %.3f | %.2f | %.2f | %.3f | %s; %s |\n",
                    page.c_str(), ours.c_str(), a->second.seconds, a->second.bytes / 1e6,
                    peer.c_str(), b->second.seconds, b->second.bytes / 1e6,
                    b->second.seconds / a->second.seconds,
                    double(a->second.bytes) / double(b->second.bytes), a->second.check.c_str(),
                    b->second.check.c_str());
        // Only our own writers can raise the warning; a peer that differs is seen in its row
        // alone. The exit code is 0 in both cases.
        bad = bad || a->second.check.find("DIFF") != std::string::npos ||
              a->second.check.find("FAIL") != std::string::npos;
    }
    // hardware_concurrency may return 0 when the count is unknown, which is raised to 1, and the
    // number shown stops at 8: a machine with 16 threads prints 8.
    std::printf("\npage: %u x %u at 600 dpi (%.1f MB colour); seconds: best of 3 runs; speed x = "
                "peer seconds / ours; auto = %d threads\n",
                kWidth, kHeight, kWidth * kHeight * 3 / 1e6,
                std::min<int>(8, int(std::max(1u, std::thread::hardware_concurrency()))));
    if (bad)
        std::printf("SOME OUTPUTS DIFFER\n");
}

// The writers' memory: a page eight times as tall as the bench page (a
// whole 600 dpi page and more, 200 MB of colour) fed a block of lines at a
// time from the bench page, the peak of the heap (the writer's own
// buffers; zlib's few hundred KB per stream are not counted) while it is
// written.
void MemoryTable() {
    using imageio::ImageFormat;
    std::printf(
        "\n| memory | format | threads | page MB | peak heap MB |\n|---|---|---:|---:|---:|\n");
    // Fetched before the heap measurement starts, so the page itself is not counted as the
    // writer's memory.
    const Page& p = GetPage(0);
    for (ImageFormat f : {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Pdf})
        for (int threads : {1, 8}) {
            imageio::ImageLayout spec = p.spec;
            // 8 * 1,650 = 13,200 lines of 15,300 bytes, about 202 MB, without ever holding such a
            // page in memory.
            spec.height = p.spec.height * 8;
            const std::string path = FilePath("memory");
            FILE* out = std::fopen(path.c_str(), "wb");
            imageio::WriterOptions o;
            o.threads = threads;
            // Measuring starts just before the writer is created, so its constructor's buffers
            // count. The peak is taken relative to this base, which removes what the program
            // already held.
            const int64_t base = bench::heap::StartPeak();
            std::string error;
            auto w = imageio::ImageWriter::Create(f, out, spec, o, error);
            bool ok = w != nullptr;
            const uint32_t block = 64;
            for (uint32_t y = 0; ok && y < spec.height; y += block) {
                const uint32_t n = std::min(block, spec.height - y);
                const uint32_t from = y % p.spec.height;
                const uint32_t m = std::min(n, p.spec.height - from);
                ok = w->WriteRows(p.rows.data() + size_t(from) * p.spec.RowBytes(), m,
                                  p.spec.RowBytes());
                if (ok && m < n)
                    ok = w->WriteRows(p.rows.data(), n - m, p.spec.RowBytes());
            }
            ok = ok && w->Finish();
            const double peak = double(bench::heap::Peak() - base) / 1e6;
            w.reset();
            std::fclose(out);
            std::remove(path.c_str());
            std::printf("| %s | %s | %d | %.0f | %.1f |\n", ok ? "written" : "FAILED",
                        imageio::FormatName(f), threads,
                        double(spec.RowBytes()) * spec.height / 1e6, peak);
        }
}

} // namespace

// The order matters: Register must come before the benchmarks run, and Table needs the results of
// both the benchmarks and Pillow. RunPillow is not a registered benchmark, so benchmark filters on
// the command line do not affect it. The memory runs come last and use none of the stored results.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    for (int kind = 0; kind < 3; ++kind)
        RunPillow(kind);
    Table();
    MemoryTable();
    benchmark::Shutdown();
    return 0;
}
