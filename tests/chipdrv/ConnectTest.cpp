// Connection and model identification against the fake chip: the happy
// path with everything it switches, and each way it can fail.
#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/LM9832.h"
#include "platform/Paths.h"

namespace reg = chipdrv::reg;
using platform::Clock;

namespace chiptest {
namespace {

constexpr uint8_t kModelId = 5;

class ConnectTest : public FakeChipTest {
public:
    void SetUp() override {
        FakeChipTest::SetUp();
        WriteIni("qddrv.ini",
                 "[LM9831]\n5=ModelA\n[LM9832]\n5=ModelB\n[File settings]\nLM9831=9831\n");
        WriteModelIni("ModelA.ini", "");
        chip.inputs = static_cast<uint8_t>(kModelId << reg::kModelIdShift);
        chip.carriage = 1200;
    }
    void WriteModelIni(const std::string& name, const std::string& extra, int marker = 9831) {
        WriteIni(name, "[File settings]\nLM9831=" + std::to_string(marker) +
                           "\n[Scanner Info]\nTotal_Pixels=5400\n" + extra);
    }
    chipdrv::CLM9831& Driver() { return Make("qddrv.ini"); }
};

TEST_F(ConnectTest, ConnectSwitchesToTheModel) {
    auto& d = Driver();
    ASSERT_EQ(d.ConnectScanner(0), 1);
    EXPECT_EQ(d.ChipType(), 1);
    EXPECT_STREQ(d.Asic(), "LM9831");
    EXPECT_EQ(d.ModelID(), kModelId);
    EXPECT_STREQ(d.ModelName(), "ModelA");
    EXPECT_EQ(std::string(chipdrv::g_szRegKeyPrefix),
              std::string(chipdrv::kConnectedKeyPrefix) + "ModelA\\");
    EXPECT_EQ(std::string(d.IniFile()), Ini("ModelA.ini"));
    EXPECT_EQ(std::string(d.Caps().szIniFile), Ini("ModelA.ini"));
    EXPECT_STREQ(d.Caps().szChipName, "LM9831");
    EXPECT_EQ(+d.Caps().wReserved168, 14);
    EXPECT_EQ(reg::Get16(chip.regs, reg::kTotalPixels), 5400); // the model INI was read
    EXPECT_EQ(chip.carriage, 0);
    // Misc I/O defaults went out as one run.
    EXPECT_EQ(chip.regs[reg::kMiscIo1], 0xCC);
    EXPECT_EQ(chip.regs[reg::kMiscIo2], 0xBC);
    EXPECT_EQ(chip.regs[reg::kMiscIo3], 0xBB);
    // The gamma file was created in the state directory (not beside the
    // model INI) and reads back.
    ASSERT_TRUE(std::filesystem::exists(State("ModelA.gam")));
    EXPECT_FALSE(std::filesystem::exists(Ini("ModelA.gam")));
    EXPECT_EQ(d.ReadGammaFile(State("ModelA.gam").c_str()), 1);
    EXPECT_EQ(d.StoredGamma()[2][4095], 255);
    EXPECT_EQ(d.StoredGamma()[0][16], 1);
}

TEST_F(ConnectTest, ChipTypeSelectsTheModelList) {
    chip.regs[reg::kChipType] = 0xF0 | reg::kChipTypeLM9832; // only bits 2..0 count
    WriteModelIni("ModelB.ini", "");
    auto& d = Make<chipdrv::CLM9832>("qddrv.ini");
    ASSERT_EQ(d.ConnectScanner(0), 1);
    EXPECT_EQ(d.ChipType(), 2);
    EXPECT_STREQ(d.ModelName(), "ModelB");
    EXPECT_STREQ(d.Caps().szChipName, "LM9832");
}

TEST_F(ConnectTest, WarmUpWaitOnTheVirtualClock) {
    struct Case {
        int warmUp;
        int32_t warmUpWait;
        uint32_t minMs;
        uint32_t maxMs;
    };
    const Case cases[] = {
        {-30, 1, 30000, 31000},
        {30, 1, 0, 5000},
        {-30, 0, 0, 5000},
    };
    for (const auto& c : cases) {
        WriteModelIni("ModelA.ini",
                      "[Scanner Caps]\nWarmUpTime=" + std::to_string(c.warmUp) + "\n");
        auto& d = Driver();
        d.SetWarmUpWait(c.warmUpWait);
        const uint32_t t0 = Clock::TickCount();
        ASSERT_EQ(d.ConnectScanner(0), 1);
        const uint32_t elapsed = Clock::TickCount() - t0;
        EXPECT_GE(elapsed, c.minMs) << c.warmUp;
        EXPECT_LT(elapsed, c.maxMs) << c.warmUp;
        EXPECT_EQ(+d.Caps().nWarmUpTime, c.warmUp);
    }
}

TEST_F(ConnectTest, HotLampAtHomeSkipsTheHomeMove) {
    chip.script[reg::kIllumination] = {3};
    chip.inputs |= reg::kHomeSensor1;
    for (int force : {0, 1}) {
        auto& d = Driver();
        chip.ClearRecords();
        const uint32_t t0 = Clock::TickCount();
        ASSERT_EQ(d.ConnectScanner(force), 1);
        const auto cmd = chip.WritesTo(reg::kCommand);
        const bool homed = std::count(cmd.begin(), cmd.end(), reg::kCmdHome) > 0;
        EXPECT_EQ(homed, force != 0) << force;
        // A hot lamp is never waited for.
        EXPECT_LT(Clock::TickCount() - t0, 5000u);
    }
}

TEST_F(ConnectTest, ModelIniBesideAPathWithoutDirectory) {
    // A bare file name keeps its first two characters as the "directory".
    WriteModelIni("qdModelA.ini", "");
    auto p = std::make_unique<chipdrv::CLM9831>("qddrv.ini");
    auto& d = *p;
    drv = std::move(p);
    ASSERT_EQ(d.ConnectScanner(0), 1);
    EXPECT_STREQ(d.IniFile(), "qdModelA.ini");
    // The gamma file the driver writes goes to the state directory, named
    // after the model, never beside the INI in the current directory.
    EXPECT_TRUE(std::filesystem::exists(State(std::string(d.ModelName()) + ".gam")));
    EXPECT_FALSE(std::filesystem::exists(Ini("qdModelA.gam")));
}

struct FailCase {
    const char* name;
    void (*arrange)(ConnectTest&, FakeChip&);
    int16_t errCode;
};

TEST_F(ConnectTest, FailurePaths) {
    const FailCase cases[] = {
        {"chip silent", [](ConnectTest&, FakeChip& c) { c.failAll = true; }, 0},
        {"chip type unknown", [](ConnectTest&, FakeChip& c) { c.regs[reg::kChipType] = 5; }, 0},
        {"model not in list", [](ConnectTest&, FakeChip& c) { c.inputs = 3 << 5; }, 0},
        {"wrong marker", [](ConnectTest& t, FakeChip&) { t.WriteModelIni("ModelA.ini", "", 9832); },
         0},
        {"no model INI",
         [](ConnectTest& t, FakeChip&) { std::filesystem::remove(t.Ini("ModelA.ini")); }, 0},
        {"home move fails",
         [](ConnectTest&, FakeChip& c) {
             c.inputs &= static_cast<uint8_t>(~reg::kHomeSensor1);
             c.busyReads = 1 << 30;
         },
         chipdrv::kErrHomeMoveFailed},
        // Last: it changes the model list. The name would reach a model INI
        // in a subdirectory; a listed name is a file name, never a path.
        {"model name with a directory",
         [](ConnectTest& t, FakeChip&) {
             std::filesystem::create_directory(t.Ini("sub"));
             t.WriteModelIni("sub/ModelA.ini", "");
             t.WriteIni("qddrv.ini", "[LM9831]\n5=sub/ModelA\n[File settings]\nLM9831=9831\n");
         },
         0},
    };
    for (const auto& c : cases) {
        chip = FakeChip();
        chip.inputs = static_cast<uint8_t>(kModelId << reg::kModelIdShift);
        WriteModelIni("ModelA.ini", "");
        c.arrange(*this, chip);
        auto& d = Driver();
        d.Caps().byStatus = 0xA1;
        EXPECT_EQ(d.ConnectScanner(0), 0) << c.name;
        EXPECT_EQ(d.ErrCode(), c.errCode) << c.name;
        EXPECT_EQ(+d.Caps().byStatus, c.errCode ? 0 : 0xA1) << c.name;
    }
}

TEST_F(ConnectTest, ModelIdKeepsItsValueWhenUnread) {
    auto& d = Driver();
    EXPECT_EQ(d.ModelID(), -2);
    chip.failReadOfReg = reg::kInputs;
    EXPECT_EQ(d.ReadModelID(), 0);
    EXPECT_EQ(d.ModelID(), -2);
}

} // namespace
} // namespace chiptest
