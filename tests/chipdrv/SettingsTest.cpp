// The settings store: registry first, INI file only when the section's
// registry key is absent, defaults for everything missing or mistyped.
#include "chipdrv/Settings.h"
#include "platform/Registry.h"
#include "support/DecimalComma.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace chipdrv;
using platform::Registry;
using platform::RegRoot;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        m_dir = m_tmp.Path();
        setenv("SCANKIT_REGISTRY", (m_dir + "/registry.reg").c_str(), 1);
        // Written values go to the state directory, apart from the shipped INI.
        m_state = m_dir + "/state";
        setenv("SCANKIT_SYSTEM_DIR", m_state.c_str(), 1);
        m_ini = m_dir + "/model.ini";
        std::ofstream(m_ini) << "[Calibration]\n"
                                "Red_Gain=12\n"
                                "Offset=-7\n"
                                "Target=11.5\n"
                                "Name=from ini\n"
                                "[Scanner Info]\n"
                                "Width=850\n";
        SetRegKeyPrefix(kInitialKeyPrefix);
    }
    void TearDown() override {
        SetRegKeyPrefix(kInitialKeyPrefix);
        unsetenv("SCANKIT_SYSTEM_DIR");
    }
    std::string Key(const char* section) const { return std::string(g_szRegKeyPrefix) + section; }
    std::string IniText() const { return testsupport::ReadText(m_ini); }
    std::string OverlayText() const { return testsupport::ReadText(m_state + "/model.ini"); }
    testsupport::TempDir m_tmp;
    std::string m_dir;
    std::string m_state;
    std::string m_ini;
};

TEST_F(SettingsTest, WithoutARegistryKeyTheIniIsUsed) {
    EXPECT_EQ(ReadSettingInt("Calibration", "Red_Gain", 1, m_ini.c_str()), 12);
    EXPECT_EQ(ReadSettingInt("Calibration", "Offset", 1, m_ini.c_str()), -7);
    EXPECT_EQ(ReadSettingInt("Calibration", "Missing", 33, m_ini.c_str()), 33);
    EXPECT_DOUBLE_EQ(ReadSettingReal("Calibration", "Target", "1.0", m_ini.c_str()), 11.5);
    EXPECT_DOUBLE_EQ(ReadSettingReal("Calibration", "Nothing", "0.98", m_ini.c_str()), 0.98);
    char buf[80];
    EXPECT_EQ(ReadSettingString("Calibration", "Name", "x", buf, sizeof buf, m_ini.c_str()), 8u);
    EXPECT_STREQ(buf, "from ini");
    EXPECT_EQ(ReadSettingInt("Calibration", "Red_Gain", 5, (m_dir + "/none.ini").c_str()), 5);
}

// A front end in a decimal-comma locale must still read "11.5" as 11.5.
TEST_F(SettingsTest, RealsIgnoreTheProcessLocale) {
    const testsupport::DecimalCommaLocale comma;
    ASSERT_NE(comma.Get(), nullptr);
    const testsupport::UseLocale use(comma.Get());
    ASSERT_TRUE(testsupport::PrintfWritesComma());
    EXPECT_DOUBLE_EQ(ReadSettingReal("Calibration", "Target", "1.0", m_ini.c_str()), 11.5);
    EXPECT_DOUBLE_EQ(ReadSettingReal("Calibration", "Nothing", "0.98", m_ini.c_str()), 0.98);
}

TEST_F(SettingsTest, AnExistingSectionKeyHidesTheIni) {
    ASSERT_TRUE(Registry::CreateKey(RegRoot::LocalMachine, Key("Calibration")));
    EXPECT_EQ(ReadSettingInt("Calibration", "Red_Gain", 1, m_ini.c_str()), 1);
    char buf[80];
    EXPECT_EQ(ReadSettingString("Calibration", "Name", "dflt", buf, sizeof buf, m_ini.c_str()), 4u);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_DOUBLE_EQ(ReadSettingReal("Calibration", "Target", "1.0", m_ini.c_str()), 1.0);
    // Other sections still come from the INI.
    EXPECT_EQ(ReadSettingInt("Scanner Info", "Width", 0, m_ini.c_str()), 850);
}

TEST_F(SettingsTest, RegistryValuesOfTheRightTypeWinOthersGiveTheDefault) {
    const std::string key = Key("Calibration");
    ASSERT_TRUE(Registry::SetDword(RegRoot::LocalMachine, key, "Red_Gain", 40));
    ASSERT_TRUE(Registry::SetString(RegRoot::LocalMachine, key, "Offset", "-3"));
    ASSERT_TRUE(Registry::SetString(RegRoot::LocalMachine, key, "Name", "from registry"));
    ASSERT_TRUE(Registry::SetDword(RegRoot::LocalMachine, key, "Target", 9));
    EXPECT_EQ(ReadSettingInt("Calibration", "Red_Gain", 1, m_ini.c_str()), 40);
    EXPECT_EQ(ReadSettingInt("Calibration", "Offset", 99, m_ini.c_str()), 99)
        << "a text where an integer is expected yields the default";
    char buf[80];
    EXPECT_EQ(ReadSettingString("Calibration", "Name", "d", buf, sizeof buf, m_ini.c_str()), 13u);
    EXPECT_STREQ(buf, "from registry");
    EXPECT_DOUBLE_EQ(ReadSettingReal("Calibration", "Target", "2.5", m_ini.c_str()), 2.5)
        << "a DWORD where a text is expected yields the default";
    // A registry text longer than the buffer fails the query: the default.
    char small[5];
    EXPECT_EQ(ReadSettingString("Calibration", "Name", "ab", small, sizeof small, m_ini.c_str()),
              2u);
    EXPECT_STREQ(small, "ab");
}

TEST_F(SettingsTest, ThePrefixSelectsTheRegistryKey) {
    const std::string m40 = std::string(kInitialKeyPrefix) + "Control";
    const std::string m50 = std::string(kConnectedKeyPrefix) + "ModelA\\Control";
    ASSERT_TRUE(Registry::SetDword(RegRoot::LocalMachine, m40, "Value", 1));
    ASSERT_TRUE(Registry::SetDword(RegRoot::LocalMachine, m50, "Value", 2));
    EXPECT_EQ(ReadSettingInt("Control", "Value", 0, m_ini.c_str()), 1);
    SetRegKeyPrefix((std::string(kConnectedKeyPrefix) + "ModelA\\").c_str());
    EXPECT_EQ(ReadSettingInt("Control", "Value", 0, m_ini.c_str()), 2);
}

TEST_F(SettingsTest, WritesGoToTheRegistryOnlyWhenItsSectionKeyExists) {
    WriteSettingInt("Calibration", "Red_Gain", -5, m_ini.c_str());
    EXPECT_NE(OverlayText().find("Red_Gain=-5"), std::string::npos);
    EXPECT_FALSE(Registry::KeyExists(RegRoot::LocalMachine, Key("Calibration")));

    ASSERT_TRUE(Registry::CreateKey(RegRoot::LocalMachine, Key("Calibration")));
    WriteSettingInt("Calibration", "Red_Gain", 77, m_ini.c_str());
    EXPECT_EQ(ReadSettingInt("Calibration", "Red_Gain", 0, m_ini.c_str()), 77);
    EXPECT_NE(OverlayText().find("Red_Gain=-5"), std::string::npos) << "the INI is left alone";
}

// The shipped INI is never written (installed, it is read-only): a written
// value lands in the overlay of the same name in the state directory and is
// read back from there; keys the overlay lacks still come from the shipped
// file, and the overlay's value wins over the shipped one.
TEST_F(SettingsTest, WritesGoToTheStateOverlayAndShippedValuesStillApply) {
    const std::string shipped = IniText();
    WriteSettingInt("Calibration", "ROffset", 41, m_ini.c_str());
    WriteSettingInt("Calibration", "Red_Gain", -5, m_ini.c_str());
    EXPECT_EQ(IniText(), shipped);
    EXPECT_FALSE(std::filesystem::exists(m_ini + ".lock"));
    EXPECT_NE(OverlayText().find("ROffset=41"), std::string::npos);

    EXPECT_EQ(ReadSettingInt("Calibration", "ROffset", 0, m_ini.c_str()), 41);
    EXPECT_EQ(ReadSettingInt("Calibration", "Red_Gain", 0, m_ini.c_str()), -5);
    EXPECT_EQ(ReadSettingIntIn("Calibration", "ROffset", 0, 0, 63, m_ini.c_str()), 41);
    EXPECT_EQ(ReadSettingInt("Calibration", "Offset", 1, m_ini.c_str()), -7);
    EXPECT_EQ(ReadSettingInt("Scanner Info", "Width", 1, m_ini.c_str()), 850);
    EXPECT_DOUBLE_EQ(ReadSettingReal("Calibration", "Target", "1.0", m_ini.c_str()), 11.5);
    char buf[80];
    ReadSettingString("Calibration", "Name", "x", buf, sizeof buf, m_ini.c_str());
    EXPECT_STREQ(buf, "from ini");
    EXPECT_EQ(ReadSettingInt("Calibration", "Missing", 33, m_ini.c_str()), 33);
}

// The state directory may be shared with the scanner group, and root writes
// there: a link a member planted in the overlay's place must neither be
// written through (root would replace any file) nor read into the overlay
// (root would copy any file's lines where the group reads them).
TEST_F(SettingsTest, ALinkInTheOverlaysPlaceIsReplacedNeverFollowed) {
    const std::string victimText = "[Calibration]\nSecret=from another file\n";
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        const std::string victim = m_dir + (hard ? "/victim-hard.ini" : "/victim-sym.ini");
        const std::string overlay = m_state + "/model.ini";
        std::ofstream(victim) << victimText;
        std::filesystem::create_directories(m_state);
        std::filesystem::remove(overlay);
        if (hard)
            std::filesystem::create_hard_link(victim, overlay);
        else
            std::filesystem::create_symlink(victim, overlay);

        WriteSettingInt("Calibration", "ROffset", 41, m_ini.c_str());
        EXPECT_EQ(testsupport::ReadText(victim), victimText);
        EXPECT_FALSE(std::filesystem::is_symlink(overlay));
        EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
        EXPECT_NE(OverlayText().find("ROffset=41"), std::string::npos);
        EXPECT_EQ(OverlayText().find("Secret"), std::string::npos) << OverlayText();
        EXPECT_EQ(ReadSettingInt("Calibration", "ROffset", 0, m_ini.c_str()), 41);
    }
}

// A file a group member left in the overlay's place keeps its permission
// bits, but never its set-ID bits: root rewrites the file with the member's
// lines in it, and a set-user-ID root file of them would run as root.
TEST_F(SettingsTest, TheOverlayNeverTakesOverSetIdBits) {
    const std::string overlay = m_state + "/model.ini";
    std::filesystem::create_directories(m_state);
    std::ofstream(overlay) << "[Calibration]\nRed_Gain=3\n";
    ASSERT_EQ(chmod(overlay.c_str(), 06750), 0);
    WriteSettingInt("Calibration", "ROffset", 41, m_ini.c_str());
    struct stat st {};
    ASSERT_EQ(stat(overlay.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_NE(OverlayText().find("ROffset=41"), std::string::npos);
}

} // namespace
