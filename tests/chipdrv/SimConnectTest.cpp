// The driver against the chip simulator, through the whole data path:
// transport -> still-image stand-in -> scandev -> "sim:" device file.
#include "chipdrv/CalibSupport.h"
#include "chipdrv/ChipTestSupport.h"
#include "chipdrv/LM9832.h"
#include "sim/Simulator.h"

#include <array>

namespace reg = chipdrv::reg;
using platform::Clock;

namespace chiptest {
namespace {

// The calibration tests' simulator set-up (model INIs copied, "sim:" as the
// device), plus an unconnected driver.
class SimTest : public CalibSimTest {
protected:
    // Destroys the previous driver before the next one is built, so two never hold the simulated
    // device at once. The returned reference dies with the next Make or drv.reset().
    template <typename T = chipdrv::CLM9831> T& Make(const std::string& ini = "qddrv.ini") {
        drv.reset();
        auto p = std::make_unique<T>(Ini(ini).c_str());
        T& ref = *p;
        drv = std::move(p);
        return ref;
    }
};

// Follows one connection from the general INI to the model's own: the model found on the chip
// decides the registry prefix, the INI file in use and the capability record.
TEST_F(SimTest, ConnectsToTheSimulatedLM9831) {
    auto& s = Use("lm9831");
    auto& d = Make();
    ASSERT_EQ(d.ConnectScanner(0), 1);
    EXPECT_EQ(d.ChipType(), 1);
    EXPECT_EQ(d.ModelID(), 6);
    EXPECT_STREQ(d.ModelName(), "M40C");
    EXPECT_EQ(std::string(chipdrv::g_szRegKeyPrefix),
              std::string(chipdrv::kConnectedKeyPrefix) + "M40C\\");
    EXPECT_EQ(std::string(d.IniFile()), Ini("M40C.ini"));
    EXPECT_EQ(+d.Caps().wXRes[0], 600);
    EXPECT_EQ(+d.Caps().nYStartNeg, -420);
    EXPECT_EQ(s.CarriagePosition(), 0);
    // XStart is a two-byte value with its high byte first, so the + 1 addresses the low byte.
    EXPECT_EQ(s.WrittenRegister(reg::kXStart + 1), 100); // the model INI reached the chip

    // The gamma file was created in the state directory (not beside the
    // model INI) and reads back.
    ASSERT_TRUE(std::filesystem::exists(State("M40C.gam")));
    EXPECT_FALSE(std::filesystem::exists(Ini("M40C.gam")));
    d.StoreGammaTables(d.StoredGamma()[1], d.StoredGamma()[1], d.StoredGamma()[1]);
    EXPECT_EQ(d.ReadGammaFile(State("M40C.gam").c_str()), 1);
    EXPECT_EQ(d.StoredGamma()[0][4095], 255);

    // A forward move leaves the carriage away; the next connection homes it.
    ASSERT_EQ(d.MoveChasis(0, 1.0, -1), 1);
    // The move of 1.0 ends at position 600.
    EXPECT_EQ(s.CarriagePosition(), 600);
    // From here on d refers to a destroyed driver. The simulator keeps its carriage position
    // across drivers, which gives the new connection something to home.
    auto& again = Make();
    ASSERT_EQ(again.ConnectScanner(0), 1);
    EXPECT_EQ(s.CarriagePosition(), 0);
}

TEST_F(SimTest, ConnectsToTheSimulatedLM9832) {
    Use("lm9832");
    auto& d = Make<chipdrv::CLM9832>();
    ASSERT_EQ(d.ConnectScanner(0), 1);
    EXPECT_EQ(d.ChipType(), 2);
    EXPECT_EQ(d.ModelID(), 7);
    EXPECT_STREQ(d.ModelName(), "M50C");
    EXPECT_STREQ(d.Caps().szChipName, "LM9832");
}

TEST_F(SimTest, WarmUpWaitOnTheVirtualClock) {
    Use("lm9831");
    // The shipped model warms up in 2 s; make it 30.
    std::string text = ReadText(Ini("M40C.ini"));
    // 13 is the length of "WarmUpTime=-2". If the shipped INI no longer holds that text, find
    // returns npos and replace throws, so the test cannot go on with the short time.
    text.replace(text.find("WarmUpTime=-2"), 13, "WarmUpTime=-30");
    WriteText(Ini("M40C.ini"), text);
    auto& d = Make();
    // The unsigned difference stays right across a wrap of the tick counter. The wait passes on
    // the virtual clock, and the bound is a minimum because connecting may take time of its own.
    const uint32_t t0 = Clock::TickCount();
    ASSERT_EQ(d.ConnectScanner(0), 1);
    EXPECT_GE(Clock::TickCount() - t0, 30000u);
}

TEST_F(SimTest, NoSettingsImageAsTheChipSawIt) {
    auto& s = Use("lm9831");
    auto& d = Make("none.ini");
    ASSERT_EQ(d.ReadScannerInfo(), 1);
    ASSERT_EQ(d.SetupRegisters(), 1);
    // Registers not listed below are expected to be zero.
    std::array<uint8_t, 128> expected{};
    const std::pair<uint8_t, uint8_t> values[] = {
        {0x09, 0x1D}, {0x0B, 0x02}, {0x0C, 0x20}, {0x0D, 0x27}, {0x0E, 0x13}, {0x1B, 0x01},
        {0x1C, 15},   {0x1D, 50},   {0x20, 0x15}, {0x21, 0x22}, {0x26, 0x08}, {0x29, 0x01},
        {0x2A, 0x0F}, {0x2B, 0xFF}, {0x2D, 0x01}, {0x2E, 0x3F}, {0x2F, 0xFF}, {0x34, 0x3F},
        {0x35, 0xFF}, {0x37, 0x01}, {0x38, 0x20}, {0x39, 0x20}, {0x3A, 0x20}, {0x40, 0x40},
        {0x42, 0x20}, {0x45, 0x13}, {0x46, 0x03}, {0x47, 0x41}, {0x48, 0x03}, {0x49, 0x41},
        {0x4E, 0x01}, {0x4F, 0x01}, {0x50, 40},   {0x51, 0xF4}, {0x53, 0x01}, {0x54, 0x03},
        {0x55, 0x18}, {0x56, 15},   {0x57, 15},   {0x58, 15},
    };
    for (const auto& [r, v] : values)
        expected[r] = v;
    // Runs past the scan image up to 0x7F, so a stray write behind 0x5E fails too. The values are
    // those that reached the chip, not the driver's shadow; the pair 0x20/0x21, for instance, is
    // 0x1522, or 5410.
    for (int r = reg::kImageFirst; r < 128; ++r)
        EXPECT_EQ(s.WrittenRegister(static_cast<uint8_t>(r)), expected[r])
            << "register 0x" << std::hex << r;
}

// The arrange step is a plain function pointer, so its lambdas cannot capture and get the fixture
// and the simulator as arguments.
struct SimFailCase {
    const char* name;
    void (*arrange)(SimTest&, sim::Simulator&);
    // Zero for failures before the homing. A nonzero code also makes the test move the carriage
    // away first and expect a cleared status byte.
    int16_t errCode;
};

TEST_F(SimTest, ConnectionFailurePaths) {
    const SimFailCase cases[] = {
        {"chip silent",
         [](SimTest&, sim::Simulator& s) {
             sim::Faults f;
             f.disappeared = true;
             s.SetFaults(f);
         },
         0},
        {"unknown chip type",
         [](SimTest&, sim::Simulator& s) {
             sim::Faults f;
             f.wrongChipType = 5;
             s.SetFaults(f);
         },
         0},
        {"model not in list",
         [](SimTest& t, sim::Simulator&) {
             // The simulated LM9831 reports model 6, while this list knows only 5.
             WriteText(t.Ini("qddrv.ini"), "[LM9831]\n5=M40C\n[File settings]\nLM9831=9831\n");
         },
         0},
        {"wrong marker",
         [](SimTest& t, sim::Simulator&) {
             std::string text = ReadText(t.Ini("M40C.ini"));
             text.replace(text.find("LM9831=9831"), 11, "LM9831=9830");
             WriteText(t.Ini("M40C.ini"), text);
         },
         0},
        {"home move fails",
         [](SimTest&, sim::Simulator& s) {
             sim::Faults f;
             f.neverHome = true;
             s.SetFaults(f);
         },
         chipdrv::kErrHomeMoveFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = Use("lm9831");
        // Undoes the INI edits of the preceding case, so the order of the cases does not matter.
        for (const char* f : {"qddrv.ini", "M40C.ini"})
            std::filesystem::copy_file(std::string(SCANKIT_BUILD_LIB_DIR) + "/" + f, Ini(f),
                                       std::filesystem::copy_options::overwrite_existing);
        if (c.errCode) {
            // Start away from home so that the home move has to run.
            auto& mover = Make();
            // This connection has to succeed, which is why the fault is arranged only afterwards.
            ASSERT_EQ(mover.ConnectScanner(0), 1);
            ASSERT_EQ(mover.MoveChasis(0, 1.0, -1), 1);
        }
        // Comes after the INI copy, which would overwrite its edits, and before the connection
        // that has to fail.
        c.arrange(*this, s);
        auto& d = Make();
        // A marker value: early failures must leave it untouched, whereas the failed home move
        // resets the status to 0.
        d.Caps().byStatus = 0xA1;
        EXPECT_EQ(d.ConnectScanner(0), 0);
        EXPECT_EQ(d.ErrCode(), c.errCode);
        EXPECT_EQ(+d.Caps().byStatus, c.errCode ? 0 : 0xA1);
        // The driver goes before the device is closed, and the faults are cleared last so that
        // they do not reach the next case.
        drv.reset();
        SC_Close();
        s.SetFaults(sim::Faults{});
    }
}

} // namespace
} // namespace chiptest
