// CDib and bitmap files: whole files, streaming by blocks and lines, line
// positions, and the reader's handling of files from outside.
#include "imgtk/TestImage.h"
#include "platform/File.h"
#include "scankit/Dib.h"
#include "support/Command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

using imgtk::CDib;
using imgtk::RGBQUAD;
using imgtk_test::Fill;
using imgtk_test::ReadAll;
using imgtk_test::TempDir;
using platform::File;

namespace {

// Each byte is widened to uint32_t before the shift; as a plain int, a byte of 0x80 or more
// shifted by 24 would reach the sign bit. The caller must make sure that at + 3 lies within the
// vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// No widening is needed here: both bytes promote to int, and the largest result, 0xFFFF, fits.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
// Overwrites four bytes in place, lowest byte first, and never grows the vector, so the field must
// already exist.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// An image of the given format with patterned pixels and, for palette
// codes, a patterned colour table.
void MakeImage(CDib& d, uint16_t nBit, int32_t h, int32_t w, uint32_t seed) {
    // A fatal assertion needs a function returning void and leaves only this helper. After a
    // failure here the calling test carries on with an unfinished image, so its own checks fail
    // too.
    ASSERT_EQ(1, d.NewPixelBmp(nBit, h, w, 150, 300));
    if (d.GetPalNColor()) {
        // 256 entries cover the largest table, that of 8 bits per pixel; the smaller palette
        // formats have use for only the first 2 or 16.
        RGBQUAD pal[256];
        Fill(reinterpret_cast<uint8_t*>(pal), sizeof pal, seed + 1);
        // Fill has patterned all four bytes of each entry, and the reserved one is put back to
        // zero as the bitmap format expects.
        for (auto& q : pal)
            q.rgbReserved = 0;
        d.SetPalette(pal);
    }
    ASSERT_EQ(1, d.AllocBuffer(h));
    // The pattern covers the whole buffer, padding at the line ends included, so later comparisons
    // over full strides also show that padding is carried through unchanged.
    Fill(d.GetImgBuf(), size_t(d.GetBufSize()), seed);
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. The
// file is closed before it is read back, so the returned bytes are those of the finished file. The
// image must already have a buffer holding all its lines.
std::vector<uint8_t> WriteWhole(CDib& d, const std::string& path) {
    File f;
    EXPECT_TRUE(f.Open(path, File::Mode::Create));
    EXPECT_EQ(1, d.WriteBmp(f));
    f.Close();
    return ReadAll(path);
}

// Width comes before height here, while MakeImage takes height first; calls therefore pass fm.h,
// fm.w.
struct Format {
    uint16_t nBit;
    int32_t w, h;
};
// Widths are picked with line padding in mind. At 1 bit, 13 pixels take 2 bytes and are padded to
// 4, while 32 pixels fill 4 bytes exactly; at 24 bits, 5 pixels take 15 bytes padded to 16, while
// 4 pixels take 12 with no padding.
const Format kFormats[] = {{1, 13, 5}, {1, 32, 3}, {4, 7, 4},  {8, 5, 6},  {14, 3, 4},
                           {16, 5, 3}, {24, 5, 7}, {24, 4, 2}, {32, 3, 5}, {42, 3, 4}};

} // namespace

// googletest builds a new fixture object for each test, so every test has its own directory and
// the short file names can be reused without clashes.
class DibFile : public testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(DibFile, WholeFileHasTheLayoutAndReadsBackByteExactForEveryDepth) {
    for (const Format& fm : kFormats) {
        SCOPED_TRACE(testing::Message() << "code " << fm.nBit << " " << fm.w << "x" << fm.h);
        CDib d;
        MakeImage(d, fm.nBit, fm.h, fm.w, fm.nBit * 7 + fm.w);
        const std::vector<uint8_t> bytes = WriteWhole(d, m_dir.File("a.bmp"));
        const uint32_t colours = d.GetClrUsed();
        // 14 bytes of file header, 40 of info header, then 4 per colour. With 256 colours the
        // pixels start at 54 + 1024 = 1078; without a table they start at 54.
        const uint32_t off = 54 + 4 * colours;
        const uint32_t s = uint32_t(d.GetLineByte());
        ASSERT_EQ(off + fm.h * s, bytes.size());
        EXPECT_EQ('B', bytes[0]);
        EXPECT_EQ('M', bytes[1]);
        EXPECT_EQ(bytes.size(), Le32(bytes, 2));
        EXPECT_EQ(0, Le16(bytes, 6));
        EXPECT_EQ(0, Le16(bytes, 8));
        EXPECT_EQ(off, Le32(bytes, 10));
        EXPECT_EQ(40u, Le32(bytes, 14));
        EXPECT_EQ(uint32_t(fm.w), Le32(bytes, 18));
        // The height is stored as a positive number, which in a bitmap means that the bottom line
        // comes first in the file.
        EXPECT_EQ(uint32_t(fm.h), Le32(bytes, 22));
        EXPECT_EQ(1, Le16(bytes, 26));
        EXPECT_EQ(fm.nBit, Le16(bytes, 28));
        EXPECT_EQ(fm.h * s, Le32(bytes, 34));
        // MakeImage passes 150 and then 300; differing values make swapped horizontal and vertical
        // resolutions show up.
        EXPECT_EQ(uint32_t(CDib::DpiToPpm(150)), Le32(bytes, 38));
        EXPECT_EQ(uint32_t(CDib::DpiToPpm(300)), Le32(bytes, 42));
        EXPECT_EQ(colours, Le32(bytes, 46));
        EXPECT_EQ(0, std::memcmp(bytes.data() + off, d.GetImgBuf(), fm.h * s));

        File f;
        ASSERT_TRUE(f.Open(m_dir.File("a.bmp"), File::Mode::Read));
        CDib r;
        ASSERT_EQ(1, r.ReadBmp(f));
        EXPECT_EQ(d.GetHeadSize(), r.GetHeadSize());
        EXPECT_EQ(0, std::memcmp(d.GetInfoHeader(), r.GetInfoHeader(), d.GetHeadSize()));
        EXPECT_EQ(0, std::memcmp(&d.GetFileHeader(), &r.GetFileHeader(), 14));
        // A whole read must report every line as held in the buffer, not just allocate room for
        // them.
        ASSERT_EQ(fm.h, r.GetImgBlockNline());
        EXPECT_EQ(0, std::memcmp(d.GetImgBuf(), r.GetImgBuf(), fm.h * s));
    }
}

namespace {

// A decoder that is not ours: Pillow, else ImageMagick. Empty when neither
// is installed (a stand-in script named convert does not count).
using testsupport::PythonWithPillow;

std::string ExternalDecoder() {
    if (!PythonWithPillow().empty())
        return "pillow";
    // Without a convert program the shell writes its complaint to the discarded error stream,
    // fgets gets nothing and the result is empty.
    FILE* p = popen("convert -version 2>/dev/null", "r");
    if (p == nullptr)
        return "";
    char line[256] = {};
    // The 20 characters compared are exactly the length of the expected prefix, so whatever
    // version text follows does not matter.
    const bool magick = fgets(line, sizeof line, p) != nullptr &&
                        std::strncmp(line, "Version: ImageMagick", 20) == 0;
    pclose(p);
    return magick ? "magick" : "";
}

// Both tools write bare red, green, blue bytes, top line first and without line padding, the same
// shape ExpectedRgb builds. The paths are put between single quotes for the shell, so they must
// not contain one themselves.
bool Decode(const std::string& tool, const std::string& bmp, const std::string& raw) {
    std::string cmd;
    if (tool == "pillow")
        cmd = PythonWithPillow() +
              " -c \"import sys; from PIL import Image; "
              "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
              bmp + "' '" + raw + "'";
    else
        cmd = "convert '" + bmp + "' -depth 8 'rgb:" + raw + "'";
    return std::system(cmd.c_str()) == 0;
}

// The image as red, green, blue bytes, top line first.
std::vector<uint8_t> ExpectedRgb(const CDib& d) {
    // Works out the pixels from the buffer without going through the file. It needs a buffer
    // holding the whole image, and handles 1, 4, 8, 24 and 32 bits only.
    std::vector<uint8_t> rgb;
    const int32_t h = d.GetHeight(), w = d.GetWidth(), s = d.GetLineByte();
    const RGBQUAD* t = d.GetRgbQuad();
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* line = d.GetImgBuf() + size_t(h - 1 - y) * s;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t b, g, r;
            // Stays -1 for formats that hold colours directly; any other value is an index into
            // the colour table.
            int idx = -1;
            switch (d.GetNBit()) {
            case 1:
                // The leftmost pixel is the highest bit of its byte: x = 9 is in byte 1, shifted
                // down by 6.
                idx = (line[x / 8] >> (7 - x % 8)) & 1;
                break;
            case 4:
                // Even pixels are in the high half of the byte, odd ones in the low half: x = 3 is
                // the low half of byte 1.
                idx = (line[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
                break;
            case 8:
                idx = line[x];
                break;
            default:
                break;
            }
            if (idx >= 0) {
                b = t[idx].rgbBlue, g = t[idx].rgbGreen, r = t[idx].rgbRed;
            } else {
                // 3 or 4 bytes per pixel; the fourth byte of a 32-bit pixel is skipped.
                const int bpp = d.GetNBit() / 8;
                b = line[bpp * x], g = line[bpp * x + 1], r = line[bpp * x + 2];
            }
            rgb.insert(rgb.end(), {r, g, b});
        }
    }
    return rgb;
}

} // namespace

TEST_F(DibFile, WrittenFilesOpenInAStandardDecoderWithTheSamePixels) {
    const std::string tool = ExternalDecoder();
    if (tool.empty())
        GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
    // Only the depths ExpectedRgb can unpack; codes 14, 16 and 42 from kFormats are left out.
    const Format formats[] = {{1, 13, 5}, {4, 7, 4}, {8, 5, 6}, {24, 5, 7}, {32, 3, 5}};
    for (const Format& fm : formats) {
        SCOPED_TRACE(testing::Message() << tool << " code " << fm.nBit);
        CDib d;
        MakeImage(d, fm.nBit, fm.h, fm.w, fm.nBit + 100);
        if (fm.nBit == 32) // the spare byte is alpha to some decoders
            for (int32_t i = 3; i < d.GetBufSize(); i += 4)
                d.GetImgBuf()[i] = 0;
        WriteWhole(d, m_dir.File("x.bmp"));
        ASSERT_TRUE(Decode(tool, m_dir.File("x.bmp"), m_dir.File("x.rgb")));
        EXPECT_EQ(ExpectedRgb(d), ReadAll(m_dir.File("x.rgb")));
    }
}

// The same image is written three ways: mode 0 by WriteImageBlock from the bottom up, mode 1 by
// WriteImageBlock from the top down, mode 2 by WriteLine from the top down. Each must give the
// same bytes as one WriteBmp, whatever the block size.
TEST_F(DibFile, BlockWritesInEitherOrderAndLineWritesEqualTheWholeWrite) {
    for (const Format& fm : kFormats) {
        SCOPED_TRACE(testing::Message() << "code " << fm.nBit);
        CDib whole;
        MakeImage(whole, fm.nBit, fm.h, fm.w, 3);
        const std::vector<uint8_t> expect = WriteWhole(whole, m_dir.File("w.bmp"));
        const int32_t s = whole.GetLineByte(), h = fm.h;
        // The image line i (0 = top) is file row h - 1 - i of the whole buffer.
        auto row = [&](int32_t i) { return whole.GetImgBuf() + size_t(h - 1 - i) * s; };

        for (int32_t block : {1, 2, 3}) {
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(testing::Message() << "block " << block << " mode " << mode);
                CDib part;
                // Size, resolution and colour table must match those of the whole image, since the
                // headers are compared as well.
                ASSERT_EQ(1, part.NewPixelBmp(fm.nBit, h, fm.w, 150, 300, whole.GetRgbQuad()));
                ASSERT_EQ(1, part.AllocBuffer(block));
                File f;
                ASSERT_TRUE(f.Open(m_dir.File("p.bmp"), File::Mode::Create));
                ASSERT_EQ(1, part.WriteBmpHead(f));
                if (mode == 2) {
                    // Moves past the rows still to be written, to where the top line ends;
                    // WriteLine then works back towards the headers.
                    ASSERT_EQ(1, part.LineMoveHome(f));
                }
                for (int32_t done = 0; done < h;) {
                    const int32_t n = std::min(block, h - done);
                    // Bottom-up (mode 0) takes blocks from the bottom of the image.
                    const int32_t first = mode == 0 ? h - n - done : done;
                    for (int32_t k = 0; k < n; ++k) // buffer line 0 = lowest line
                        std::memcpy(part.GetImgBuf() + size_t(k) * s, row(first + n - 1 - k), s);
                    const int32_t wrote =
                        mode == 2 ? part.WriteLine(f, n) : part.WriteImageBlock(f, first, n);
                    ASSERT_EQ(n, wrote);
                    if (mode == 2) {
                        // Although lines lie backwards in the file, the position counts image
                        // lines from the top, so it grows by n with each write.
                        EXPECT_EQ(done + n, part.GetLinePosition(f));
                    }
                    done += n;
                }
                f.Close();
                EXPECT_EQ(expect, ReadAll(m_dir.File("p.bmp")));
            }
        }
    }
}

TEST_F(DibFile, LinePositionsAddressTheFileBackwards) {
    CDib d;
    MakeImage(d, 24, 5, 2, 9); // stride 8
    WriteWhole(d, m_dir.File("l.bmp"));
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("l.bmp"), File::Mode::Read));
    ASSERT_EQ(1, d.LineMoveHome(f));
    EXPECT_EQ(54 + 5 * 8, f.GetPosition());
    EXPECT_EQ(0, d.GetLinePosition(f));
    ASSERT_EQ(1, d.LineMoveEnd(f));
    EXPECT_EQ(54, f.GetPosition());
    EXPECT_EQ(5, d.GetLinePosition(f));
    ASSERT_EQ(1, d.LineMoveTo(f, 1));
    EXPECT_EQ(54 + 4 * 8, f.GetPosition());
    ASSERT_EQ(1, d.LineMove(f, 2));
    EXPECT_EQ(3, d.GetLinePosition(f));
    EXPECT_EQ(0, d.LineMove(f, 100)) << "before the start of the file";
}

TEST_F(DibFile, ReadLineTakesTheLastLineOfEachGroup) {
    CDib img;
    MakeImage(img, 8, 5, 4, 11); // stride 4, file rows = buffer lines
    std::vector<uint8_t> rows(img.GetImgBuf(), img.GetImgBuf() + 20);
    auto line = [&](int32_t i) {
        return std::vector<uint8_t>(&rows[(4 - i) * 4], &rows[(4 - i) * 4] + 4);
    };
    WriteWhole(img, m_dir.File("r.bmp"));
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("r.bmp"), File::Mode::Read));
    CDib d;
    ASSERT_EQ(1, d.ReadBmpHead(f));
    // Room for more lines than the image has, so that the counts returned below are limited by the
    // file and not by the buffer.
    ASSERT_EQ(1, d.AllocBuffer(10));
    ASSERT_EQ(1, d.LineMoveHome(f));
    ASSERT_EQ(2, d.ReadLine(f, 10, 2));
    EXPECT_EQ(line(3), std::vector<uint8_t>(d.GetImgBuf(), d.GetImgBuf() + 4));
    EXPECT_EQ(line(1), std::vector<uint8_t>(d.GetImgBuf() + 4, d.GetImgBuf() + 8));
    EXPECT_EQ(4, d.GetLinePosition(f));

    // Step 1 reads downward in blocks, bottom line first.
    ASSERT_EQ(1, d.LineMoveTo(f, 1));
    ASSERT_EQ(3, d.ReadLine(f, 3, 1));
    EXPECT_EQ(line(3), std::vector<uint8_t>(d.GetImgBuf(), d.GetImgBuf() + 4));
    EXPECT_EQ(line(1), std::vector<uint8_t>(d.GetImgBuf() + 8, d.GetImgBuf() + 12));
    EXPECT_EQ(4, d.GetLinePosition(f));
    EXPECT_EQ(1, d.ReadLine(f, 3, 1)) << "one line left below";
    EXPECT_EQ(0, d.ReadLine(f, 3, 1));
    EXPECT_EQ(0, d.ReadLine(f, 3, 0)) << "step 0 reads nothing";
}

TEST_F(DibFile, WriteLineFromHomeWritesTheTopLines) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(8, 4, 4, 100, 100));
    ASSERT_EQ(1, d.AllocBuffer(4));
    std::memset(d.GetImgBuf(), 0x11, 16);
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("h.bmp"), File::Mode::Create));
    ASSERT_EQ(1, d.WriteBmp(f)); // every row 0x11
    // The file keeps its four rows while the buffer shrinks to two lines, so WriteLine replaces
    // part of an existing image.
    ASSERT_EQ(1, d.AllocBuffer(2));
    std::memset(d.GetImgBuf(), 0xA1, 4); // buffer line 0 = image line 1
    std::memset(d.GetImgBuf() + 4, 0xA0, 4);
    ASSERT_EQ(1, d.LineMoveHome(f));
    // A count of 0 stands for the buffer's capacity, here 2 lines.
    EXPECT_EQ(2, d.WriteLine(f, 0));
    EXPECT_EQ(2, d.GetLinePosition(f));
    f.Close();
    const std::vector<uint8_t> bytes = ReadAll(m_dir.File("h.bmp"));
    // 14 + 40 + 256 * 4, the start of the pixels in an 8-bit file.
    const size_t off = 1078;
    EXPECT_EQ(0x11, bytes[off + 0 * 4]); // image line 3
    EXPECT_EQ(0x11, bytes[off + 1 * 4]); // image line 2
    EXPECT_EQ(0xA1, bytes[off + 2 * 4]); // image line 1
    EXPECT_EQ(0xA0, bytes[off + 3 * 4]); // image line 0
}

TEST_F(DibFile, BlocksReachingOutsideTheImageAreCut) {
    CDib img;
    MakeImage(img, 8, 6, 4, 5);
    const std::vector<uint8_t> orig = WriteWhole(img, m_dir.File("c.bmp"));
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("c.bmp"), File::Mode::ReadWrite));
    CDib d;
    ASSERT_EQ(1, d.ReadBmpHead(f));
    ASSERT_EQ(1, d.AllocBuffer(4));
    // Lines 1..3: buffer line 0 is image line 3 = file row 2.
    ASSERT_EQ(3, d.ReadImageBlock(f, 1, 3));
    EXPECT_EQ(0, std::memcmp(d.GetImgBuf(), img.GetImgBuf() + 2 * 4, 12));
    // nLines 0 means the capacity; lines 4..7 hold only 4 and 5.
    ASSERT_EQ(2, d.ReadImageBlock(f, 4, 0));
    EXPECT_EQ(0, std::memcmp(d.GetImgBuf(), img.GetImgBuf(), 8));
    EXPECT_EQ(0, d.ReadImageBlock(f, 6, 2));
    EXPECT_EQ(0, d.ReadImageBlock(f, -9, 2));
    // A write reaching below the image never touches the headers.
    ASSERT_EQ(1, d.AllocBuffer(4));
    std::memset(d.GetImgBuf(), 0x5A, 16);
    EXPECT_EQ(2, d.WriteImageBlock(f, 4, 4));
    f.Close();
    const std::vector<uint8_t> now = ReadAll(m_dir.File("c.bmp"));
    ASSERT_EQ(orig.size(), now.size());
    EXPECT_TRUE(std::equal(orig.begin(), orig.begin() + 1078, now.begin()));
    EXPECT_EQ(0x5A, now[1078]);
    EXPECT_EQ(0x5A, now[1078 + 7]);
    EXPECT_EQ(orig[1078 + 8], now[1078 + 8]);
}

TEST_F(DibFile, WriteFailuresAreReported) {
    struct stat st {};
    // /dev/full is a Linux device that opens normally but fails every write with "no space left";
    // systems without it skip the test.
    if (stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full";
    CDib d;
    MakeImage(d, 24, 200, 300, 1);
    File f;
    ASSERT_TRUE(f.Open("/dev/full", File::Mode::ReadWrite));
    // The header is only 54 bytes, so a failure must be reported even for a write small enough to
    // sit in an output buffer.
    EXPECT_EQ(0, d.WriteBmpHead(f));
    EXPECT_EQ(0, d.WriteBmp(f));
    EXPECT_EQ(0, d.WriteImageBlock(f, 0, 10));
}

// --- files from outside ------------------------------------------------------

namespace {

std::vector<uint8_t> ValidFile(const TempDir& dir) {
    CDib d;
    MakeImage(d, 8, 3, 5, 77); // 1078-byte head, stride 8
    return WriteWhole(d, dir.File("valid.bmp"));
}

} // namespace

TEST_F(DibFile, DamagedHeadersAndTruncatedFilesFailCleanly) {
    const std::vector<uint8_t> good = ValidFile(m_dir);
    // Pins the layout that the numbers in the table below rely on: pixels from 1078, three rows of
    // 8 bytes, 1102 bytes in all.
    ASSERT_EQ(1078u + 24u, good.size());
    struct Damage {
        const char* what;
        size_t at; // 0 with size 0: truncate to `value` bytes
        int size;
        uint32_t value;
    };
    // The limits come from the valid file. Four lines would need 1078 + 32 = 1110 bytes of 1102;
    // an info header of 1065 exceeds the 1078 - 14 = 1064 before the pixels; a 124-byte one with
    // 256 colours needs 14 + 124 + 1024 = 1162; 0x10000000 lines of 8 bytes are 2^31, one more
    // than int32_t holds.
    const Damage damages[] = {
        {"empty file", 0, 0, 0},
        {"half a file header", 0, 0, 7},
        {"file header only", 0, 0, 14},
        {"half an info header", 0, 0, 30},
        {"colour table cut", 0, 0, 600},
        {"rows cut", 0, 0, 1078 + 23},
        {"not BM", 0, 2, 0x4D43},
        {"offset inside the file header", 10, 4, 20},
        {"offset before the colour table end... below an info header", 10, 4, 53},
        {"offset past the end of the file", 10, 4, 5000},
        {"offset beyond a 16-bit header block", 10, 4, 0x10000 + 14 + 40},
        {"offset at 4 GiB", 10, 4, 0xFFFFFFFF},
        {"info header size 12", 14, 4, 12},
        {"negative width", 18, 4, 0xFFFFFFFB},
        {"negative height", 22, 4, 0xFFFFFFFD},
        {"depth 2", 28, 2, 2},
        {"depth 0", 28, 2, 0},
        {"depth 0xFFFF", 28, 2, 0xFFFF},
        {"stride overflows", 18, 4, 0x7FFFFFFF},
        {"height x stride overflows", 22, 4, 0x10000000},
        {"height beyond the rows", 22, 4, 4},
        // What the reader does not decode is refused, never returned as
        // pixels.
        {"run-length 8", 30, 4, 1},
        {"run-length 4", 30, 4, 2},
        {"bit fields", 30, 4, 3},
        {"JPEG", 30, 4, 4},
        {"PNG", 30, 4, 5},
        {"compression 0xFFFFFFFF", 30, 4, 0xFFFFFFFF},
        {"planes 0", 26, 2, 0},
        {"planes 2", 26, 2, 2},
        {"info header size 4 GiB", 14, 4, 0xFFFFFFFF},
        {"info header beyond the header block", 14, 4, 1065},
        {"V5 info header before a colour table", 14, 4, 124},
        {"257 colours at 8 bits", 46, 4, 257},
        {"4 G colours at 8 bits", 46, 4, 0xFFFFFFFF},
        {"width 0", 18, 4, 0},
        {"height 0", 22, 4, 0},
    };
    for (const Damage& dm : damages) {
        SCOPED_TRACE(dm.what);
        // Each case starts from a fresh copy, so only the one named field or length differs from a
        // file that reads.
        std::vector<uint8_t> bad = good;
        if (dm.size == 0) {
            bad.resize(dm.value);
        } else if (dm.size == 2) {
            bad[dm.at] = uint8_t(dm.value);
            bad[dm.at + 1] = uint8_t(dm.value >> 8);
        } else {
            Put32(bad, dm.at, dm.value);
        }
        imgtk_test::WriteAll(m_dir.File("bad.bmp"), bad);
        File f;
        ASSERT_TRUE(f.Open(m_dir.File("bad.bmp"), File::Mode::Read));
        CDib d;
        EXPECT_EQ(0, d.ReadBmp(f));
        // A refused file must leave neither a buffer nor a line count behind, including for cases
        // where the headers read well and only the rows are missing.
        EXPECT_EQ(nullptr, d.GetImgBuf());
        EXPECT_EQ(0, d.GetBufNLine());
    }
}

TEST_F(DibFile, ZeroWidthWithABillionLinesIsRefused) {
    std::vector<uint8_t> bad = ValidFile(m_dir);
    Put32(bad, 18, 0);
    // At width 0 the rows take no bytes, so the file's length cannot rule out any height; the
    // width itself has to be the reason for refusal.
    Put32(bad, 22, 1000000000);
    imgtk_test::WriteAll(m_dir.File("bad.bmp"), bad);
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("bad.bmp"), File::Mode::Read));
    CDib d;
    EXPECT_EQ(0, d.ReadBmp(f));
    EXPECT_EQ(0, d.ReadBmpHead(f));
}

TEST_F(DibFile, LargerInfoHeaderWithoutColourTableReads) {
    // Other programs write 24-bit files with a 124-byte (V5) info header.
    CDib d;
    MakeImage(d, 24, 4, 7, 5);
    std::vector<uint8_t> bytes = WriteWhole(d, m_dir.File("v3.bmp"));
    // Adds 84 zero bytes at offset 54, between the 40-byte info header and the pixels. The fields
    // changed next are at offsets 2, 10 and 14, before the insertion, so their places do not move.
    bytes.insert(bytes.begin() + 14 + 40, 124 - 40, 0);
    Put32(bytes, 14, 124);
    // The pixels now start at 54 + 84 = 138. This offset, the header size and the file size must
    // agree with the inserted bytes.
    Put32(bytes, 10, Le32(bytes, 10) + 84);
    Put32(bytes, 2, Le32(bytes, 2) + 84);
    imgtk_test::WriteAll(m_dir.File("v5.bmp"), bytes);
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("v5.bmp"), File::Mode::Read));
    CDib r;
    ASSERT_EQ(1, r.ReadBmp(f));
    EXPECT_EQ(r.GetWidth(), 7);
    EXPECT_EQ(r.GetHeight(), 4);
    EXPECT_EQ(0, std::memcmp(d.GetImgBuf(), r.GetImgBuf(), size_t(4 * d.GetLineByte())));
}

TEST_F(DibFile, StreamingReadsOfATruncatedFileHoldOnlyWhatIsThere) {
    std::vector<uint8_t> bytes = ValidFile(m_dir);
    bytes.resize(1078 + 8 + 5); // file row 0 and part of row 1
    imgtk_test::WriteAll(m_dir.File("t.bmp"), bytes);
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("t.bmp"), File::Mode::Read));
    CDib d;
    // Reading the head succeeds although rows are missing; ReadBmp refuses such a file, while
    // streaming finds the gap only when it reads.
    ASSERT_EQ(1, d.ReadBmpHead(f));
    ASSERT_EQ(1, d.AllocBuffer(3));
    // Only file row 0, the bottom line of the image, is complete; the 5 bytes of row 1 do not
    // count as a line.
    EXPECT_EQ(1, d.ReadImageBlock(f, 0, 3));
    ASSERT_EQ(1, d.LineMoveHome(f));
    EXPECT_EQ(0, d.ReadLine(f, 1, 1)) << "the top line is missing";
    ASSERT_EQ(1, d.LineMoveHome(f));
    EXPECT_EQ(0, d.ReadLine(f, 1, 2));
}

TEST_F(DibFile, NonBitmapLeavesTheObjectAsItWas) {
    CDib d;
    ASSERT_EQ(1, d.NewPixelBmp(24, 2, 2, 100, 100));
    // 64 bytes are enough for both headers, so the file is refused for its contents and not for
    // being short.
    imgtk_test::WriteAll(m_dir.File("n.bin"), std::vector<uint8_t>(64, 'x'));
    File f;
    ASSERT_TRUE(f.Open(m_dir.File("n.bin"), File::Mode::Read));
    EXPECT_EQ(0, d.ReadBmpHead(f));
    EXPECT_EQ(2, d.GetWidth());
    // The file header is the exception: it now holds the first two bytes read, both 'x' (0x78),
    // while the image size is kept. The unary plus gives EXPECT_EQ an int value instead of a
    // reference to the header field.
    EXPECT_EQ(0x7878, +d.GetFileHeader().bfType);
}
