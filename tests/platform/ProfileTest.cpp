/*
 * Checks reading and writing of INI files through Profile against real files in a temporary
 * directory. The fixture writes one sample text before each test; the reading tests look up its
 * keys and compare numbers, texts, defaults, truncation and name lists. The writing tests mostly
 * replace that text with their own, call WriteString, and compare the whole file byte by byte, so
 * a change to untouched lines fails as surely as a wrong value. The last tests cover refused
 * writes and files that are malformed or too large.
 */
#include "platform/Profile.h"

#include "platform/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <string>

using platform::Profile;
using platformtest::ReadText;
using platformtest::TempDir;
using platformtest::WriteText;

namespace {

// Several tests depend on the exact lines and their order: the enumeration test lists sections and
// keys in file order, and the duplicate test needs "dup" before "DUP". A line added here may
// therefore change the expected lists and their byte counts.
const char* const kIni = "; settings of a test model\n"
                         "[Numbers]\n"
                         "neg=-1\n"
                         "mixed=42A9\n"
                         "letters=B42\n"
                         "spaced =   17   \n"
                         "plus=+5\n"
                         "blank=  -  3\n"
                         "wrap=4294967297\n"
                         "empty=\n"
                         "quoted=\"12\"\n"
                         "hex=0x10\n"
                         "signonly=-\n"
                         "[Texts]\n"
                         "  Name  =  Hello World  \n"
                         "dq=\"quoted text\"\n"
                         "sq='single'\n"
                         "mismatch=\"half'\n"
                         "inner=a \"b\" c\n"
                         "onequote=\"\n"
                         "semi=value ; not a comment\n"
                         ";hidden=1\n"
                         "  ; alsohidden=1\n"
                         "noequals\n"
                         "dup=first\n"
                         "DUP=second\n"
                         "[  Spaced Section  ]\n"
                         "k = v\n";

// GoogleTest builds a new fixture for each test and SetUp rewrites the file, so a test may
// overwrite or damage m_file without affecting the next one.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp and keeps the test body from running, so nothing is
        // written to a path built from an empty directory name.
        ASSERT_FALSE(m_dir.Path().empty());
        m_file = m_dir.File("model.ini");
        WriteText(m_file, kIni);
    }
    // Reads one text and checks the returned count against the text's length without its
    // terminator. The size may be at most 128, the length of the local buffer. Lists of names
    // can't go through here, since strlen stops at the first name's zero while the count covers
    // the whole list.
    std::string Get(const char* section, const char* key, const char* def = "dflt",
                    uint32_t size = 128) {
        char buf[128];
        // With the buffer filled, a zero that happened to be on the stack can't pass for a
        // terminator that GetString did not write.
        std::memset(buf, 'X', sizeof buf);
        const uint32_t n = Profile::GetString(section, key, def, buf, size, m_file.c_str());
        EXPECT_EQ(n, std::strlen(buf)) << section << "/" << key;
        return buf;
    }
    TempDir m_dir;
    std::string m_file;
};

// The default 99 differs from each number the sample can yield, so it tells "absent or empty" from
// "present but not a number", which gives 0. Parsing stops at the first character that is no
// digit: 42A9 gives 42 and 0x10 gives 0. Values wrap at 32 bits: 4294967297 is 2^32 + 1 and gives
// 1.
TEST_F(ProfileTest, IntegersReadLikeWindows) {
    struct Case {
        const char* section;
        const char* key;
        int32_t expected;
    } cases[] = {
        {"Numbers", "neg", -1},     {"Numbers", "mixed", 42},     {"Numbers", "letters", 0},
        {"Numbers", "spaced", 17},  {"Numbers", "plus", 5},       {"Numbers", "blank", 0},
        {"Numbers", "wrap", 1},     {"Numbers", "empty", 99},     {"Numbers", "quoted", 12},
        {"Numbers", "hex", 0},      {"Numbers", "signonly", 0},   {"NUMBERS", "NEG", -1},
        {"Numbers", "missing", 99}, {"NoSuchSection", "neg", 99}, {"Texts", "hidden", 99},
        {"Texts", "noequals", 99},  {"spaced section", "k", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Profile::GetInt(c.section, c.key, 99, m_file.c_str()), c.expected)
            << c.section << "/" << c.key;
    EXPECT_EQ(Profile::GetInt("Numbers", "neg", 99, m_dir.File("missing.ini").c_str()), 99);
    EXPECT_EQ(static_cast<uint32_t>(Profile::GetInt("Numbers", "neg", 0, m_file.c_str())),
              4294967295u);
}

// One pair of matching quotes around the whole value is removed; mismatched, inner or single
// quotes stay. A semicolon starts a comment only as the first non-blank character of a line. An
// empty value is returned as empty, not replaced by the default.
TEST_F(ProfileTest, TextsReadLikeWindows) {
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Texts", "name", "Hello World"},
        {"Texts", "dq", "quoted text"},
        {"Texts", "sq", "single"},
        {"Texts", "mismatch", "\"half'"},
        {"Texts", "inner", "a \"b\" c"},
        {"Texts", "onequote", "\""},
        {"Texts", "semi", "value ; not a comment"},
        {"Texts", "hidden", "dflt"},
        {"Texts", "alsohidden", "dflt"},
        {"Texts", "noequals", "dflt"},
        {"Texts", "dup", "first"},
        {"Numbers", "spaced", "17"},
        {"Numbers", "empty", ""},
        {"Spaced Section", "K", "v"},
        {"Texts", "missing", "dflt"},
        {"Missing", "name", "dflt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileTest, DefaultsAndTruncation) {
    EXPECT_EQ(Get("Texts", "missing", "abc  "), "abc"); // trailing blanks of a default go
    EXPECT_EQ(Get("Texts", "missing", nullptr), "");
    // The size counts the terminator: 6 leaves room for the five characters of "Hello", and 1 for
    // the terminator alone.
    EXPECT_EQ(Get("Texts", "name", "dflt", 6), "Hello");
    EXPECT_EQ(Get("Texts", "name", "dflt", 1), "");
    EXPECT_EQ(Get("Texts", "missing", "default", 4), "def");
    char buf[4] = {'X', 'X', 'X', 'X'};
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(Profile::GetString("Texts", "name", "", buf, 0, m_file.c_str()), 0u);
    EXPECT_EQ(buf[0], 'X');
    const std::string missing = m_dir.File("missing.ini");
    char out[16];
    EXPECT_EQ(Profile::GetString("Texts", "name", "def", out, sizeof out, missing.c_str()), 3u);
    EXPECT_STREQ(out, "def");
}

TEST_F(ProfileTest, NullSectionOrKeyEnumerates) {
    char buf[128];
    uint32_t n = Profile::GetString(nullptr, nullptr, "", buf, sizeof buf, m_file.c_str());
    // The count includes the zero after each name but not the final one that closes the list: 8 +
    // 6 + 15 = 29 here, hence n + 1 = 30 bytes compared. The explicit length is needed because the
    // literal holds zeros.
    EXPECT_EQ(std::string(buf, n + 1), std::string("Numbers\0Texts\0Spaced Section\0", 30));
    n = Profile::GetString("Texts", nullptr, "", buf, sizeof buf, m_file.c_str());
    // "dup" is listed once despite its second spelling, and comment lines and "noequals" are left
    // out.
    EXPECT_EQ(std::string(buf, n + 1),
              std::string("Name\0dq\0sq\0mismatch\0inner\0onequote\0semi\0dup\0", 45));
    // A list that does not fit ends with two zeros after a cut name.
    n = Profile::GetString(nullptr, nullptr, "", buf, 12, m_file.c_str());
    // The count is the size less the two closing zeros: 12 - 2 = 10, made up of "Numbers", its
    // zero and "Te".
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(buf, 12), std::string("Numbers\0Te\0\0", 12));
}

TEST_F(ProfileTest, WriteReplacesTheFirstKeyAndKeepsEveryOtherByte) {
    const std::string before = "; head\r\n[A]\r\n  key = old ; x\r\nKEY=second\r\nother=1\r\n\r\n"
                               "[B]\r\nkey=b\r\n";
    WriteText(m_file, before);
    ASSERT_TRUE(Profile::WriteString("a", "Key", "new", m_file.c_str()));
    // The matched line is rebuilt whole: its indent, the blanks around "=" and the trailing "; x"
    // go, while the file's spelling "key" is kept over the caller's "Key". The second KEY and the
    // key of the same name in [B] stay.
    EXPECT_EQ(ReadText(m_file), "; head\r\n[A]\r\nkey=new\r\nKEY=second\r\nother=1\r\n\r\n"
                                "[B]\r\nkey=b\r\n");
    // A new key goes after the last line of its section, with the file's
    // line breaks.
    ASSERT_TRUE(Profile::WriteString("A", "added", "2", m_file.c_str()));
    // The new line goes before the blank line that separates the sections, not after it.
    EXPECT_EQ(ReadText(m_file), "; head\r\n[A]\r\nkey=new\r\nKEY=second\r\nother=1\r\nadded=2\r\n"
                                "\r\n[B]\r\nkey=b\r\n");
    EXPECT_EQ(Get("B", "key"), "b");
    EXPECT_EQ(Get("A", "added"), "2");
}

TEST_F(ProfileTest, WriteCreatesFileAndSection) {
    const std::string file = m_dir.File("new.ini");
    ASSERT_TRUE(Profile::WriteString("Calibration", "Red_Gain", "30", file.c_str()));
    EXPECT_EQ(ReadText(file), "[Calibration]\nRed_Gain=30\n");
    ASSERT_TRUE(Profile::WriteString("Other", "x", "-1", file.c_str()));
    // A section added to a file with content is set off by a blank line; the first section of a
    // new file has none before it.
    EXPECT_EQ(ReadText(file), "[Calibration]\nRed_Gain=30\n\n[Other]\nx=-1\n");
    EXPECT_EQ(Profile::GetInt("other", "X", 0, file.c_str()), -1);
    // A last line without a line break gets one before the new section.
    WriteText(file, "[S]\nk=1");
    ASSERT_TRUE(Profile::WriteString("S", "j", "2", file.c_str()));
    EXPECT_EQ(ReadText(file), "[S]\nk=1\nj=2\n");
}

TEST_F(ProfileTest, NullValueDeletesKeyAndNullKeyDeletesSection) {
    WriteText(m_file, "[A]\nk=1\nj=2\n[B]\nk=3\n[a]\nz=4\n");
    ASSERT_TRUE(Profile::WriteString("A", "K", nullptr, m_file.c_str()));
    EXPECT_EQ(ReadText(m_file), "[A]\nj=2\n[B]\nk=3\n[a]\nz=4\n");
    // Deleting a section removes both [A] and the later [a], whereas deleting a key above left the
    // same name in [B] alone.
    ASSERT_TRUE(Profile::WriteString("a", nullptr, nullptr, m_file.c_str()));
    EXPECT_EQ(ReadText(m_file), "[B]\nk=3\n");
    // Deleting what is not there changes nothing and creates no file.
    const std::string none = m_dir.File("none.ini");
    EXPECT_TRUE(Profile::WriteString("A", "k", nullptr, none.c_str()));
    EXPECT_TRUE(ReadText(none).empty());
}

TEST_F(ProfileTest, WriteFailsCleanly) {
    WriteText(m_dir.File("plain"), "x");
    EXPECT_FALSE(Profile::WriteString("A", "k", "v", m_dir.File("missing/x.ini").c_str()));
    EXPECT_FALSE(Profile::WriteString("A", "k", "v", m_dir.File("plain/x.ini").c_str()));
    // Here the target itself is a directory; the two calls above fail because the parent does not
    // exist or is a regular file.
    EXPECT_FALSE(Profile::WriteString("A", "k", "v", m_dir.Path().c_str()));
    // No lock is made beside a directory of that name (it would stay).
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() + ".lock"));
    EXPECT_FALSE(Profile::WriteString(nullptr, "k", "v", m_file.c_str()));
    EXPECT_FALSE(Profile::WriteString("A", "k", "v", nullptr));
    // A line break in a value would add lines that are not the caller's.
    EXPECT_FALSE(Profile::WriteString("Texts", "name", "x\n[Numbers]\nneg=5", m_file.c_str()));
    // The refused calls must leave the file exactly as SetUp wrote it.
    EXPECT_EQ(ReadText(m_file), kIni);
}

TEST_F(ProfileTest, AbsurdFilesFailCleanly) {
    // Huge lines, binary junk and unterminated brackets and quotes.
    std::string junk = "[" + std::string(3u << 20, '[') + "\n\"" + std::string(1u << 20, '=');
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int c = 0; c < 256; ++c)
        junk += static_cast<char>(c);
    junk += "\n[Good]\nk='7\n";
    WriteText(m_file, junk);
    EXPECT_EQ(Get("Good", "k"), "'7");
    // The unmatched quote stays part of the value, so it is no number and gives 0; the default 5
    // would mean the key was not found behind the junk.
    EXPECT_EQ(Profile::GetInt("Good", "k", 5, m_file.c_str()), 0);
    ASSERT_TRUE(Profile::WriteString("Good", "j", "1", m_file.c_str()));
    EXPECT_EQ(ReadText(m_file), junk + "j=1\n");

    // A file far larger than any settings file is neither read nor replaced.
    const std::string huge = "[Good]\nk=1\n" + std::string(20u << 20, ';');
    WriteText(m_file, huge);
    // The key stands at the very start of the file, so getting 5 and not 1 shows that an oversized
    // file is ignored whole rather than read up to a limit.
    EXPECT_EQ(Profile::GetInt("Good", "k", 5, m_file.c_str()), 5);
    EXPECT_FALSE(Profile::WriteString("Good", "k", "2", m_file.c_str()));
    EXPECT_EQ(ReadText(m_file).size(), huge.size());
}

} // namespace
