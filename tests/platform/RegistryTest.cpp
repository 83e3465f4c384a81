/*
 * Checks a registry kept as one regedit-format text file, through Registry's static calls. The
 * fixture points SCANKIT_REGISTRY at a path in a temporary directory, and the calls find their
 * file through that variable, so the tests pass no file name. Tests set values or write raw file
 * text, then read back with QueryDword and QueryString, which look under LocalMachine only, or
 * inspect the file's text itself. The last part covers paths that cannot be written, two processes
 * writing at once, and listing and deleting keys.
 */
#include "platform/Registry.h"

#include "platform/RegistryValues.h"
#include "platform/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::Registry;
using platform::RegRoot;
using platform::RegType;
using platformtest::QueryDword;
using platformtest::QueryString;
using platformtest::ReadText;
using platformtest::TempDir;
using platformtest::WriteText;

namespace {

constexpr RegRoot kLM = RegRoot::LocalMachine;
const std::string kKey = "Software\\Orvane\\Velmora\\M40\\Calibration";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // variable pointing at its own file.
        ASSERT_FALSE(m_dir.Path().empty());
        m_file = m_dir.File("registry.reg");
        setenv("SCANKIT_REGISTRY", m_file.c_str(), 1);
    }
    // gtest calls this even when the test failed, so the path of one test does not leak into the
    // next one in the same process.
    void TearDown() override { unsetenv("SCANKIT_REGISTRY"); }

    TempDir m_dir;
    // SetUp only names this file and does not create it: a test starts with an empty registry
    // until it writes something.
    std::string m_file;
};

TEST_F(RegistryTest, FilePathFollowsEnvironment) {
    EXPECT_EQ(Registry::FilePath(), m_file);
    // The fallback must show at once, so FilePath has to look at the variable on every call and
    // not keep the first answer. Only the name is asked for here; the system file is not opened.
    unsetenv("SCANKIT_REGISTRY");
    EXPECT_EQ(Registry::FilePath(), std::string(SCANKIT_SYSCONFDIR) + "/scankit/registry.reg");
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
    uint32_t v = 0;
    EXPECT_FALSE(Registry::KeyExists(kLM, kKey));
    EXPECT_FALSE(QueryDword(kKey, "Red_Gain", v));
    EXPECT_TRUE(Registry::SubKeys(kLM, "Software").empty());
    EXPECT_FALSE(Registry::DeleteValue(kLM, kKey, "Red_Gain"));
    EXPECT_FALSE(Registry::DeleteTree(kLM, kKey));
}

TEST_F(RegistryTest, ValuesRoundTripInRegeditFormat) {
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "Red_Gain", 30));
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "Max", 0xFFFFFFFFu));
    // Holds both characters that need escaping: C:\dir "x" in memory must become C:\\dir \"x\" in
    // the file and come back unchanged.
    ASSERT_TRUE(Registry::SetString(kLM, kKey, "Path", "C:\\dir \"x\""));
    // An empty name means the key's default value, which the file spells as @ instead of a quoted
    // name.
    ASSERT_TRUE(Registry::SetString(kLM, kKey, "", "default"));
    ASSERT_TRUE(Registry::SetString(kLM, kKey, "Empty", ""));

    uint32_t v = 0;
    EXPECT_TRUE(QueryDword(kKey, "Red_Gain", v));
    EXPECT_EQ(v, 30u);
    EXPECT_TRUE(QueryDword(kKey, "Max", v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(QueryString(kKey, "Path"), "C:\\dir \"x\"");
    EXPECT_EQ(QueryString(kKey, ""), "default");
    EXPECT_EQ(QueryString(kKey, "Empty"), "");

    const std::string text = ReadText(m_file);
    // With start position 0, rfind can match only at the very beginning, so this tests that the
    // header comes first.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u) << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\" + kKey + "]\n"), std::string::npos) << text;
    // DWORDs are written as eight lower-case hex digits: 30 is 0000001e.
    EXPECT_NE(text.find("\"Red_Gain\"=dword:0000001e\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Path\"=\"C:\\\\dir \\\"x\\\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos) << text;

    // Overwriting replaces the value in place; a set never leaves
    // temporary files behind.
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "red_gain", 31));
    EXPECT_TRUE(QueryDword(kKey, "Red_Gain", v));
    EXPECT_EQ(v, 31u);
    const std::string after = ReadText(m_file);
    // The set above spelled the name red_gain, yet the line keeps its first spelling and only the
    // number changes, 31 being 0000001f.
    EXPECT_NE(after.find("\"Red_Gain\"=dword:0000001f\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("red_gain"), std::string::npos) << after;
    // Counts every entry except the lock file; the comparison adds 0 or 1. Exactly one may remain,
    // the registry itself.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
        files += e.path().filename() != "registry.reg.lock";
    EXPECT_EQ(files, 1u);
    // The writers' lock file is nobody else's to write.
    struct stat st {};
    ASSERT_EQ(stat((m_file + ".lock").c_str(), &st), 0);
    // 0022 selects the write bits of group and others: mode 0644 gives 0 here, 0664 would give
    // 0020.
    EXPECT_EQ(st.st_mode & 0022, 0u);
}

TEST_F(RegistryTest, NamesCompareCaseInsensitively) {
    ASSERT_TRUE(Registry::SetDword(kLM, "Software\\Orvane\\Key", "Value", 7));
    uint32_t v = 0;
    EXPECT_TRUE(QueryDword("SOFTWARE\\orvane\\kEY", "vALUE", v));
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(Registry::KeyExists(kLM, "software\\ORVANE"));
    // The roots are separate trees.
    EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, "Software\\Orvane\\Key"));
    ASSERT_TRUE(Registry::SetDword(RegRoot::ClassesRoot, "Software\\Orvane\\Key", "Value", 8));
    // QueryDword reads LocalMachine, so a 7 shows that the 8 written under ClassesRoot did not
    // cross over.
    EXPECT_TRUE(QueryDword("Software\\Orvane\\Key", "Value", v));
    EXPECT_EQ(v, 7u);
}

TEST_F(RegistryTest, KeysExistThroughSectionsAndTheirParents) {
    // The one key created; A and A\B must exist merely because this path runs through them.
    ASSERT_TRUE(Registry::CreateKey(kLM, "A\\B\\C"));
    EXPECT_TRUE(Registry::KeyExists(kLM, "A\\B\\C"));
    EXPECT_TRUE(Registry::KeyExists(kLM, "A\\B"));
    EXPECT_TRUE(Registry::KeyExists(kLM, "A"));
    EXPECT_FALSE(Registry::KeyExists(kLM, "A\\B\\C\\D"));
    // A key whose name merely starts with another's is not its parent.
    EXPECT_FALSE(Registry::KeyExists(kLM, "A\\Bx"));
    // An existing key reads as present but empty: every value is absent.
    uint32_t v = 0;
    EXPECT_FALSE(QueryDword("A\\B\\C", "X", v));
}

TEST_F(RegistryTest, TypesAreReportedAndReplaced) {
    ASSERT_TRUE(Registry::SetString(kLM, kKey, "Value", "abc"));
    RegType type = RegType::None;
    uint32_t dword = 0;
    // In and out: the buffer's capacity going in, the value's size coming back. "abc" takes 3
    // bytes plus its closing zero, hence 4.
    uint32_t size = sizeof dword;
    // A text of 4 bytes fits a DWORD's buffer; the caller tells them apart
    // by the type.
    ASSERT_TRUE(Registry::QueryValue(kLM, kKey, "Value", type, &dword, size));
    EXPECT_EQ(type, RegType::String);
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "Value", 5));
    EXPECT_EQ(QueryString(kKey, "Value"), "<absent>");
    ASSERT_TRUE(QueryDword(kKey, "Value", dword));
    EXPECT_EQ(dword, 5u);
}

TEST_F(RegistryTest, TooSmallBufferFailsAndLeavesItUntouched) {
    ASSERT_TRUE(Registry::SetString(kLM, kKey, "Model", "M50xx"));
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "Gain", 1));
    // Capacity passed in, whether the query succeeds, and the size it must report. "M50xx" is 5
    // characters plus a zero, so 5 is one byte short and 6 just fits.
    struct Case {
        const char* name;
        uint32_t size;
        bool ok;
        uint32_t needed;
    } cases[] = {
        {"Model", 5, false, 6}, {"Model", 6, true, 6}, {"Model", 0, false, 6},
        {"Gain", 3, false, 4},  {"Gain", 4, true, 4},
    };
    for (const auto& c : cases) {
        unsigned char buf[16];
        // A fill pattern, so that even a partial copy into a buffer that is too small shows up
        // below.
        std::memset(buf, 0xAA, sizeof buf);
        RegType type = RegType::None;
        uint32_t size = c.size;
        EXPECT_EQ(Registry::QueryValue(kLM, kKey, c.name, type, buf, size), c.ok)
            << c.name << " " << c.size;
        // The needed size is reported on failure too, which lets a caller retry with a large
        // enough buffer.
        EXPECT_EQ(size, c.needed) << c.name << " " << c.size;
        if (!c.ok) {
            for (unsigned char b : buf)
                ASSERT_EQ(b, 0xAA) << c.name << " " << c.size;
        }
    }
    // A null buffer asks for the size only.
    RegType type = RegType::None;
    // Size 0 succeeds here because the buffer is null; the table's row with size 0 and a real
    // buffer must fail.
    uint32_t size = 0;
    EXPECT_TRUE(Registry::QueryValue(kLM, kKey, "Model", type, nullptr, size));
    EXPECT_EQ(size, 6u);
}

TEST_F(RegistryTest, MalformedLinesAreSkippedAndOtherTypesKept) {
    WriteText(m_file, "REGEDIT4\r\n"
                      "\r\n"
                      "[HKEY_LOCAL_MACHINE\\Good]\r\n"
                      "\"A\"=dword:0000000a\r\n"
                      "\"Unterminated=dword:00000001\r\n"
                      "\"NoEquals\" dword:00000001\r\n"
                      "\"BadHex\"=dword:xyz\r\n"
                      "\"TooLong\"=dword:123456789\r\n"
                      "\"OpenText\"=\"abc\r\n"
                      "\"Blob\"=hex:01,02,03\r\n"
                      "garbage \x01\x02\xff line\r\n"
                      "\"B\"=\"two words\"\r\n"
                      "[HKEY_LOCAL_MACHINE\\Broken\r\n"
                      "\"C\"=dword:00000003\r\n"
                      "[HKEY_LOCAL_MACHINE\\Good\\Sub]\r\n"
                      "\"D\" = dword:00000004\r\n");
    uint32_t v = 0;
    EXPECT_TRUE(QueryDword("Good", "A", v));
    EXPECT_EQ(v, 10u);
    EXPECT_EQ(QueryString("Good", "B"), "two words");
    // Neither a DWORD nor a text may come back for these. Blob is well formed but of another type,
    // so both helpers treat it as absent.
    for (const char* bad : {"Unterminated", "NoEquals", "BadHex", "TooLong", "OpenText", "Blob"})
        EXPECT_FALSE(QueryDword("Good", bad, v) || QueryString("Good", bad) != "<absent>") << bad;
    // A value under a broken header belongs to no key, not to the one
    // before it.
    EXPECT_FALSE(QueryDword("Good", "C", v));
    EXPECT_FALSE(Registry::KeyExists(kLM, "Broken"));
    // Spaces around the equals sign are accepted, and a good header ends the effect of the broken
    // one.
    EXPECT_TRUE(QueryDword("Good\\Sub", "D", v));
    EXPECT_EQ(v, 4u);

    // A write keeps the values it does not understand.
    ASSERT_TRUE(Registry::SetDword(kLM, "Good", "E", 5));
    const std::string text = ReadText(m_file);
    // The input ended this line in CRLF; the search wants a bare LF right after 03, so the write
    // must also change the line end.
    EXPECT_NE(text.find("\"Blob\"=hex:01,02,03\n"), std::string::npos) << text;
    EXPECT_TRUE(QueryDword("Good", "A", v));
    EXPECT_TRUE(QueryDword("Good", "E", v));
    EXPECT_EQ(v, 5u);
    // Setting a name held by such a line replaces it.
    ASSERT_TRUE(Registry::SetDword(kLM, "Good", "blob", 6));
    EXPECT_EQ(ReadText(m_file).find("hex:01"), std::string::npos);
}

TEST_F(RegistryTest, AbsurdInputNeitherCrashesNorHangs) {
    // A 4 MB line of unterminated quotes and escapes, binary junk, then a
    // good key.
    std::string junk = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n";
    junk += "\"" + std::string(2u << 20, '\\') + std::string(2u << 20, '"') + "=\n";
    // All 256 byte values, so the junk includes a zero byte and line breaks of its own.
    for (int c = 0; c < 256; ++c)
        junk += static_cast<char>(c);
    // The leading line break closes the junk, so the header begins a line and can be recognised.
    junk += "\n[HKEY_LOCAL_MACHINE\\Good]\n\"A\"=dword:00000001\n";
    WriteText(m_file, junk);
    uint32_t v = 0;
    EXPECT_TRUE(QueryDword("Good", "A", v));
    ASSERT_TRUE(Registry::SetDword(kLM, "Good", "B", 2));
    EXPECT_TRUE(QueryDword("Good", "B", v));

    // A file far larger than any registry is not read, and never replaced.
    const std::string huge(20u << 20, 'x');
    WriteText(m_file, huge);
    EXPECT_FALSE(Registry::KeyExists(kLM, "Good"));
    EXPECT_FALSE(Registry::SetDword(kLM, "Good", "B", 3));
    EXPECT_EQ(ReadText(m_file).size(), huge.size());
}

TEST_F(RegistryTest, RepeatedSectionsAndValuesReadAsImported) {
    WriteText(m_file, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:00000001\n"
                      "[HKEY_LOCAL_MACHINE\\k]\n\"v\"=dword:00000002\n\"W\"=\"w\"\n");
    uint32_t v = 0;
    EXPECT_TRUE(QueryDword("K", "V", v));
    // K and k are one key, V and v one value, and the later line wins: 2, not 1.
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(QueryString("K", "W"), "w");
    // Must remove both copies; dropping only the last would bring the 1 back.
    ASSERT_TRUE(Registry::DeleteValue(kLM, "K", "V"));
    EXPECT_FALSE(QueryDword("K", "V", v));
}

TEST_F(RegistryTest, TextsWithLineBreaksOrZerosCannotCorruptTheFile) {
    // Written as is, the text after the break would start a line and read as a header for a new
    // key.
    EXPECT_FALSE(Registry::SetString(kLM, kKey, "X", "a\n[HKEY_LOCAL_MACHINE\\Evil]"));
    EXPECT_FALSE(Registry::SetDword(kLM, kKey, "X\r\nY", 1));
    EXPECT_FALSE(Registry::KeyExists(kLM, "Evil"));
    // The explicit length keeps the zero and "cd" in the string passed in. QueryString also
    // expects the size to be strlen + 1, here 3, so storing all five bytes would fail there.
    ASSERT_TRUE(Registry::SetString(kLM, kKey, "Z", std::string("ab\0cd", 5)));
    EXPECT_EQ(QueryString(kKey, "Z"), "ab");
}

TEST_F(RegistryTest, UnwritableFileMakesWritesFail) {
    WriteText(m_dir.File("plain"), "x");
    // One parent directory does not exist and the other is a regular file. Both fail whatever the
    // user's rights, which permission bits would not do for root.
    for (const std::string& path :
         {m_dir.File("missing/registry.reg"), m_dir.File("plain/registry.reg")}) {
        setenv("SCANKIT_REGISTRY", path.c_str(), 1);
        EXPECT_FALSE(Registry::CreateKey(kLM, kKey)) << path;
        EXPECT_FALSE(Registry::SetDword(kLM, kKey, "X", 1)) << path;
        EXPECT_FALSE(Registry::SetString(kLM, kKey, "X", "y")) << path;
        EXPECT_FALSE(Registry::KeyExists(kLM, kKey)) << path;
    }
    // A registry path that names a directory is never replaced.
    std::filesystem::create_directory(m_dir.File("adir"));
    setenv("SCANKIT_REGISTRY", m_dir.File("adir").c_str(), 1);
    EXPECT_FALSE(Registry::SetDword(kLM, kKey, "X", 1));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.File("adir")));
}

TEST_F(RegistryTest, ConcurrentWritersFromTwoProcessesLoseNothing) {
    constexpr int kPerProcess = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // The child inherits the environment and so writes to the same registry file.
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            bool ok = true;
            // The set stands left of && ok, so the remaining writes still run after one has
            // failed.
            for (int i = 0; i < kPerProcess; ++i)
                ok =
                    Registry::SetDword(kLM, kKey, "P" + std::to_string(c) + "_" + std::to_string(i),
                                       static_cast<uint32_t>(c * 1000 + i)) &&
                    ok;
            // Leaves without returning into gtest or running exit handlers, which belong to the
            // parent; the exit code carries the result.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Both writers have ended by now. Names differ between them, so an update lost to the other
    // process shows as a missing value; process 1, i = 5 must read 1005.
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kPerProcess; ++i) {
            uint32_t v = 0;
            const std::string name = "P" + std::to_string(c) + "_" + std::to_string(i);
            ASSERT_TRUE(QueryDword(kKey, name, v)) << name;
            EXPECT_EQ(v, static_cast<uint32_t>(c * 1000 + i));
        }
    }
}

TEST_F(RegistryTest, SubKeysListDirectChildrenOnceInFileOrder) {
    ASSERT_TRUE(Registry::CreateKey(kLM, "Devices\\Second\\Deep"));
    ASSERT_TRUE(Registry::CreateKey(kLM, "Devices\\First"));
    // Same key in another case: it must not be listed a second time, nor change the spelling
    // Second.
    ASSERT_TRUE(Registry::SetDword(kLM, "devices\\second", "X", 1));
    // Shares only leading characters with Devices, so Z must not appear among its children.
    ASSERT_TRUE(Registry::CreateKey(kLM, "DevicesOther\\Z"));
    EXPECT_EQ(Registry::SubKeys(kLM, "Devices"), (std::vector<std::string>{"Second", "First"}));
    EXPECT_EQ(Registry::SubKeys(kLM, "Devices\\Second"), (std::vector<std::string>{"Deep"}));
    EXPECT_TRUE(Registry::SubKeys(kLM, "Devices\\First").empty());
}

TEST_F(RegistryTest, DeleteTreeRemovesTheKeyAndItsSubkeysOnly) {
    ASSERT_TRUE(Registry::SetDword(kLM, "A\\B", "V", 1));
    ASSERT_TRUE(Registry::SetDword(kLM, "A\\B\\C", "V", 2));
    // Begins with the same text as A\B but is its sibling, so matching by plain prefix would
    // wrongly delete it.
    ASSERT_TRUE(Registry::SetDword(kLM, "A\\BC", "V", 3));
    ASSERT_TRUE(Registry::DeleteTree(kLM, "a\\b"));
    uint32_t v = 0;
    EXPECT_FALSE(Registry::KeyExists(kLM, "A\\B"));
    EXPECT_FALSE(Registry::KeyExists(kLM, "A\\B\\C"));
    EXPECT_TRUE(QueryDword("A\\BC", "V", v));
    EXPECT_EQ(v, 3u);
    EXPECT_FALSE(Registry::DeleteTree(kLM, "A\\B"));
    // An empty path would stand for the whole root, and that is refused.
    EXPECT_FALSE(Registry::DeleteTree(kLM, ""));

    ASSERT_TRUE(Registry::DeleteValue(kLM, "A\\BC", "v"));
    EXPECT_FALSE(QueryDword("A\\BC", "V", v));
    EXPECT_FALSE(Registry::DeleteValue(kLM, "A\\BC", "V"));
    // A key outlives its last value.
    EXPECT_TRUE(Registry::KeyExists(kLM, "A\\BC"));
}

} // namespace
