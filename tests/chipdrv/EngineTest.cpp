// Scan engine control: buffer reset, start and stop, waiting for data and
// the chunked image-data reads with their time limit.
#include "chipdrv/ChipTestSupport.h"

namespace reg = chipdrv::reg;
using platform::Clock;

namespace chiptest {
namespace {

class EngineTest : public FakeChipTest {
protected:
    chipdrv::CLM9831& Driver(const std::string& ini = "") {
        if (!ini.empty())
            WriteIni("model.ini", ini);
        auto& d = Make();
        d.ReadScannerInfo();
        // 48 MHz x 1000 bytes / (6000 clocks x 1.0 x layout 3 x 8) = 333,333 bytes/s
        chipdrv::ScanPlan plan = d.CurrentPlan();
        plan.nScanBPL = 1000;
        plan.nLineLength = 6000;
        plan.dMclkDiv = 1.0;
        plan.nSampleLayout = 3;
        plan.nChannels = 3;
        d.ApplyPlan(plan);
        chip.ClearRecords();
        return d;
    }
};

TEST_F(EngineTest, ConnectionResetIsOneTransfer) {
    auto& d = Driver();
    ASSERT_EQ(d.ResetFifo(0), 1);
    ASSERT_EQ(chip.frames.size(), 1u);
    EXPECT_EQ(chip.frames[0], (std::vector<uint8_t>{0, 0x07, 0, 6, 0, 0, 0x20, 0x20, 0, 0}));
}

TEST_F(EngineTest, BufferResetRestoresRegister18) {
    auto& d = Driver();
    chip.regs[reg::kFifoResetScratch] = 0x5C;
    ASSERT_EQ(d.ResetFifo(1), 1);
    EXPECT_EQ(chip.WritesTo(reg::kCommand), (std::vector<uint8_t>{0, 0x20}));
    EXPECT_EQ(chip.WritesTo(reg::kFifoResetScratch), (std::vector<uint8_t>{0x18, 0x5C}));
    chip.failWriteToReg = reg::kCommand;
    EXPECT_EQ(d.ResetFifo(1), 0);
}

TEST_F(EngineTest, StartAndStop) {
    auto& d = Driver();
    d.GetRegisterShadow()[reg::kPaperSensor] = 0x0F;
    DriverTestAccess::SetPendingLines(d, 5);
    const uint32_t t0 = Clock::TickCount();
    ASSERT_EQ(d.StartScan(0), 1);
    EXPECT_GE(Clock::TickCount() - t0, 15u);
    EXPECT_EQ(d.PendingLines(), 0u);
    EXPECT_EQ(chip.WritesTo(reg::kPaperSensor), std::vector<uint8_t>{0});
    EXPECT_EQ(chip.WritesTo(reg::kCommand), std::vector<uint8_t>{reg::kCmdScan});

    chip.ClearRecords();
    ASSERT_EQ(d.StopScan(), 1);
    EXPECT_EQ(chip.WritesTo(reg::kCommand), std::vector<uint8_t>{reg::kCmdStop});
    EXPECT_EQ(chip.WritesTo(reg::kPaperSensor), std::vector<uint8_t>{0x0F});

    // With the park flag the carriage goes home without waiting.
    chipdrv::g_bFirstHome = 0;
    ASSERT_EQ(d.StartScan(1), 1);
    chip.ClearRecords();
    chip.carriage = 500;
    ASSERT_EQ(d.StopScan(), 1);
    EXPECT_EQ(chip.WritesTo(reg::kCommand), (std::vector<uint8_t>{reg::kCmdStop}));
    chip.inputs = 0; // away from home
    chip.ClearRecords();
    ASSERT_EQ(d.StopScan(), 1);
    EXPECT_EQ(chip.WritesTo(reg::kCommand), (std::vector<uint8_t>{reg::kCmdStop, reg::kCmdHome}));
    EXPECT_EQ(chip.carriage, 0);
}

TEST_F(EngineTest, WaitForDataTimesOut) {
    auto& d = Driver();
    const uint32_t t0 = Clock::TickCount();
    EXPECT_EQ(d.WaitForData(), 0);
    const uint32_t elapsed = Clock::TickCount() - t0;
    EXPECT_GE(elapsed, 16700u); // 11.7 + 5 inches at 1 inch/s
    EXPECT_LT(elapsed, 16750u);

    chip.script[reg::kDataReady] = {0, 0, 1};
    EXPECT_EQ(d.WaitForData(), 1);
    chip.failReadOfReg = reg::kDataReady;
    EXPECT_EQ(d.WaitForData(), 0);
}

struct ReadCase {
    const char* name;
    uint32_t bpl;
    uint8_t layout;
    uint32_t bytes;
    int32_t limitMs; // -1: none
    uint32_t msPerRead;
    std::vector<uint32_t> chunks;
    uint32_t gotBytes;
};

TEST_F(EngineTest, ReadDataChunks) {
    const ReadCase cases[] = {
        // 65,535 bytes at most: 65 lines of 1000 bytes per chunk.
        {"default limit", 1000, 3, 200 * 1000 + 999, -1, 0, {65000, 65000, 65000, 5000}, 200000},
        // 100 ms of data = 33,333 bytes: 33 lines; the limit passes during
        // the second chunk.
        {"time limit", 1000, 3, 200 * 1000, 100, 60, {33000, 33000}, 66000},
        // Line-rate colour: a third of the rate (and the layout 1 triples the
        // rate first): 48e6*1000/(6000*1*8) = 1e6, /3 = 333,333 -> 33 lines.
        {"line rate colour", 1000, 1, 50 * 1000, 100, 0, {33000, 17000}, 50000},
        {"less than a line", 1000, 3, 999, -1, 0, {}, 0},
        // Lines longer than a read chunk are read one at a time.
        {"long lines", 70000, 3, 2 * 70000, -1, 0, {70000, 70000}, 140000},
    };
    for (const auto& c : cases) {
        auto& d = Driver();
        chipdrv::ScanPlan plan = d.CurrentPlan();
        plan.nScanBPL = c.bpl;
        plan.nSampleLayout = c.layout;
        d.ApplyPlan(plan);
        chip.msPerDataRead = c.msPerRead;
        std::vector<uint8_t> buf(c.bytes + 1);
        uint32_t bytes = c.bytes;
        uint32_t limit = c.limitMs < 0 ? 0 : static_cast<uint32_t>(c.limitMs);
        ASSERT_EQ(d.ReadData(buf.data(), &bytes, c.limitMs < 0 ? nullptr : &limit), 1) << c.name;
        EXPECT_EQ(bytes, c.gotBytes) << c.name;
        std::vector<uint32_t> chunks;
        // The transport splits reads above 65,535 bytes; count the driver's
        // requests by summing consecutive pieces of one line request.
        for (uint32_t n : chip.dataReads)
            chunks.push_back(n);
        if (c.bpl > 65535) {
            std::vector<uint32_t> merged;
            for (size_t i = 0; i + 1 < chunks.size(); i += 2)
                merged.push_back(chunks[i] + chunks[i + 1]);
            chunks = merged;
        }
        EXPECT_EQ(chunks, c.chunks) << c.name;
        if (c.limitMs == 100 && c.msPerRead) {
            EXPECT_GE(limit, 100u) << c.name; // the elapsed time is reported
        }
    }
}

TEST_F(EngineTest, ReadDataFailure) {
    auto& d = Driver();
    chip.failReadOfReg = reg::kImageData;
    std::vector<uint8_t> buf(5000);
    uint32_t bytes = 5000;
    EXPECT_EQ(d.ReadData(buf.data(), &bytes, nullptr), 0);
}

} // namespace
} // namespace chiptest
