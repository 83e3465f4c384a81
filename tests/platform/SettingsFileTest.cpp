// Settings files (registry and INI) as outside input: names that are no
// regular file, writers killed half-way, two processes writing one INI
// file, files in UTF-16 or over the size cap.
#include "platform/ChildProcess.h"
#include "platform/File.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "platform/TempDir.h"
#include "platform/Utf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using platform::Profile;
using platform::Registry;
using platform::RegRoot;
using platformtest::ChildProcess;
using platformtest::QueryDword;
using platformtest::QueryString;
using platformtest::ReadText;
using platformtest::TempDir;
using platformtest::WriteText;

namespace {

constexpr RegRoot kLM = RegRoot::LocalMachine;
const std::string kKey = "Software\\Orvane\\Velmora\\M40\\Calibration";

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        m_registry = m_dir.File("registry.reg");
        m_ini = m_dir.File("model.ini");
        setenv("SCANKIT_REGISTRY", m_registry.c_str(), 1);
    }
    void TearDown() override { unsetenv("SCANKIT_REGISTRY"); }

    // The files in the test directory whose name contains ".tmp.".
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Path())) {
            if (e.path().filename().string().find(".tmp.") != std::string::npos)
                found.push_back(e.path().string());
        }
        return found;
    }

    TempDir m_dir;
    std::string m_registry;
    std::string m_ini;
};

TEST_F(SettingsFileTest, FifoOrDeviceNamedAsASettingsFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(m_registry.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(m_ini.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(m_dir.File("image.bmp").c_str(), 0600), 0);
    // In a child: a reader that blocks in open fails the test by time-out
    // instead of hanging it.
    ChildProcess child([&](ChildProcess::Channel&) {
        int bad = 0;
        uint32_t v = 0;
        bad += Registry::KeyExists(kLM, kKey);
        bad += QueryDword(kKey, "X", v);
        bad += !Registry::SubKeys(kLM, "Software").empty();
        bad += Registry::SetDword(kLM, kKey, "X", 1);
        bad += Profile::GetInt("S", "k", 7, m_ini.c_str()) != 7;
        bad += Profile::WriteString("S", "k", "1", m_ini.c_str());
        for (auto mode : {platform::File::Mode::Read, platform::File::Mode::ReadWrite,
                          platform::File::Mode::Create}) {
            platform::File f;
            bad += f.Open(m_dir.File("image.bmp"), mode);
        }
        // A terminal opens (where there is one) but a read waits for no
        // input.
        platform::File tty;
        char c;
        if (tty.Open("/dev/tty", platform::File::Mode::Read))
            tty.Read(&c, 1);
        return bad;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Join(5000), 0);
    // Still FIFOs: nothing replaced them.
    struct stat st {};
    ASSERT_EQ(stat(m_registry.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat(m_ini.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SettingsFileTest, WriterKilledMidWriteLeavesNoReadableCopyAndNoLitter) {
    struct Writer {
        const char* name;
        bool (*write)(const std::string& file, const std::string& value);
    };
    const Writer writers[] = {
        {"registry",
         [](const std::string&, const std::string& value) {
             return Registry::SetString(kLM, kKey, "Big", value);
         }},
        {"ini",
         [](const std::string& file, const std::string& value) {
             return Profile::WriteString("S", "Big", value.c_str(), file.c_str());
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string& file = std::string(w.name) == "ini" ? m_ini : m_registry;
        const std::string before = "[HKEY_LOCAL_MACHINE\\" + kKey + "]\n\"Keep\"=dword:00000001\n";
        WriteText(file, before);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        // The child may write only 64 KiB per file: the kernel kills it
        // with SIGXFSZ in the middle of writing the temporary copy.
        ChildProcess child([&](ChildProcess::Channel&) {
            umask(022);
            signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{64 << 10, 64 << 10};
            setrlimit(RLIMIT_FSIZE, &limit);
            w.write(file, std::string(1 << 20, 'x'));
            return 0;
        });
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.Join(), -1) << "the writer was not killed";
        const auto left = TempFiles();
        ASSERT_EQ(left.size(), 1u);
        struct stat st {};
        ASSERT_EQ(stat(left[0].c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        // The private file's copy was never readable by others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(ReadText(file), before);

        // The next write removes what the dead writer left.
        ASSERT_TRUE(w.write(file, "small"));
        EXPECT_TRUE(TempFiles().empty());
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    uint32_t v = 0;
    EXPECT_TRUE(QueryDword(kKey, "Keep", v));
    EXPECT_EQ(QueryString(kKey, "Big"), "small");
}

// Generation g of a value: its number, then enough text that a kill often
// lands inside the write of the file.
std::string Generation(long g) {
    return "g" + std::to_string(g) + ":" + std::string(40000, static_cast<char>('a' + g % 26));
}

// The generation a read value is a complete copy of, or -1.
long GenerationOf(const std::string& value) {
    const size_t colon = value.find(':');
    if (value.empty() || value[0] != 'g' || colon == std::string::npos)
        return -1;
    long g = -1;
    const auto [end, ec] = std::from_chars(value.data() + 1, value.data() + colon, g);
    if (ec != std::errc() || end != value.data() + colon || g < 0)
        return -1;
    return value == Generation(g) ? g : -1;
}

TEST_F(SettingsFileTest, WritersKilledAtRandomPointsLeaveTheOldOrTheNewVersion) {
    // Other settings beside the value being rewritten must survive too.
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "Keep", 7));
    ASSERT_TRUE(Profile::WriteString("Other", "Keep", "7", m_ini.c_str()));
    long lastRegistry = -1;
    long lastIni = -1;
    const auto write = [&](long g) {
        return Registry::SetString(kLM, kKey, "Gen", Generation(g)) &&
               Profile::WriteString("Calibration", "Gen", Generation(g).c_str(), m_ini.c_str());
    };
    const auto check = [&](int round) {
        SCOPED_TRACE(round);
        std::vector<char> buf(64 << 10);
        platform::RegType type = platform::RegType::None;
        uint32_t size = static_cast<uint32_t>(buf.size());
        ASSERT_TRUE(Registry::QueryValue(kLM, kKey, "Gen", type, buf.data(), size));
        ASSERT_EQ(type, platform::RegType::String);
        const long reg = GenerationOf(std::string(buf.data()));
        ASSERT_GE(size, 1u);
        ASSERT_EQ(size - 1, std::strlen(buf.data()));
        ASSERT_GE(Profile::GetString("Calibration", "Gen", "", buf.data(),
                                     static_cast<uint32_t>(buf.size()), m_ini.c_str()),
                  1u);
        const long ini = GenerationOf(std::string(buf.data()));
        // Complete copies, no older than what the previous writer left
        // and at least this writer's first write; the INI value is the
        // registry's or the one before (it is written second).
        ASSERT_GE(reg, round * 1000000L);
        EXPECT_GT(reg, lastRegistry);
        EXPECT_TRUE(ini == reg || ini == reg - 1) << reg << " " << ini;
        EXPECT_GT(ini, lastIni);
        lastRegistry = reg;
        lastIni = ini;
        uint32_t v = 0;
        EXPECT_TRUE(QueryDword(kKey, "Keep", v));
        EXPECT_EQ(Profile::GetInt("Other", "Keep", 0, m_ini.c_str()), 7);
    };
    ASSERT_TRUE(platformtest::KillWriterRepeatedly(50, 26, 20000, write, check));
    // What the dead writers left is swept by the next write.
    ASSERT_TRUE(write(0));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(SettingsFileTest, LiveWritersTemporaryFilesAreLeftAlone) {
    // A temporary file of a running process (this one's parent stands in
    // for it) and one whose name only resembles the pattern stay.
    const std::string live = m_registry + ".tmp." + std::to_string(getppid()) + ".0";
    const std::string other = m_registry + ".tmp.notapid";
    WriteText(live, "x");
    WriteText(other, "x");
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "A", 1));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(SettingsFileTest, ConcurrentIniWritersFromTwoProcessesLoseNothing) {
    constexpr int kPerProcess = 200;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int c = 0; c < 2; ++c) {
        children.push_back(std::make_unique<ChildProcess>([&, c](ChildProcess::Channel& ch) {
            if (!ch.WaitForParent())
                return 2;
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i) {
                const std::string key = "P" + std::to_string(c) + "_" + std::to_string(i);
                ok = Profile::WriteString("Keys", key.c_str(), std::to_string(i).c_str(),
                                          m_ini.c_str()) &&
                     ok;
            }
            return ok ? 0 : 1;
        }));
        ASSERT_TRUE(children.back()->Started());
    }
    for (auto& child : children)
        child->Go();
    for (auto& child : children)
        EXPECT_EQ(child->Join(60000), 0);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kPerProcess; ++i) {
            const std::string key = "P" + std::to_string(c) + "_" + std::to_string(i);
            ASSERT_EQ(Profile::GetInt("Keys", key.c_str(), -1, m_ini.c_str()), i) << key;
        }
    }
}

// The text in UTF-16 of the given byte order, with or without a mark.
std::string Utf16Bytes(const std::string& utf8, bool littleEndian, bool mark) {
    std::u16string units = platform::Utf8ToUtf16(utf8);
    if (mark)
        units.insert(units.begin(), u'\uFEFF');
    std::string out;
    for (const char16_t u : units) {
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}

// True when `needle` occurs in `bytes` at a position of a whole code unit.
bool ContainsUnits(const std::string& bytes, const std::string& needle) {
    for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
        if (at % 2 == 0)
            return true;
    }
    return false;
}

TEST_F(SettingsFileTest, Utf16FilesAreReadAndWrittenBackInTheirEncoding) {
    struct Case {
        const char* name;
        bool littleEndian, mark;
    };
    const Case cases[] = {
        {"LE with mark", true, true}, {"BE with mark", false, true}, {"LE no mark", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto enc = [&](const std::string& s) { return Utf16Bytes(s, c.littleEndian, false); };
        WriteText(m_registry,
                  Utf16Bytes("Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\" +
                                 kKey +
                                 "]\r\n"
                                 "\"Gain\"=dword:0000001e\r\n"
                                 "\"Model\"=\"Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC\"\r\n",
                             c.littleEndian, c.mark));
        uint32_t v = 0;
        ASSERT_TRUE(QueryDword(kKey, "Gain", v));
        EXPECT_EQ(v, 30u);
        EXPECT_EQ(QueryString(kKey, "Model"), "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC");

        ASSERT_TRUE(Registry::SetDword(kLM, kKey, "Offset", 7));
        const std::string bytes = ReadText(m_registry);
        // Still the same encoding throughout: its mark, the header it had,
        // the old values and the new one in whole code units, and no
        // single-byte text anywhere.
        EXPECT_EQ(bytes.size() % 2, 0u);
        EXPECT_EQ(bytes.substr(0, c.mark ? 2 : 0), Utf16Bytes("", c.littleEndian, c.mark));
        EXPECT_TRUE(ContainsUnits(bytes, enc("Windows Registry Editor Version 5.00")));
        EXPECT_TRUE(ContainsUnits(bytes, enc("\"Gain\"=dword:0000001e")));
        EXPECT_TRUE(ContainsUnits(bytes, enc("\"Offset\"=dword:00000007")));
        EXPECT_EQ(bytes.find("dword"), std::string::npos);
        ASSERT_TRUE(QueryDword(kKey, "Offset", v));
        EXPECT_EQ(QueryString(kKey, "Model"), "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC");

        // An INI file saved as UTF-16 likewise.
        WriteText(m_ini, Utf16Bytes("[Scanner Info]\r\nOptical_Resolution=600\r\n", c.littleEndian,
                                    c.mark));
        EXPECT_EQ(Profile::GetInt("Scanner Info", "Optical_Resolution", 0, m_ini.c_str()), 600);
        ASSERT_TRUE(Profile::WriteString("Scanner Info", "RAM_Size", "512", m_ini.c_str()));
        EXPECT_EQ(ReadText(m_ini),
                  Utf16Bytes("[Scanner Info]\r\nOptical_Resolution=600\r\nRAM_Size=512\r\n",
                             c.littleEndian, c.mark));
        EXPECT_EQ(Profile::GetInt("Scanner Info", "RAM_Size", 0, m_ini.c_str()), 512);
    }
}

TEST_F(SettingsFileTest, ByteFilesThatOnlyResembleUtf16StayAsTheyAre) {
    // Zero bytes among the first: the write must not turn the file into
    // one that reads in another encoding (its new value would be lost).
    for (const std::string& start :
         {std::string("\0", 1), std::string("\0\n", 2), std::string("A\0", 2),
          std::string("\0@\0", 3), std::string("A\0B", 3), std::string("\0r\0;xy\n", 7)}) {
        SCOPED_TRACE(start.size());
        WriteText(m_ini, start);
        ASSERT_TRUE(Profile::WriteString("S", "k", "v", m_ini.c_str()));
        const size_t kept = std::min<size_t>(start.size(), 4);
        EXPECT_EQ(ReadText(m_ini).substr(0, kept), start.substr(0, kept));
        EXPECT_EQ(Profile::GetInt("S", "k", 5, m_ini.c_str()), 0); // there, and no number
        char buf[8];
        EXPECT_EQ(Profile::GetString("S", "k", "", buf, sizeof buf, m_ini.c_str()), 1u);
        EXPECT_STREQ(buf, "v");
    }
}

TEST_F(SettingsFileTest, FilesOverTheSizeCapAreLoggedAndNeverReplaced) {
    // A file over the cap (sparse: its size is what counts).
    for (const std::string& file : {m_registry, m_ini}) {
        WriteText(file, "");
        ASSERT_EQ(truncate(file.c_str(), (16 << 20) + 1), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Registry::KeyExists(kLM, kKey));
    EXPECT_FALSE(Registry::SetDword(kLM, kKey, "X", 1));
    EXPECT_EQ(Profile::GetInt("S", "k", 3, m_ini.c_str()), 3);
    EXPECT_FALSE(Profile::WriteString("S", "k", "1", m_ini.c_str()));
    std::string log = testing::internal::GetCapturedStderr();
    for (const std::string& file : {m_registry, m_ini}) {
        EXPECT_NE(log.find("settings file " + file + " is larger than 16 MiB"), std::string::npos)
            << log;
        EXPECT_EQ(std::filesystem::file_size(file), (16u << 20) + 1);
    }

    // A change that would take a file over the cap is refused, so that the
    // file stays readable, and logged.
    std::filesystem::remove(m_registry);
    ASSERT_TRUE(Registry::SetDword(kLM, kKey, "Keep", 1));
    const std::string before = ReadText(m_registry);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Registry::SetString(kLM, kKey, "Huge", std::string((16 << 20) + 1, 'x')));
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("settings file " + m_registry + " would be larger than 16 MiB"),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadText(m_registry), before);
}

// Damaged settings files: each case is a file, the value a reader must get
// (-1: absent, so the caller's default), the log line its first read must
// write after "settings file <path> " (empty: none at all) and, since the
// driver writes back into the same files, whether a write into it must
// read back while the well-formed rest stays (a file over the size cap is
// never replaced).
struct DamagedFile {
    const char* name;
    std::string bytes;
    long expected;
    std::string log;
    bool writable = true;
};

std::string Junk() {
    std::string junk;
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 131 + 7) % 256);
    return junk;
}

// Each case in a file of its own: a malformed line is told once per file
// and process, so a reused name would keep a later case silent.
class DamagedFileTest : public SettingsFileTest {
protected:
    // Writes the case's file and reads it with `read`, capturing the log;
    // checks the log holds the case's line (and only told lines), and that
    // a second read tells nothing again.
    template <class Read>
    void ReadAndCheckLog(const DamagedFile& c, const std::string& file, Read read) {
        WriteText(file, c.bytes);
        testing::internal::CaptureStderr();
        read();
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("scankit: settings file " + file + " " + c.log), std::string::npos)
                << log;
            // At most the cap's lines, and the notice of more.
            const auto lines = std::count(log.begin(), log.end(), '\n');
            EXPECT_LE(lines, static_cast<long>(kMaxToldLines) + 1) << log;
        }
        testing::internal::CaptureStderr();
        read();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "told once";
    }
    static constexpr size_t kMaxToldLines = 10;
};

// Bytes over the settings files' size cap.
std::string Oversized(const std::string& good) {
    return good + std::string((16u << 20) + 1 - good.size(), ';');
}

TEST_F(DamagedFileTest, DamagedRegistryFilesGiveTheWellFormedRestOrDefaultsAndALogLine) {
    const std::string header = "[HKEY_LOCAL_MACHINE\\" + kKey + "]";
    const std::string gain = "\"Gain\"=dword:0000001e\n";
    const std::string good = header + "\n" + gain;
    const std::string mb(1 << 20, 'x');
    const DamagedFile cases[] = {
        {"binary junk before", Junk() + "\n" + good, 30, "line 1 is not UTF-8 text"},
        {"only binary junk", Junk(), -1, "line 1 is not UTF-8 text"},
        {"binary junk inside the key", header + "\n" + Junk() + "\n" + gain, 30,
         "line 2 is not UTF-8 text"},
        {"one byte that is not UTF-8 in a name", header + "\n\"G\xE4in\"=dword:00000001\n" + gain,
         30, "line 2 is not UTF-8 text"},
        {"1 MB line before", mb + "\n" + good, 30, "line 1 is longer than 4096 bytes"},
        {"1 MB value in the key", header + "\n\"Big\"=\"" + mb + "\"\n" + gain, 30,
         "line 2 is longer than 4096 bytes"},
        {"missing ]", "[HKEY_LOCAL_MACHINE\\" + kKey + "\n" + gain, -1,
         "line 1 has no closing ']'; its values are not read"},
        {"missing ] then a good key", "[HKEY_LOCAL_MACHINE\\Software\n\"X\"=dword:1\n" + good, 30,
         "line 1 has no closing ']'"},
        {"a key of no root", "[Software\\X]\n\"Gain\"=dword:1\n" + good, 30,
         "line 1 names no HKEY_ root key"},
        {"a line that is no value", header + "\nGain is thirty\n" + gain, 30,
         "line 2 is not a value"},
        {"a dword of nine digits", header + "\n\"Gain\"=dword:00000001e\n", -1,
         "line 2 has a dword that is not 1 to 8 hex digits"},
        {"a value of no type", header + "\n\"Gain\"=30\n", -1,
         "line 2 has a value of no known type"},
        {"more after a text", header + "\n\"Name\"=\"abc\" def\n" + gain, 30,
         "line 2 has more after its quoted text"},
        {"CRLF",
         "Windows Registry Editor Version 5.00\r\n\r\n" + header +
             "\r\n\"Gain\"=dword:0000001e\r\n",
         30, ""},
        {"UTF-16 mark before 8-bit text", "\xFF\xFE" + good, -1,
         "is marked as UTF-16 but holds 8-bit text"},
        {"UTF-16 with an odd byte count", Utf16Bytes("REGEDIT4\n" + good, true, true) + "x", 30,
         "ends in half a UTF-16 character"},
        {"UTF-16 without a mark", Utf16Bytes("REGEDIT4\n" + good, true, false), 30, ""},
        {"UTF-8 mark", "\xEF\xBB\xBF" + good, 30, ""},
        {"duplicate values: the last wins", good + "\"Gain\"=dword:0000001f\n", 31,
         "line 3 repeats value \"Gain\" of line 2; the last is read"},
        {"duplicate keys merged",
         good + "[HKEY_LOCAL_MACHINE\\Software]\n" + header + "\n\"Other\"=dword:1\n", 30,
         "line 4 repeats key [HKEY_LOCAL_MACHINE\\" + kKey + "] of line 1"},
        {"NUL bytes in the value",
         header + "\n\"Gain\"=dword:0000" + std::string("\0", 1) + "01e\n", -1,
         "line 2 holds a zero byte"},
        {"NUL bytes between lines", std::string("\0\0\0\n", 4) + good + std::string("\0\n", 2), 30,
         "line 1 holds a zero byte"},
        {"cut in the type", header + "\n\"Gain\"=dwo", -1, "line 2 has a value of no known type"},
        {"cut in a text after", good + "\"Name\"=\"abc", 30,
         "line 3 has a text without its closing quote"},
        {"over the size cap", Oversized(good), -1, "is larger than 16 MiB", false},
        {"a key regedit deletes", "[-HKEY_LOCAL_MACHINE\\Software\\Old]\n" + good, 30, ""},
        {"a binary value over three lines",
         header + "\n\"Blob\"=hex:01,02,\\\n  03,04,\\\n  05\n" + gain, 30, ""},
        {"empty", "", -1, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const DamagedFile& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string file = m_dir.File("registry" + std::to_string(i) + ".reg");
        setenv("SCANKIT_REGISTRY", file.c_str(), 1);
        uint32_t v = 0;
        bool found = false;
        ReadAndCheckLog(c, file, [&] { found = QueryDword(kKey, "Gain", v); });
        EXPECT_EQ(found ? static_cast<long>(v) : -1, c.expected);
        if (!c.writable) {
            EXPECT_FALSE(Registry::SetDword(kLM, kKey, "New", 5));
            EXPECT_EQ(std::filesystem::file_size(file), c.bytes.size());
            continue;
        }
        ASSERT_TRUE(Registry::SetDword(kLM, kKey, "New", 5));
        ASSERT_TRUE(QueryDword(kKey, "New", v));
        EXPECT_EQ(v, 5u);
        EXPECT_EQ(QueryDword(kKey, "Gain", v) ? static_cast<long>(v) : -1, c.expected);
    }
}

TEST_F(DamagedFileTest, DamagedIniFilesGiveTheWellFormedRestOrDefaultsAndALogLine) {
    const std::string good = "[Scanner Info]\nOptical_Resolution=600\n";
    const std::string mb(1 << 20, 'x');
    const DamagedFile cases[] = {
        {"binary junk before", Junk() + "\n" + good, 600, "line 1 is not UTF-8 text"},
        {"only binary junk", Junk(), -1, "line 1 is not UTF-8 text"},
        {"binary junk inside the section",
         "[Scanner Info]\n" + Junk() + "\nOptical_Resolution=600\n", 600,
         "line 2 is not UTF-8 text"},
        {"one byte that is not UTF-8 in a key",
         "[Scanner Info]\nOptical_R\xE9solution=5\nOptical_Resolution=600\n", 600,
         "line 2 is not UTF-8 text"},
        {"1 MB line before", mb + "\n" + good, 600, "line 1 is longer than 4096 bytes"},
        {"1 MB value in the section", "[Scanner Info]\nBig=" + mb + "\nOptical_Resolution=600\n",
         600, "line 2 is longer than 4096 bytes"},
        {"missing ]", "[Scanner Info\nOptical_Resolution=600\n", -1,
         "line 1 has no closing ']'; it is no section"},
        {"missing ] then a good section", "[Other\nOptical_Resolution=300\n" + good, 600,
         "line 1 has no closing ']'"},
        {"a line that is no key", "[Scanner Info]\nresolution 300\nOptical_Resolution=600\n", 600,
         "line 2 is neither a section, a key nor a comment"},
        {"a key before the first section", "Optical_Resolution=300\n" + good, 600,
         "line 1 is a key before the first section"},
        {"CRLF", "[Scanner Info]\r\nOptical_Resolution=600\r\n", 600, ""},
        {"UTF-16 mark before 8-bit text", "\xFF\xFE" + good, -1,
         "is marked as UTF-16 but holds 8-bit text"},
        {"UTF-16 with an odd byte count", Utf16Bytes(good, true, true) + "x", 600,
         "ends in half a UTF-16 character"},
        {"UTF-16 without a mark", Utf16Bytes(good, false, false), 600, ""},
        {"UTF-8 mark", "\xEF\xBB\xBF" + good, 600, ""},
        {"duplicate keys: the first wins", good + "Optical_Resolution=1200\n", 600,
         "line 3 repeats key Optical_Resolution of line 2; the first is read"},
        {"duplicate sections", "[Scanner Info]\nA=1\n[Other]\n" + good, 600,
         "line 4 repeats section [Scanner Info] of line 1"},
        {"NUL bytes in the value",
         "[Scanner Info]\nOptical_Resolution=6" + std::string("\0", 1) + "00\n", 6,
         "line 2 holds a zero byte"},
        {"NUL bytes between lines", std::string("\0\0\0\n", 4) + good + std::string("\0\n", 2), 600,
         "line 1 holds a zero byte"},
        {"cut in the value", "[Scanner Info]\nOptical_Resolution=6", 6, ""},
        {"over the size cap", Oversized(good), -1, "is larger than 16 MiB", false},
        {"empty", "", -1, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const DamagedFile& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string file = m_dir.File("model" + std::to_string(i) + ".ini");
        long value = 0;
        ReadAndCheckLog(c, file, [&] {
            value = Profile::GetInt("Scanner Info", "Optical_Resolution", -1, file.c_str());
        });
        EXPECT_EQ(value, c.expected);
        if (!c.writable) {
            EXPECT_FALSE(Profile::WriteString("Scanner Info", "New", "5", file.c_str()));
            EXPECT_EQ(std::filesystem::file_size(file), c.bytes.size());
            continue;
        }
        ASSERT_TRUE(Profile::WriteString("Scanner Info", "New", "5", file.c_str()));
        EXPECT_EQ(Profile::GetInt("Scanner Info", "New", -1, file.c_str()), 5);
        EXPECT_EQ(Profile::GetInt("Scanner Info", "Optical_Resolution", -1, file.c_str()),
                  c.expected);
    }
}

// A large file of nothing but malformed lines, read again and again as the
// driver reads its settings: the log gets the first lines and the notice
// that there are more, nothing else.
TEST_F(DamagedFileTest, AMegabyteOfJunkLinesTellsOnlyTheFirstFew) {
    std::string junk;
    for (int i = 0; junk.size() < (1u << 20); ++i)
        junk += "junk line " + std::to_string(i) + "\n";
    for (const std::string& file : {m_ini, m_registry}) {
        SCOPED_TRACE(file);
        WriteText(file, "[HKEY_LOCAL_MACHINE\\S]\n[S]\n" + junk);
        testing::internal::CaptureStderr();
        for (int read = 0; read < 20; ++read) {
            EXPECT_EQ(Profile::GetInt("S", "k", 3, m_ini.c_str()), 3);
            EXPECT_FALSE(Registry::KeyExists(kLM, "T"));
        }
        std::string log = testing::internal::GetCapturedStderr();
        // Both readers read both files here; only this file's lines count.
        std::string mine;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.find("settings file " + file + " ") != std::string::npos)
                mine += line + "\n";
        EXPECT_EQ(std::count(mine.begin(), mine.end(), '\n'), static_cast<long>(kMaxToldLines) + 1)
            << mine;
        EXPECT_NE(mine.find(file + " line 3 "), std::string::npos) << mine;
        EXPECT_NE(mine.find(file + " has more malformed lines; they are not told"),
                  std::string::npos)
            << mine;
    }
}

} // namespace
