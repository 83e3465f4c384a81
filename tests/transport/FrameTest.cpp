// Framing of register reads and writes, against a recording device.
#include "scankit/sc.h"
#include "transport/FakeStiDevice.h"
#include "transport/USBInterface.h"

#include <gtest/gtest.h>

#include <numeric>

using transport::CUSBInterface;
using transport_test::Call;
using transport_test::FakeStiDevice;

namespace {

// One packet of a transfer. The header is four bytes: op, register and a two-byte length; the
// length survives here only as data.size().
struct Packet {
    uint8_t op;
    uint8_t reg;
    std::vector<uint8_t> data;
};

// Splits one write transfer into its packets; fails the test on a packet
// that runs past the end of the transfer.
std::vector<Packet> ParsePackets(const std::vector<uint8_t>& t) {
    std::vector<Packet> packets;
    size_t pos = 0;
    while (pos < t.size()) {
        // An EXPECT records the failure but does not leave the function, so the check is repeated
        // as a break to keep the header bytes from being read past the end. ASSERT is no choice
        // here, as it needs a function that returns void.
        EXPECT_LE(pos + 4, t.size());
        if (pos + 4 > t.size())
            break;
        // The length is stored high byte first: bytes 0x01, 0x02 mean 258.
        const size_t n = (size_t(t[pos + 2]) << 8) | t[pos + 3];
        EXPECT_LE(pos + 4 + n, t.size());
        if (pos + 4 + n > t.size())
            break;
        packets.push_back({t[pos], t[pos + 1],
                           std::vector<uint8_t>(t.begin() + pos + 4, t.begin() + pos + 4 + n)});
        // The step is at least 4, so even a packet with no data moves the loop on.
        pos += 4 + n;
    }
    return packets;
}

// Since 7 is odd, the values repeat only after 256 bytes. A packet taken 60 bytes too early or too
// late therefore differs from the expected slice in every byte.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override { usb.SetSTIHandle(&dev); }
    // Members are destroyed in reverse order, dev before usb, so the handle is cleared while both
    // still exist.
    void TearDown() override { usb.ClearSTIHandle(); }
    CUSBInterface usb;
    FakeStiDevice dev;
};

// Compares each packet with the slice of data that starts where the previous packets ended. For 61
// bytes with increment that means 60 bytes at register 0x10, then 1 byte at 0x4C; without
// increment both packets name 0x10.
TEST_F(FrameTest, WritePacketsSplitAtSixtyBytes) {
    struct Case {
        uint32_t count;
        uint8_t increment;
        std::vector<uint32_t> packetSizes;
    };
    const Case cases[] = {
        {1, 0, {1}}, {60, 1, {60}}, {61, 1, {60, 1}}, {61, 0, {60, 1}}, {100, 1, {60, 40}}};
    for (const Case& c : cases) {
        // The device keeps recording across cases; clearing it leaves only this case's transfers
        // for the checks below.
        dev.calls.clear();
        const auto data = Pattern(c.count);
        ASSERT_EQ(usb.BulkOut(0x10, data.data(), c.count, c.increment), 1);
        const auto writes = dev.Only("write");
        ASSERT_EQ(writes.size(), 1u) << "one transfer for " << c.count << " bytes";
        const auto packets = ParsePackets(writes[0].bytes);
        ASSERT_EQ(packets.size(), c.packetSizes.size());
        uint32_t sent = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            // Op 2 is a write that advances the register, op 0 one that stays on it.
            EXPECT_EQ(packets[i].op, c.increment ? 2 : 0);
            EXPECT_EQ(packets[i].reg, c.increment ? 0x10 + sent : 0x10);
            EXPECT_EQ(packets[i].data.size(), c.packetSizes[i]);
            EXPECT_TRUE(
                std::equal(packets[i].data.begin(), packets[i].data.end(), data.begin() + sent));
            sent += static_cast<uint32_t>(packets[i].data.size());
        }
    }
}

TEST_F(FrameTest, HundredBytesWithIncrementAsInTheExample) {
    const auto data = Pattern(100);
    ASSERT_EQ(usb.BulkOut(0x10, data.data(), 100, 1), 1);
    const auto writes = dev.Only("write");
    ASSERT_EQ(writes.size(), 1u);
    const auto& t = writes[0].bytes;
    // 100 data bytes plus two headers of 4. The first packet takes bytes 0 to 63, so the second
    // header starts at 64, and its register is 0x10 + 60 = 0x4C.
    ASSERT_EQ(t.size(), 108u);
    EXPECT_EQ((std::vector<uint8_t>(t.begin(), t.begin() + 4)),
              (std::vector<uint8_t>{2, 0x10, 0, 60}));
    EXPECT_EQ((std::vector<uint8_t>(t.begin() + 64, t.begin() + 68)),
              (std::vector<uint8_t>{2, 0x4C, 0, 40}));
}

// Checks both limits of a transfer's size, then joins the payloads of all transfers and compares
// them with the input, so a lost, repeated or reordered byte fails the test.
TEST_F(FrameTest, LargeWritesFillTransfersAndContinueTheRegister) {
    for (uint8_t increment : {0, 1}) {
        dev.calls.clear();
        const uint32_t count = 200000;
        const auto data = Pattern(count);
        ASSERT_EQ(usb.BulkOut(0x05, data.data(), count, increment), 1);
        const auto writes = dev.Only("write");
        ASSERT_GE(writes.size(), 3u);
        std::vector<uint8_t> carried;
        for (size_t i = 0; i < writes.size(); ++i) {
            const auto& t = writes[i].bytes;
            EXPECT_LE(t.size(), 65534u);
            if (i + 1 < writes.size()) {
                // A full packet takes 64 bytes, so a transfer may leave at most 63 of its 65534
                // bytes unused: 65534 - 63 = 65471. The last transfer holds only the remainder and
                // is exempt.
                EXPECT_GE(t.size(), 65471u) << "a transfer ends only once it is full";
            }
            for (const Packet& p : ParsePackets(t)) {
                // carried runs on across transfers, so this also proves that a new transfer does
                // not start again at 0x05. The cast wraps as the register does: after 300 bytes,
                // 305 becomes 49.
                EXPECT_EQ(p.reg, increment ? uint8_t(0x05 + carried.size()) : 0x05);
                carried.insert(carried.end(), p.data.begin(), p.data.end());
            }
        }
        EXPECT_EQ(carried, data);
    }
}

// The packets hold 60, 60 and 10 bytes; their registers are 250, 310 - 256 = 54 and 370 - 256 =
// 114.
TEST_F(FrameTest, IncrementWrapsTheRegisterAt256) {
    const auto data = Pattern(130);
    ASSERT_EQ(usb.BulkOut(250, data.data(), 130, 1), 1);
    const auto packets = ParsePackets(dev.Only("write")[0].bytes);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].reg, 250);
    EXPECT_EQ(packets[1].reg, (250 + 60) % 256);
    EXPECT_EQ(packets[2].reg, (250 + 120) % 256);
}

// A count of zero is a success, and the data pointer may then be null.
TEST_F(FrameTest, WriteOfNothingSendsNothing) {
    EXPECT_EQ(usb.BulkOut(0x10, nullptr, 0, 1), 1);
    EXPECT_TRUE(dev.Only("write").empty());
}

// The length field has 16 bits, so 70000 bytes need a header for 65535 and another for the
// remaining 4465.
TEST_F(FrameTest, LongReadsUseChunksOfAtMost65535Bytes) {
    for (uint8_t increment : {0, 1}) {
        dev.calls.clear();
        std::vector<uint8_t> buf(70000);
        ASSERT_EQ(usb.BulkIn(0x20, buf.data(), 70000, increment), 1);
        const auto headers = dev.Only("write");
        ASSERT_EQ(headers.size(), 2u);
        const uint8_t op = increment ? 3 : 1;
        EXPECT_EQ(headers[0].bytes, (std::vector<uint8_t>{op, 0x20, 0xFF, 0xFF}));
        // 0x20 + 65535 is 65567, which wraps to 0x1F: a full chunk moves the register back by one.
        const uint8_t second = increment ? uint8_t(0x20 + 65535) : 0x20;
        EXPECT_EQ(headers[1].bytes, (std::vector<uint8_t>{op, second, 0x11, 0x71})); // 4465
        const auto reads = dev.Only("read");
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0].asked, 65535u);
        EXPECT_EQ(reads[1].asked, 4465u);
    }
}

// The device delivers 3 of the 10 bytes asked for. The next header must ask for the other 7, from
// register 0x07 + 3 = 0x0A.
TEST_F(FrameTest, ShortReadIsFollowedByAHeaderForTheRest) {
    dev.readSizes = {3};
    // The filler 0xEE does not occur in the expected result, so a byte that was never written
    // shows up.
    std::vector<uint8_t> buf(10, 0xEE);
    ASSERT_EQ(usb.BulkIn(0x07, buf.data(), 10, 1), 1);
    const auto headers = dev.Only("write");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].bytes, (std::vector<uint8_t>{3, 0x07, 0, 10}));
    EXPECT_EQ(headers[1].bytes, (std::vector<uint8_t>{3, 0x0A, 0, 7}));
    std::vector<uint8_t> expect(10);
    // The expected bytes run from 0 to 9 without a gap, which holds only if the second read is
    // stored right behind the first.
    std::iota(expect.begin(), expect.end(), 0);
    EXPECT_EQ(buf, expect);
}

// A read that succeeds but brings no bytes counts as a failure. The transfer gives up its lock
// first, because the reset that follows takes the lock itself.
TEST_F(FrameTest, EmptyReadFailsAndResetsTheDevice) {
    dev.readSizes = {0};
    uint8_t buf[4];
    EXPECT_EQ(usb.BulkIn(0x00, buf, 4, 0), 0);
    EXPECT_EQ(dev.Ops(), (std::vector<std::string>{"lock", "write", "read", "unlock", "lock",
                                                   "reset", "unlock"}));
}

TEST_F(FrameTest, FailedTransfersUnlockThenReset) {
    struct Case {
        const char* name;
        bool failRead;
        // Index of the write that fails: 0 is the first. The failed read uses -1, so its header
        // still goes out.
        int failWriteAt;
        bool isRead;
        std::vector<std::string> ops;
    };
    const Case cases[] = {
        {"failed header", false, 0, true, {"lock", "write", "unlock", "lock", "reset", "unlock"}},
        {"failed read",
         true,
         -1,
         true,
         {"lock", "write", "read", "unlock", "lock", "reset", "unlock"}},
        {"failed write", false, 0, false, {"lock", "write", "unlock", "lock", "reset", "unlock"}},
    };
    for (const Case& c : cases) {
        // A new device for each case keeps calls and failure settings from carrying over.
        FakeStiDevice d;
        d.failRead = c.failRead;
        d.failWriteAt = c.failWriteAt;
        usb.SetSTIHandle(&d);
        // Two read chunks or two write transfers, so a call that goes on
        // after the first failure would show up.
        std::vector<uint8_t> buf(140000);
        const int result = c.isRead ? usb.BulkIn(0x00, buf.data(), 140000, 0)
                                    : usb.BulkOut(0x00, buf.data(), 140000, 1);
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(d.Ops(), c.ops) << c.name;
    }
}

// Without the lock nothing is sent, and there is nothing to unlock. No reset follows either,
// unlike after a failed transfer.
TEST_F(FrameTest, FailedLockReturnsAtOnceWithoutReset) {
    dev.failLock = true;
    uint8_t b = 0;
    EXPECT_EQ(usb.BulkIn(0x07, &b, 1, 0), 0);
    EXPECT_EQ(usb.BulkOut(0x07, &b, 1, 0), 0);
    EXPECT_EQ(usb.Reset(), 0);
    EXPECT_EQ(dev.Ops(), (std::vector<std::string>{"lock", "lock", "lock"}));
    EXPECT_EQ(dev.calls[0].asked, 2000u) << "the lock waits 2000 ms";
}

TEST_F(FrameTest, ResetLocksAroundTheDeviceReset) {
    EXPECT_EQ(usb.Reset(), 1);
    // The record is not cleared between the two calls, so the list below covers both and shows
    // that a failed reset still unlocks.
    dev.failReset = true;
    EXPECT_EQ(usb.Reset(), 0);
    EXPECT_EQ(dev.Ops(),
              (std::vector<std::string>{"lock", "reset", "unlock", "lock", "reset", "unlock"}));
}

// With no handle set, transfers and reset report failure, while closing still reports success.
TEST(TransportWithoutDevice, EveryTransferFails) {
    CUSBInterface usb;
    uint8_t b = 0;
    EXPECT_EQ(usb.BulkIn(1, &b, 1, 0), 0);
    EXPECT_EQ(usb.BulkOut(1, &b, 1, 0), 0);
    EXPECT_EQ(usb.Reset(), 0);
    EXPECT_EQ(usb.Close(), 1);
}

// The exports run on the process-wide transport object.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override { SC_SetSTIHandle(&dev); }
    // The transport object outlives the fixture, so it must let go of dev before dev is destroyed.
    void TearDown() override { SC_ClearSTIHandle(); }
    FakeStiDevice dev;
};

// These calls return the number of bytes moved, where BulkIn and BulkOut return 1.
TEST_F(ExportTest, CountResultsAndSingleRegisters) {
    uint8_t buf[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(SC_CmdWrite(0x06, buf, 5), 5u);
    EXPECT_EQ(SC_CmdRead(0x00, buf, 5), 5u);
    EXPECT_EQ(SC_RegOut(0x107, 0x20), 1) << "only the low 8 bits of the register count";
    EXPECT_EQ(SC_CmdWrite1(0x07, 0x21), 1);
    dev.nextByte = 0x42;
    EXPECT_EQ(SC_CmdRead1(0x69), 0x42);
    const auto writes = dev.Only("write");
    // Three writes and the headers of two reads. Their ops are 0 and 1, so none of these calls
    // advances the register.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].bytes, (std::vector<uint8_t>{0, 0x06, 0, 5, 1, 2, 3, 4, 5}));
    EXPECT_EQ(writes[1].bytes, (std::vector<uint8_t>{1, 0x00, 0, 5}));
    EXPECT_EQ(writes[2].bytes, (std::vector<uint8_t>{0, 0x07, 0, 1, 0x20}));
    EXPECT_EQ(writes[3].bytes, (std::vector<uint8_t>{0, 0x07, 0, 1, 0x21}));
    EXPECT_EQ(writes[4].bytes, (std::vector<uint8_t>{1, 0x69, 0, 1}));

    dev.failRead = true;
    EXPECT_EQ(SC_CmdRead(0x00, buf, 5), 0u);
    // A caller cannot tell this 0 from a register that holds 0.
    EXPECT_EQ(SC_CmdRead1(0x69), 0) << "a failed single read reads as 0";
}

// These calls must leave no trace on the device, not even a lock.
TEST_F(ExportTest, InertEntryPoints) {
    SC_Beep(1);
    SC_SetBase(2);
    SC_SetMode(3);
    EXPECT_EQ(SC_CmdRead2(), 0);
    EXPECT_EQ(SC_Cmd2Read(), 0);
    EXPECT_EQ(SC_Cmd2Write(7), 0);
    EXPECT_EQ(SH_CalibSmart(7), 0);
    EXPECT_TRUE(dev.calls.empty());
}

} // namespace
