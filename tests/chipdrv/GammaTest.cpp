// Gamma tables: the curve, the gamma file (round trip and damaged files),
// the download from the front end and the map written into the chip.
#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/LM9832.h"
#include "platform/ChildProcess.h"

#include <sstream>

namespace reg = chipdrv::reg;
using chipdrv::kGammaEntries;

namespace chiptest {
namespace {

using GammaTest = FakeChipTest;

struct CurveCase {
    int16_t g;
    int16_t bk;
    uint32_t index;
    uint8_t value;
};

// Results are cut, not rounded. With g = 10, input 1024 is a quarter of 4096 and 255 x sqrt(0.25)
// = 127.5 gives 127; with g = -10 the quarter is squared, and 15.9 gives 15. Input 256 lies inside
// the linear segment, which ends near input 321, so it yields 56 where the bare curve would yield
// 63. With g = 0 the entry is the index divided by 16.
TEST(GammaCurve, Entries) {
    // Exponent 2 (g = 10) and 0.5 (g = -10); linear segment to 20/255.
    const CurveCase cases[] = {
        {10, 20, 0, 0},      {10, 20, 256, 56},   {10, 20, 1024, 127}, {10, 20, 2048, 180},
        {10, 20, 4095, 254}, {-10, 20, 1024, 15}, {-10, 20, 2048, 63}, {-10, 20, 4095, 254},
        {0, 20, 4095, 255},  {0, 20, 17, 1},      {10, 0, 0, 0},       {10, 0, 1, 3},
    };
    for (const auto& c : cases) {
        uint8_t table[kGammaEntries];
        chipdrv::CLM9831::MakeGammaCurve(table, 12, c.g, c.bk);
        EXPECT_EQ(table[c.index], c.value) << "g=" << c.g << " bk=" << c.bk << " i=" << c.index;
    }
}

TEST(GammaCurve, SrgbEntriesAreTheStandardsCurve) {
    // 12-bit linear light in (4095 = full scale), the 8-bit sRGB code out:
    // the linear toe (slope 12.92), middle gray 18 % at 118, half light at
    // 188, full scale at 255.
    const std::pair<uint32_t, uint8_t> cases[] = {{0, 0},     {1, 1},      {12, 10},   {100, 43},
                                                  {737, 118}, {2048, 188}, {4095, 255}};
    uint8_t table[kGammaEntries];
    chipdrv::CLM9831::MakeSrgbCurve(table);
    for (const auto& [index, value] : cases)
        EXPECT_EQ(table[index], value) << index;
    for (uint32_t i = 1; i < kGammaEntries; ++i)
        ASSERT_LE(table[i - 1], table[i]) << i;
}

// A model whose images are sRGB starts its gamma file as the sRGB curve
// and encodes its 14-bit output; "GammaFile_On" 0 keeps linear images.
TEST_F(GammaTest, AnSrgbModelStartsItsFileAsTheSrgbCurve) {
    for (const char* on : {"1", "0", "2"}) {
        SCOPED_TRACE(on);
        WriteIni("model.ini",
                 std::string("[Calibration]\nGamma_Curve=sRGB\nGammaFile_On=") + on + "\n");
        auto& d = Make();
        const std::string name = std::string("Srgb") + on;
        DriverTestAccess::SetModelName(d, name.c_str());
        ASSERT_EQ(d.SetupGamma(), 1);
        const bool srgb = on[0] == '1';
        EXPECT_EQ(d.OutputIsSrgb(), srgb);
        EXPECT_EQ(d.StoredGamma()[1][2048], srgb ? 188 : 128);
        if (srgb) {
            EXPECT_NE(ReadText(State(name + ".gam")).find("2048\t188\t188\t188\n"),
                      std::string::npos);
        }
    }
    WriteIni("model.ini", "[Calibration]\nGamma_Curve=Linear\n");
    auto& d = Make();
    DriverTestAccess::SetModelName(d, "Lin");
    ASSERT_EQ(d.SetupGamma(), 1);
    EXPECT_FALSE(d.OutputIsSrgb());
    EXPECT_EQ(d.StoredGamma()[0][2048], 128);
}

// The identity file an older, linear version left in the state directory
// gives way to the sRGB curve on an sRGB model (else every image stays
// linear after an upgrade); any other curve in that file is the user's and
// stays, and a linear model keeps the identity file.
TEST_F(GammaTest, ALeftoverIdentityFileGivesWayToSrgb) {
    std::string identity = ";Gamma Data (idx, red, green, blue)\n";
    for (uint32_t i = 0; i < kGammaEntries; ++i) {
        const std::string v = std::to_string(i / 16);
        identity += std::to_string(i) + "\t" + v + "\t" + v + "\t" + v + "\n";
    }
    std::string custom = identity;
    custom.replace(custom.find("\n2048\t128\t128\t128\n"), 20, "\n2048\t129\t128\t128\n");
    struct Case {
        const char* curve;
        const std::string* file;
        uint8_t red2048;
        bool rewritten;
    } cases[] = {{"sRGB", &identity, 188, true},
                 {"sRGB", &custom, 129, false},
                 {"Linear", &identity, 128, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.curve) + (c.file == &identity ? " identity" : " custom"));
        WriteIni("model.ini",
                 std::string("[Calibration]\nGammaFile_On=1\nGamma_Curve=") + c.curve + "\n");
        auto& d = Make();
        DriverTestAccess::SetModelName(d, "Old");
        std::filesystem::create_directories(std::filesystem::path(State("Old.gam")).parent_path());
        WriteText(State("Old.gam"), *c.file);
        ASSERT_EQ(d.SetupGamma(), 1);
        EXPECT_EQ(d.StoredGamma()[0][2048], c.red2048);
        EXPECT_EQ(d.StoredGamma()[1][2048], c.red2048 == 129 ? 128 : c.red2048);
        EXPECT_EQ(ReadText(State("Old.gam")) != *c.file, c.rewritten);
    }
}

TEST_F(GammaTest, MissingFileIsCreatedFromIdentity) {
    auto& d = Make();
    DriverTestAccess::SetModelName(d, "ModelA");
    ASSERT_EQ(d.SetupGamma(), 1);
    const std::string text = ReadText(State("ModelA.gam"));
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4097u);
    EXPECT_EQ(lines[0], ";Gamma Data (idx, red, green, blue)");
    EXPECT_EQ(lines[1], "0\t0\t0\t0");
    EXPECT_EQ(lines[4096], "4095\t255\t255\t255");
}

// The gamma file lives in the state directory, which the scanner group may
// share with root: a link planted in its place is replaced, its target
// keeps its bytes.
TEST_F(GammaTest, ALinkInTheGammaFilesPlaceIsReplacedNeverWrittenThrough) {
    auto& d = Make();
    const std::string path = State("Linked.gam"), victim = Ini("victim.txt");
    WriteIni("victim.txt", "not a gamma file\n");
    // create_symlink throws when the parent directory does not exist, so the directory is made
    // first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(victim, path);
    ASSERT_EQ(d.WriteGammaFile(path.c_str()), 1);
    EXPECT_TRUE(ReadText(victim) == "not a gamma file\n") << "the link's target was written";
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadText(path).rfind(";Gamma Data", 0), 0u);
}

TEST_F(GammaTest, RoundTripKeepsTables) {
    auto& d = Make();
    std::vector<uint8_t> tables(3 * kGammaEntries);
    // 4096 x 7 is a multiple of 256, so i * 7 alone would give three identical tables. The added i
    // / 4096 (0, 1 or 2) sets the colours apart, so that swapped columns are noticed.
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    ASSERT_EQ(d.DownLoadGamma(tables.data(), static_cast<int32_t>(tables.size())), 1);
    ASSERT_EQ(d.WriteGammaFile(Ini("rt.gam").c_str()), 1);
    // Without this the comparison below would pass even if ReadGammaFile stored nothing.
    d.StoreGammaTables(tables.data() + 4096, tables.data(), tables.data()); // scramble
    ASSERT_EQ(d.ReadGammaFile(Ini("rt.gam").c_str()), 1);
    EXPECT_EQ(0, std::memcmp(d.StoredGamma(), tables.data(), tables.size()));
}

TEST_F(GammaTest, WriterKilledAtRandomPointsLeavesAWholeFile) {
    // Generation g: entries never 0, so a cut file (whose missing entries
    // read as 0) cannot pass for any generation.
    const auto tablesOf = [](long g) {
        std::vector<uint8_t> t(3 * kGammaEntries);
        // Values run from 1 to 255, and generations 255 apart have the same tables.
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<uint8_t>((g + static_cast<long>(i)) % 255 + 1);
        return t;
    };
    auto& d = Make();
    const std::string path = Ini("killed.gam");
    const auto write = [&](long g) {
        auto t = tablesOf(g);
        return d.DownLoadGamma(t.data(), static_cast<int32_t>(t.size())) == 1 &&
               d.WriteGammaFile(path.c_str()) == 1;
    };
    const auto check = [&](int round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(d.ReadGammaFile(path.c_str()), 1);
        // The first entry v leads back to generation v - 1: 200 gives 199, and 199 % 255 + 1 is
        // 200 again. The comparison runs over all three tables, 3 x 4096 bytes from the first one
        // on, so a file that mixes rows of two generations fails as well as a cut one.
        const uint8_t* read = d.StoredGamma()[0];
        // The generation the first entry names (mod 255), then all of it.
        const auto whole = tablesOf(read[0] == 0 ? 0 : read[0] - 1);
        EXPECT_NE(read[0], 0);
        EXPECT_EQ(0, std::memcmp(read, whole.data(), whole.size()));
    };
    ASSERT_TRUE(platformtest::KillWriterRepeatedly(50, 26, 20000, write, check));
}

struct DamagedCase {
    const char* name;
    std::string text;
    // index -> expected (r, g, b); every other entry must be 0.
    std::vector<std::pair<uint32_t, std::array<uint8_t, 3>>> set;
};

// Damage does not make the read fail: ReadGammaFile returns 1 for all of these texts, even an
// empty one. Bad lines are skipped, and entries without a good line become 0.
TEST_F(GammaTest, DamagedFilesReadTolerantly) {
    // Glued to the last number of the long line, this also shows that a letter ends a number. The
    // later pieces of that line hold only this text and yield no entry.
    const std::string longJunk(200, 'x');
    // Numbers follow C notation, so 0x10 is 16 and 010 is 8. Values keep their low byte (0x1FF and
    // -1 both give 0xFF), but an index outside 0 to 4095 drops its line instead of wrapping. Texts
    // with zero bytes need an explicit length, as a string made from a plain literal would end at
    // the first zero. The literals are split where a digit follows an escape, because the digit
    // would otherwise become part of it.
    const DamagedCase cases[] = {
        {"one line", "2048 1 2 3\n", {{2048, {1, 2, 3}}}},
        {"hex index and octal value", "0x10 010 0x1FF -1\n", {{16, {8, 0xFF, 0xFF}}}},
        {"comments and blanks", "  ;5 5 5 5\n\n \t\n7\t1\t2\t3\n", {{7, {1, 2, 3}}}},
        {"three numbers ignored", "9 1 2\n10 4 5 6\n", {{10, {4, 5, 6}}}},
        {"out of range index",
         "4096 1 1 1\n-1 2 2 2\n99999999999999999999 3 3 3\n4095 9 9 9\n",
         {{4095, {9, 9, 9}}}},
        {"junk", "abc 1 2 3\n1,2,3,4\n\x01\x02\xff\n", {}},
        // A long line is read in pieces of 79 characters; the piece that
        // starts at offset 79 holds a data line of its own.
        {"long line", std::string(79, ' ') + "12 3 4 5" + longJunk + "\n", {{12, {3, 4, 5}}}},
        {"stops after 4095", "4095 1 1 1\n3 7 7 7\n", {{4095, {1, 1, 1}}}},
        {"no newline at end", "100 1 2 3", {{100, {1, 2, 3}}}},
        {"binary zeros", std::string("5 1 1 1\n\0\0\0 8 8 8 8\n", 20), {{5, {1, 1, 1}}}},
        {"CRLF line ends", "7 1 2 3\r\n8 4 5 6\r\n", {{7, {1, 2, 3}}, {8, {4, 5, 6}}}},
        // A mark is no white space: the first line yields no number.
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "7 1 2 3\n8 4 5 6\n",
         {{8, {4, 5, 6}}}},
        // Every character is followed by a zero byte, which ends each line
        // read as text before its second character.
        {"UTF-16 with a mark",
         std::string("\xFF\xFE"
                     "7\0 \0"
                     "1\0 \0"
                     "2\0 \0"
                     "3\0\n\0",
                     18),
         {}},
        {"UTF-16 without a mark",
         std::string("7\0 \0"
                     "1\0 \0"
                     "2\0 \0"
                     "3\0\n\0",
                     16),
         {}},
        {"duplicate index: the last wins", "9 1 1 1\n9 2 2 2\n", {{9, {2, 2, 2}}}},
        {"values past 8 bits keep their low 8 bits", "3 256 257 511\n", {{3, {0, 1, 255}}}},
        {"negative values", "4 -1 -2 -256\n", {{4, {255, 254, 0}}}},
        {"signs and tabs", "+5\t+1\t+2\t+3\n", {{5, {1, 2, 3}}}},
        {"text after the four numbers", "11 1 2 3 junk\n", {{11, {1, 2, 3}}}},
        {"1 MB line", std::string(1 << 20, 'x') + "\n6 1 2 3\n", {{6, {1, 2, 3}}}},
        {"the written header",
         ";Gamma Data (idx, red, green, blue)\n0\t0\t0\t0\n1\t9\t9\t9\n",
         {{1, {9, 9, 9}}}},
        {"only a comment without a line end", ";x", {}},
        {"empty", "", {}},
    };
    // One driver serves all cases, so an entry left over from the case before would show: index
    // 2048, set by the first, must be 0 again in the second.
    auto& d = Make();
    for (const auto& c : cases) {
        WriteText(Ini("bad.gam"), c.text);
        ASSERT_EQ(d.ReadGammaFile(Ini("bad.gam").c_str()), 1) << c.name;
        uint8_t expected[3][kGammaEntries] = {};
        for (const auto& [i, rgb] : c.set)
            for (int ch = 0; ch < 3; ++ch)
                expected[ch][i] = rgb[ch];
        EXPECT_EQ(0, std::memcmp(d.StoredGamma(), expected, sizeof expected)) << c.name;
    }
}

TEST_F(GammaTest, UnreadableFileLeavesTables) {
    auto& d = Make();
    // Fills the tables with the identity first, so that the 255 below proves a failed open keeps
    // them. A file that opens but holds nothing useful clears them instead.
    d.SetupGamma();
    EXPECT_EQ(d.ReadGammaFile(Ini("missing/none.gam").c_str()), 0);
    EXPECT_EQ(d.StoredGamma()[1][4095], 255);
}

TEST_F(GammaTest, SettingsComputeTablesAndRewriteFile) {
    WriteIni("model.ini", "[Calibration]\nGammaFile_On=2\nRGamma=10\nGGamma=-10\n");
    auto& d = Make();
    DriverTestAccess::SetModelName(d, "M");
    WriteText(Ini("M.gam"), "0 9 9 9\n");
    ASSERT_EQ(d.SetupGamma(), 1);
    EXPECT_EQ(d.StoredGamma()[0][1024], 127);
    EXPECT_EQ(d.StoredGamma()[1][1024], 15);
    EXPECT_EQ(d.StoredGamma()[2][1024], 64); // identity
    EXPECT_NE(ReadText(State("M.gam")).find("1024\t127\t15\t64\n"), std::string::npos);
    EXPECT_EQ(ReadText(Ini("M.gam")), "0 9 9 9\n") << "the file beside the INI is never written";
}

// A gamma file shipped beside the INI applies until the driver has one of
// its own in the state directory, which then wins; neither read writes.
TEST_F(GammaTest, StateGammaFileFirstThenTheShippedOne) {
    WriteIni("model.ini", "[Calibration]\nGammaFile_On=1\n");
    auto& d = Make();
    DriverTestAccess::SetModelName(d, "S");
    WriteText(Ini("S.gam"), "1024 100 101 102\n");
    ASSERT_EQ(d.SetupGamma(), 1);
    EXPECT_EQ(d.StoredGamma()[0][1024], 100);
    EXPECT_FALSE(std::filesystem::exists(State("S.gam")));
    WriteText(State("S.gam"), "1024 7 8 9\n");
    ASSERT_EQ(d.SetupGamma(), 1);
    EXPECT_EQ(d.StoredGamma()[0][1024], 7);
    EXPECT_EQ(d.StoredGamma()[2][1024], 9);
    EXPECT_EQ(ReadText(Ini("S.gam")), "1024 100 101 102\n");
}

TEST_F(GammaTest, GammaFileOffKeepsIdentityAndWritesNothing) {
    WriteIni("model.ini", "[Calibration]\nGammaFile_On=0\n");
    auto& d = Make();
    DriverTestAccess::SetModelName(d, "Off");
    ASSERT_EQ(d.SetupGamma(), 1);
    EXPECT_EQ(d.StoredGamma()[0][4095], 255);
    EXPECT_FALSE(std::filesystem::exists(Ini("Off.gam")));
    EXPECT_FALSE(std::filesystem::exists(State("Off.gam")));
}

TEST_F(GammaTest, DownLoadGammaSizes) {
    auto& d = Make();
    // The three spare bytes keep the refused size of 12,291 within the buffer.
    std::vector<uint8_t> tables(3 * kGammaEntries + 3, 0x5A);
    // The accepted sizes are those whose third, cut to a whole number, is 4096: 12,290 passes,
    // while 12,291 gives 4097 and 12,287 gives 4095. 77,824 passes because its low 16 bits are
    // 12,288, and only that many bytes may be read from the buffer.
    const std::pair<int32_t, int32_t> cases[] = {
        {3 * 4096, 1},         {3 * 4096 + 1, 1}, {3 * 4096 + 2, 1},
        {3 * 4096 + 3, 0},     {3 * 4096 - 1, 0}, {0, 0},
        {3 * 4096 + 65536, 1}, // the size counts as 16 bits
    };
    for (const auto& [size, ok] : cases) {
        // Back to the identity before each size, so the last blue entry tells the outcome: 0x5A if
        // the tables were taken, 255 if they were refused.
        d.SetupGamma();
        EXPECT_EQ(d.DownLoadGamma(tables.data(), size), ok) << size;
        EXPECT_EQ(d.StoredGamma()[2][4095], ok ? 0x5A : 255) << size;
    }
}

TEST_F(GammaTest, LoadGammaMapContents) {
    auto& d = Make();
    d.SetupGamma();
    // Line art with threshold 128: 0 below input 2048, 0xFF from there.
    ASSERT_EQ(d.LoadGammaMap(2, 128, 3, 0, 0, 0, 1.0), 1);
    for (int ch = 0; ch < 3; ++ch) {
        const auto& m = chip.memory[reg::kBankGamma * 4 + ch];
        ASSERT_EQ(m.size(), kGammaEntries);
        // The threshold is on the 8-bit scale and the map has 16 inputs per step, so 128 x 16 =
        // 2048 is the first input that turns to 0xFF.
        EXPECT_EQ(m[2047], 0x00);
        EXPECT_EQ(m[2048], 0xFF);
    }
    EXPECT_EQ(chip.WritesTo(reg::kMemBank),
              (std::vector<uint8_t>{reg::kBankGamma, reg::kBankGamma | reg::kMemChannel1,
                                    reg::kBankGamma | reg::kMemChannel2}));
    // Needed for the contents too: the fake chip appends memory bytes, so without it the indexes
    // below would still hit the line art map.
    chip.ClearRecords();
    // A linear map with offsets and scale: scale x (i/16 - offset), clamped.
    ASSERT_EQ(d.LoadGammaMap(0, 0, 1, 10.0, 0.0, 300.0, 2.0), 1);
    // Input 176 is 176 / 16 = 11, less the offset 10, times 2 = 2. Input 0 would give -20 and is
    // clamped to 0. Green at 4095 would give about 511 and is clamped to 255, while blue stays
    // below its offset of 300 over the whole range and ends at 0.
    EXPECT_EQ(chip.memory[reg::kBankGamma * 4 + 0][160 + 16], 2);
    EXPECT_EQ(chip.memory[reg::kBankGamma * 4 + 0][0], 0);
    EXPECT_EQ(chip.memory[reg::kBankGamma * 4 + 1][4095], 255);
    EXPECT_EQ(chip.memory[reg::kBankGamma * 4 + 2][4095], 0);
}

TEST_F(GammaTest, LoadGammaMapFailureAndFourteenBitSkip) {
    auto& d = Make<chipdrv::CLM9832>();
    EXPECT_EQ(d.UsesGammaMap(), 1);
    chip.failWriteToReg = reg::kMemData;
    EXPECT_EQ(d.LoadGammaMap(0, 0, 3, 0, 0, 0, 1.0), 0);
    chip.failWriteToReg = -1;
    chip.ClearRecords();
    d.GetRegisterShadow()[reg::kDataMode] |= reg::kDataMode16Bit;
    EXPECT_EQ(d.UsesGammaMap(), 0);
    EXPECT_EQ(d.LoadGammaMap(0, 0, 3, 0, 0, 0, 1.0), 1);
    EXPECT_TRUE(chip.frames.empty());
}

TEST_F(GammaTest, WriteChipMemoryChannels) {
    auto& d = Make();
    const uint8_t data[3] = {1, 2, 3};
    // Channels run from 0 to 2. One outside that range is refused before anything is sent, so no
    // bank or address register changes.
    EXPECT_EQ(d.WriteChipMemory(reg::kBankWhite, 3, data, 3), 0);
    EXPECT_EQ(d.WriteChipMemory(reg::kBankWhite, -1, data, 3), 0);
    EXPECT_TRUE(chip.frames.empty());
    ASSERT_EQ(d.WriteChipMemory(reg::kBankWhite, 2, data, 3), 1);
    EXPECT_EQ(chip.memory[reg::kBankWhite * 4 + 2], (std::vector<uint8_t>{1, 2, 3}));
    // The address has to be checked by its register writes, as the fake chip's memory would look
    // the same for any start address.
    EXPECT_EQ(chip.WritesTo(reg::kMemAddrHigh), std::vector<uint8_t>{0});
    EXPECT_EQ(chip.WritesTo(reg::kMemAddrLow), std::vector<uint8_t>{0});
}

} // namespace
} // namespace chiptest
