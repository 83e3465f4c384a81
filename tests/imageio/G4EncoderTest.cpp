// The Group 4 coder, decoded by libtiff's (an independent decoder): lines
// of every kind of run and mode come back bit for bit.
#include "imageio/G4Encoder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

using imageio::G4Encoder;

namespace {

// Returning 1 tells libtiff the message is dealt with, so its global handler prints nothing.
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The coded page as the one strip of a Group 4 TIFF, read back by libtiff
// in the writers' layout (1 = white); empty when libtiff cannot decode it.
std::vector<uint8_t> DecodeWithLibtiff(const std::string& path, const std::vector<uint8_t>& g4,
                                       uint32_t width, uint32_t height) {
    // The strip is stored raw, so libtiff adds no coding of its own and only its decoder is put to
    // the test.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // In Group 4 data read as MinIsWhite, a 1 bit is black, the reverse of the page layout the
    // coder takes; the loop at the end flips it back.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(g4.data()), tmsize_t(g4.size()));
    TIFFClose(t);
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, Quiet, nullptr);
    // The handlers are taken over when the file is opened, so the options can be freed right
    // after.
    t = TIFFOpenExt(path.c_str(), "r", o);
    TIFFOpenOptionsFree(o);
    if (!t)
        return {};
    const size_t rb = (width + 7) / 8;
    std::vector<uint8_t> out(rb * height);
    bool ok = true;
    // Each line is coded against the one before it, so they are read in order and the first
    // failure ends the loop.
    for (uint32_t y = 0; ok && y < height; ++y)
        ok = TIFFReadScanline(t, out.data() + y * rb, y, 0) == 1;
    TIFFClose(t);
    if (!ok)
        return {};
    // This flips the pad bits past the width too, so the caller has to mask them before comparing.
    for (uint8_t& b : out)
        b = uint8_t(~b); // MinIsWhite: 1 is black
    return out;
}

} // namespace

TEST(G4Encoder, LibtiffDecodesEveryKindOfLine) {
    struct Case {
        const char* name;
        uint32_t width, height;
        int kind;
    };
    // The last number picks the pattern in the switch below. Only the checkerboard's width is a
    // multiple of 8; the other lines end inside a byte.
    const Case cases[] = {
        {"all white", 100, 5, 0},
        {"all black", 100, 5, 1},
        {"one column", 1, 9, 2},
        {"nine columns", 9, 13, 2},
        {"noise", 203, 60, 2},
        {"checkerboard", 64, 16, 3},
        {"drifting edges", 300, 40, 4},
        {"runs past 2560", 7001, 6, 5},
        {"runs of every length", 4100, 70, 6},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t rb = (c.width + 7) / 8;
        std::vector<uint8_t> page(rb * c.height, 0);
        uint32_t rnd = 0x9E3779B9;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                // A xorshift step for each pixel, restarted from the same nonzero seed in each
                // case, so the noise is the same on every run. From zero it would stay zero.
                rnd ^= rnd << 13;
                rnd ^= rnd >> 17;
                rnd ^= rnd << 5;
                bool white = true;
                switch (c.kind) {
                case 0:
                    white = true;
                    break;
                case 1:
                    white = false;
                    break;
                case 2:
                    white = rnd & 1;
                    break;
                case 3:
                    white = (x + y) % 2;
                    break;
                // Edges moving by -4..+4 columns a line: every vertical
                // mode, pass modes and horizontal ones.
                case 4:
                    white = ((x + (y * y * 7) % 9 * (y % 3)) / 13) % 2;
                    break;
                case 5:
                    // Runs of 3000, 3000 and 1001 columns, with the colours swapped on every line.
                    // A run of 3000 exceeds the longest make-up code, 2560, so it takes several
                    // codes.
                    white = (x / 3000 + y) % 2;
                    break;
                // Runs of 1, 2, ... y + 1 columns and longer ones.
                case 6:
                    white = (x / (y * 37 + 1)) % 2;
                    break;
                }
                if (white)
                    page[y * rb + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        std::vector<uint8_t> g4;
        G4Encoder enc(c.width, [&](const uint8_t* d, size_t n) {
            g4.insert(g4.end(), d, d + n);
            return true;
        });
        for (uint32_t y = 0; y < c.height; ++y)
            ASSERT_TRUE(enc.Row(page.data() + y * rb));
        // Coded bytes can still be held in the coder, so g4 is complete only after this call.
        ASSERT_TRUE(enc.Finish());
        auto back = DecodeWithLibtiff(dir.File("g4.tif"), g4, c.width, c.height);
        ASSERT_EQ(page.size(), back.size()) << "libtiff could not decode it";
        if (c.width % 8)
            for (uint32_t y = 0; y < c.height; ++y) {
                // Keeps the width % 8 leftmost bits: for width 203 that is 3 bits, mask 0xE0.
                // Without the check above, a multiple of 8 would give mask 0 and wipe real pixels.
                back[y * rb + rb - 1] &= uint8_t(0xFF << (8 - c.width % 8));
                page[y * rb + rb - 1] &= uint8_t(0xFF << (8 - c.width % 8));
            }
        EXPECT_TRUE(page == back) << "lines differ";
    }
}

// A sink that fails stops the coder.
TEST(G4Encoder, AFailingSinkIsReported) {
    G4Encoder enc(16, [](const uint8_t*, size_t) { return false; });
    const uint8_t row[2] = {0x0F, 0xF0};
    EXPECT_TRUE(enc.Row(row)); // buffered
    // The sink's refusal shows only here, so a caller must check Finish even when every Row
    // succeeded.
    EXPECT_FALSE(enc.Finish());
}
