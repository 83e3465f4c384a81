// Wire protocol of the simulated chip through the sim: device file.
#include "SimWire.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace simtest;

namespace {

class WireTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = Fresh("lm9831");
        ASSERT_NE(sim_, nullptr);
        sim_->RecordFrames(true);
        wire_ = std::make_unique<Wire>("sim:lm9831");
        ASSERT_TRUE(wire_->Ok());
    }
    sim::Simulator* sim_ = nullptr;
    std::unique_ptr<Wire> wire_;
};

// 100 bytes exceed the 60 that Frame puts into one packet, so a single transfer carries two
// packets and the second must go on at register 0x4C.
TEST_F(WireTest, WriteTransfersAreRecordedByteExactAndApplied) {
    std::vector<uint8_t> data(100);
    // Values start at 1 because a register that was never written reads back as 0.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i + 1);
    const auto transfer = Wire::Frame(0x10, data, true);
    ASSERT_EQ(transfer.size(), 108u); // {2,0x10,0,60}+60, {2,0x4C,0,40}+40
    ASSERT_EQ(wire_->Send(transfer), win32::kSuccess);
    const auto frames = sim_->Frames();
    // Both packets went out in one Send, so they count as one frame, headers included.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], transfer);
    // The last register reached is 0x73, which must hold 100.
    for (int r = 0x10; r < 0x10 + 100 && r < 0x80; ++r) {
        EXPECT_EQ(sim_->WrittenRegister(uint8_t(r)), uint8_t(r - 0x10 + 1)) << r;
    }
    sim_->ClearFrames();
    EXPECT_TRUE(sim_->Frames().empty());
}

// The record is bookkeeping for tests: off in a new instance, so a process
// scanning page after page does not grow with it, and never a change to
// what the chip does.
TEST(WireRecordTest, TransfersAreRecordedOnlyWhileSwitchedOn) {
    const std::string path = WriteScenario("record.sim", "chip = lm9831\n");
    sim::Simulator* s = Fresh(path);
    ASSERT_NE(s, nullptr);
    Wire w("sim:" + path);
    ASSERT_TRUE(w.Ok());
    const auto transfer = [](uint8_t v) { return Wire::Frame(0x10, {1, 2, v}, true); };

    ASSERT_EQ(w.Send(transfer(3)), win32::kSuccess);
    EXPECT_TRUE(s->Frames().empty()) << "a new instance keeps no record";
    EXPECT_EQ(s->WrittenRegister(0x12), 3) << "the transfer acted all the same";

    s->RecordFrames(true);
    ASSERT_EQ(w.Send(transfer(4)), win32::kSuccess);
    EXPECT_EQ(s->Frames(), std::vector<std::vector<uint8_t>>{transfer(4)});
    s->Reset();
    EXPECT_TRUE(s->Frames().empty());
    ASSERT_EQ(w.Send(transfer(5)), win32::kSuccess);
    EXPECT_EQ(s->Frames(), std::vector<std::vector<uint8_t>>{transfer(5)})
        << "a reset leaves the switch on";

    s->RecordFrames(false);
    EXPECT_TRUE(s->Frames().empty()) << "switching off drops the record";
    ASSERT_EQ(w.Send(transfer(6)), win32::kSuccess);
    EXPECT_TRUE(s->Frames().empty());
    EXPECT_EQ(s->WrittenRegister(0x12), 6);
}

// A transfer is refused as a whole. In two cases the first packet is complete, and still register
// 0x10 must stay 0, so nothing may be applied before the last packet has been checked.
TEST_F(WireTest, MalformedTransfersAreRefusedWithoutSideEffects) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"shorter than a header", {0, 0x10, 0}},
        {"data truncated", {0, 0x10, 0, 3, 0xAA, 0xBB}},
        {"unknown operation", {4, 0x10, 0, 1, 0xAA}},
        {"truncated second header", {0, 0x10, 0, 1, 0xAA, 0, 0x11}},
        {"data after a read header", {1, 0x10, 0, 1, 0, 0x11, 0, 1, 0xAA}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        // The preset 99 shows that a refused write stores 0 in the count instead of leaving it
        // alone.
        uint32_t written = 99;
        // data() of an empty vector may or may not be null, so the empty case passes null
        // explicitly.
        const uint32_t rc = wire_->File().Write(c.bytes.empty() ? nullptr : c.bytes.data(),
                                                uint32_t(c.bytes.size()), written);
        EXPECT_EQ(rc, win32::kGenFailure) << c.what;
        EXPECT_EQ(written, 0u) << c.what;
        EXPECT_EQ(sim_->WrittenRegister(0x10), 0) << c.what;
        EXPECT_EQ(sim_->WrittenRegister(0x11), 0) << c.what;
    }
    EXPECT_FALSE(sim_->Log().empty());
    // The device still works afterwards.
    EXPECT_TRUE(wire_->Set(0x10, 0x5A));
    EXPECT_EQ(wire_->Get(0x10), 0x5A);
}

// A read header arms a byte count. Reads use it up across calls, and with nothing armed a read
// fails and reports 0 bytes.
TEST_F(WireTest, ReadsNeedAHeaderAndDeliverWhatItArmed) {
    uint8_t buf[8];
    uint32_t got = 7;
    EXPECT_EQ(wire_->File().Read(buf, 1, got), win32::kGenFailure);
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(wire_->Write(0x20, {1, 2, 3, 4}));
    // A header for 4 bytes with increment, read in two pieces.
    const uint8_t hdr[4] = {3, 0x20, 0, 4};
    uint32_t w = 0;
    ASSERT_EQ(wire_->File().Write(hdr, 4, w), win32::kSuccess);
    // Taking 3 of the 4 armed bytes leaves 1, which is all the next read gets, however much it
    // asks for.
    ASSERT_EQ(wire_->File().Read(buf, 3, got), win32::kSuccess);
    EXPECT_EQ(got, 3u);
    ASSERT_EQ(wire_->File().Read(buf + 3, 8, got), win32::kSuccess);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // Consumed: nothing armed any more.
    EXPECT_EQ(wire_->File().Read(buf, 1, got), win32::kGenFailure);
}

TEST_F(WireTest, IncrementWrapsAndDataPortModeRepeatsTheRegister) {
    // Increment from 0x7E: 0x7E, 0x7F, then 0x80.. are not decoded.
    ASSERT_TRUE(wire_->Write(0x7E, {0x11, 0x22, 0x33}));
    EXPECT_EQ(sim_->WrittenRegister(0x7E), 0x11);
    EXPECT_EQ(sim_->WrittenRegister(0x7F), 0x22);
    // The write succeeds although its third byte, for 0x80, reaches no register; the log has to
    // hold an entry.
    EXPECT_FALSE(sim_->Log().empty());
    // Without increment every byte goes to one register; the last stays.
    ASSERT_TRUE(wire_->Write(0x30, {1, 2, 3}, false));
    EXPECT_EQ(sim_->WrittenRegister(0x30), 3);
    EXPECT_EQ(sim_->WrittenRegister(0x31), 0);
    // An increment read that passes 255 goes on at 0x00: 0xFF (not
    // decoded), data port, data ready, then 0x02 (model id 6, home sensor 1
    // selected by 0x58 = 0, carriage at home).
    std::vector<uint8_t> v;
    // Wire::Read sends one header with start 0xFF and count 4, so the step from 255 to 0 is made
    // by the simulator and not by the helper.
    ASSERT_EQ(wire_->Read(0xFF, 4, v, true), win32::kSuccess);
    EXPECT_EQ(v, (std::vector<uint8_t>{0, 0, 0, 0xC1}));
}

TEST_F(WireTest, IoControlsReachRegistersFeaturesAndPipeSizes) {
    uint8_t data[2] = {0x12, 0x34};
    // The block holds offset, length, data pointer and index. A write takes its bytes from the
    // block; the read below also passes an output buffer, and its size limits the length.
    platform::IoBlock block{0x2A, 2, data, 0};
    uint32_t ret = 0;
    ASSERT_EQ(wire_->File().IoControl(platform::kIoctlWriteRegisters, &block, sizeof block, nullptr,
                                      0, ret),
              win32::kSuccess);
    EXPECT_EQ(sim_->WrittenRegister(0x2A), 0x12);
    EXPECT_EQ(sim_->WrittenRegister(0x2B), 0x34);
    uint8_t back[2] = {};
    platform::IoBlock rd{0x2A, 2, back, 0};
    ASSERT_EQ(wire_->File().IoControl(platform::kIoctlReadRegisters, &rd, sizeof rd, back, 2, ret),
              win32::kSuccess);
    EXPECT_EQ(ret, 2u);
    EXPECT_EQ(back[1], 0x34);
    // Remote wakeup on and off is a feature request, harmless to registers.
    uint8_t zero = 0;
    for (uint32_t index : {3u, 1u}) {
        platform::IoBlock wake{1, 1, &zero, index};
        EXPECT_EQ(wire_->File().IoControl(platform::kIoctlWriteRegisters, &wake, sizeof wake,
                                          nullptr, 0, ret),
                  win32::kSuccess);
    }
    EXPECT_EQ(sim_->WrittenRegister(0x01), 0);
    uint32_t sizes[3] = {};
    ASSERT_EQ(wire_->File().IoControl(platform::kIoctlGetChannelAlignRqst, nullptr, 0, sizes,
                                      sizeof sizes, ret),
              win32::kSuccess);
    EXPECT_EQ(ret, 12u);
    EXPECT_NE(sizes[0], 0u);
    // Bad blocks and codes are refused.
    EXPECT_EQ(wire_->File().IoControl(platform::kIoctlReadRegisters, &rd, 4, back, 2, ret),
              win32::kInvalidParameter);
    EXPECT_EQ(wire_->File().IoControl(0x12345678, nullptr, 0, nullptr, 0, ret),
              win32::kInvalidParameter);
    // The block asks for 4 bytes but the output buffer has room for 2.
    platform::IoBlock big{0x10, 4, back, 0};
    EXPECT_EQ(
        wire_->File().IoControl(platform::kIoctlReadRegisters, &big, sizeof big, back, 2, ret),
        win32::kInvalidParameter);
}

} // namespace
