// Files the driver writes at run time (calibration results, the pipeline's
// counters, the gamma file, the lock of an INI write) go to the state
// directory. The libraries' directory holds the shipped settings and is
// read-only once installed; the current directory is the user's.
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Registry.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Name -> size and modification time of every entry of a directory.
std::map<std::string, std::string> Listing(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        if (lstat(e.path().c_str(), &st) != 0)
            continue;
        out[e.path().filename().string()] = std::to_string(st.st_size) + "@" +
                                            std::to_string(st.st_mtim.tv_sec) + "." +
                                            std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

class StateDirTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        // Without the private registry copy the calibration section is read
        // from and written to the INI files, the path under test.
        platform::Registry::DeleteTree(platform::RegRoot::LocalMachine,
                                       SectionKey("M40C", "Calibration"));
        UseScenario("lm9831");
    }
    std::string ShippedIni() const { return std::string(SCANKIT_BUILD_LIB_DIR) + "/M40C.ini"; }
};

TEST_F(StateDirTest, CalibrationAndScanWriteNothingBesideTheLibrariesOrInTheCurrentDirectory) {
    const auto libBefore = Listing(SCANKIT_BUILD_LIB_DIR);
    const auto cwdBefore = Listing(fs::current_path().string());
    const std::string shippedText = testsupport::ReadText(ShippedIni());

    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    const Scanned s = ScanAll(ChartRequest(0, 150, 4.8f, 5.8f, 6.8f, 6.3f), 64);
    SH_ReleaseScanPort(port);
    ASSERT_TRUE(s.ok);

    EXPECT_EQ(Listing(SCANKIT_BUILD_LIB_DIR), libBefore);
    EXPECT_EQ(Listing(fs::current_path().string()), cwdBefore);
    EXPECT_EQ(testsupport::ReadText(ShippedIni()), shippedText);

    // What was written is in the state directory and read back from there.
    const std::string overlay = m_dir + "/M40C.ini";
    ASSERT_TRUE(fs::exists(overlay));
    EXPECT_TRUE(fs::exists(m_dir + "/M40C.gam"));
    const std::string text = testsupport::ReadText(overlay);
    const size_t at = text.find("ROffset=");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(shippedText.find("ROffset="), std::string::npos);
    // Only what was written: the shipped defaults stay in the shipped file
    // (read back through the overlay: tests/chipdrv/SettingsTest.cpp).
    EXPECT_EQ(text.find("VGA_Target="), std::string::npos);
}

} // namespace
