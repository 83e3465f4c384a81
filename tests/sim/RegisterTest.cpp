// Register behaviour: identification, home sensors and buttons, status,
// memory port, buffer reset.
#include "SimWire.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace simtest;

namespace {

TEST(RegisterTest, ChipTypeAndModelIdFollowTheScenario) {
    struct Case {
        const char* scenario;
        uint8_t chip, reg02;
    };
    for (const Case& c : {Case{"lm9831", 3, 0xC0}, Case{"lm9832", 4, 0xE0}}) {
        sim::Simulator* s = Fresh(c.scenario);
        ASSERT_NE(s, nullptr);
        Wire w(std::string("sim:") + c.scenario);
        ASSERT_TRUE(w.Ok());
        // 0x69 is read-only: the 120-byte register download writes it too.
        ASSERT_TRUE(w.Write(0x08, std::vector<uint8_t>(120, 0)));
        EXPECT_EQ(w.Get(0x69) & 7, c.chip) << c.scenario;
        ASSERT_TRUE(w.Set(0x58, 0x0F)); // no home sensor selected
        EXPECT_EQ(w.Get(0x02), c.reg02) << c.scenario;
    }
}

TEST(RegisterTest, HomeSensorAppearsInTheBitThat0x58Selects) {
    sim::Simulator* s = Fresh("lm9831");
    Wire w("sim:lm9831");
    struct Case {
        uint8_t r58, expect;
    };
    // The home switch is on input 1: bit 0 when 0x58 bit 1 is clear.
    for (const Case& c :
         {Case{0x0F, 0xC0}, Case{0x0D, 0xC1}, Case{0x1F & ~0x10, 0xC0}, Case{0x00, 0xC1}}) {
        ASSERT_TRUE(w.Set(0x58, c.r58));
        EXPECT_EQ(w.Get(0x02), c.expect) << int(c.r58);
    }
    EXPECT_EQ(s->Register(0x02), 0xC1);
}

TEST(RegisterTest, ButtonsHoldTheirCodeUntilReleased) {
    sim::Simulator* s = Fresh("lm9831");
    Wire w("sim:lm9831");
    ASSERT_TRUE(w.Set(0x58, 0x0F));
    for (uint8_t code : {0xD0, 0xC8, 0xC4, 0xC2}) {
        s->PressButton(code);
        EXPECT_EQ(w.Get(0x02), code);
        // The button thread reads it through the register I/O control.
        uint8_t v = 0;
        platform::IoBlock b{0x02, 1, &v, 0};
        uint32_t ret = 0;
        ASSERT_EQ(w.File().IoControl(platform::kIoctlReadRegisters, &b, sizeof b, &v, 1, ret),
                  win32::kSuccess);
        EXPECT_EQ(v, code);
    }
    s->ReleaseButtons();
    EXPECT_EQ(w.Get(0x02), 0xC0);
}

TEST(RegisterTest, MemoryPortWritesAndReadsBackEachBankAndChannel) {
    sim::Simulator* s = Fresh("lm9832");
    Wire w("sim:lm9832");
    for (int bank = 0; bank < 3; ++bank) {
        for (int ch = 0; ch < 3; ++ch) {
            std::vector<uint8_t> data(300);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = uint8_t(i * 7 + bank * 3 + ch);
            ASSERT_TRUE(w.WriteMemory(bank, ch, data));
            const auto mem = s->Memory(bank, ch);
            ASSERT_EQ(mem.size(), bank == 2 ? 4096u : 32800u);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), mem.begin())) << bank << ch;
            // Read back through the port: address auto-increments.
            ASSERT_TRUE(w.Set(0x04, 0) && w.Set(0x05, 10));
            std::vector<uint8_t> back;
            ASSERT_EQ(w.Read(0x06, 5, back), win32::kSuccess);
            EXPECT_EQ(back, std::vector<uint8_t>(data.begin() + 10, data.begin() + 15));
            EXPECT_EQ(w.Get(0x05), 15);
        }
    }
    // Past the end of the gamma bank: dropped and logged.
    ASSERT_TRUE(w.Set(0x03, 2) && w.Set(0x04, 0x0F) && w.Set(0x05, 0xFF));
    ASSERT_TRUE(w.Write(0x06, {1, 2}, false));
    EXPECT_EQ(s->Memory(2, 0)[4095], 1);
    EXPECT_FALSE(s->Log().empty());
}

TEST(RegisterTest, StatusIsIdleAfterStopAndBufferReset) {
    sim::Simulator* s = Fresh("lm9831");
    Wire w("sim:lm9831");
    // ResetFifo(0) at connection: 0, 0, 0x20, 0x20, 0, 0 to 0x07.
    ASSERT_TRUE(w.Write(0x07, {0, 0, 0x20, 0x20, 0, 0}, false));
    EXPECT_EQ(w.Get(0x07), 0);
    EXPECT_EQ(s->Register(0x07), 0);
    // Registers of no special meaning read back as written.
    ASSERT_TRUE(w.Set(0x45, 0x13));
    EXPECT_EQ(w.Get(0x45), 0x13);
    // Read-only registers ignore writes.
    ASSERT_TRUE(w.Set(0x69, 0));
    EXPECT_EQ(w.Get(0x69), 3);
}

} // namespace

TEST(RegisterTest, BadAccessesAreLoggedWithTheRegisterInHex) {
    sim::Simulator* s = Fresh("lm9831");
    Wire w("sim:lm9831");
    ASSERT_TRUE(w.Set(0x9A, 1));    // past the decoded registers
    ASSERT_TRUE(w.Set(0x07, 0x4C)); // not a command the chip knows
    const auto log = s->Log();
    auto has = [&](const std::string& text) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("write to undecoded register 0x9A"));
    EXPECT_TRUE(has("unknown command 0x4C"));
}
