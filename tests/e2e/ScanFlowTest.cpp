// How a host reads a scan does not change the image: any split of the
// SH_Scan line counts, a host so slow that the simulated carriage pauses,
// and a cancel at any point followed by a new scan all give the bytes of
// one uninterrupted scan. On the exact simulator ("ideal"), where a
// paused carriage resumes without error.
#include "chipdrv/Registers.h"
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Clock.h"
#include "platform/Registry.h"

#include <algorithm>

namespace {

using namespace e2e;

class ScanFlowTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        UseRepeatableIdealScanner();
        m_port = SH_GetScanPort(0);
        ASSERT_NE(m_port, nullptr);
    }
    void TearDown() override {
        if (m_port)
            SH_ReleaseScanPort(m_port);
        StackFixture::TearDown();
    }
    // The chip is idle and the carriage parked once the home move is over;
    // the lamp stays as the scan left it (on).
    void ExpectIdleAndParked() {
        EXPECT_EQ(SH_MotorIsBusy(-1), 0);
        EXPECT_EQ(m_sim->Register(chipdrv::reg::kCommand), 0);
        EXPECT_EQ(m_sim->CarriagePosition(), 0);
        EXPECT_TRUE(m_sim->LampOn());
    }
    void* m_port = nullptr;
};

// Colour over the top of the black patch, and gray (whose batches join
// by interpolation) at a resolution the motor cannot make exactly.
const SH_ScanRequest kColour = ChartRequest(0, 300, 4.8f, 5.8f, 7.7f, 7.3f);
const SH_ScanRequest kGray = ChartRequest(1, 150, 4.8f, 5.8f, 7.7f, 8.3f);

TEST_F(ScanFlowTest, AnySplitOfTheLineCountsGivesTheSameImage) {
    for (const SH_ScanRequest* req : {&kColour, &kGray}) {
        SCOPED_TRACE(req->imageType == 0 ? "colour" : "gray");
        const Scanned whole = ScanAll(*req, 32767);
        ASSERT_TRUE(whole.ok);
        for (int32_t block : {1, 7, 64}) {
            const Scanned s = ScanAll(*req, block);
            ASSERT_TRUE(s.ok) << "block " << block;
            EXPECT_TRUE(s.data == whole.data) << "block " << block;
        }
    }
}

TEST_F(ScanFlowTest, RgbOrderSwapsOnlyTheSamples) {
    const Scanned bgr = ScanAll(kColour, 64);
    ASSERT_EQ(SH_SetImageFormat(0), 1);
    const Scanned rgb = ScanAll(kColour, 64);
    ASSERT_EQ(SH_SetImageFormat(1), 1);
    ASSERT_TRUE(bgr.ok && rgb.ok);
    Scanned swapped = rgb;
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
            std::swap(swapped.data[size_t(y) * rgb.bpl + 3 * x],
                      swapped.data[size_t(y) * rgb.bpl + 3 * x + 2]);
    EXPECT_TRUE(swapped.data == bgr.data);
}

TEST_F(ScanFlowTest, SlowHostPausesTheCarriageAndChangesNothing) {
    const Scanned fast = ScanAll(kColour, 64);
    ASSERT_TRUE(fast.ok);
    int paused = 0;
    const Scanned slow = ScanAll(kColour, 64, [&](const Scanned&) {
        // The chip fills its buffer while the host is away, then the
        // carriage waits.
        platform::Clock::Sleep(3000);
        const int32_t p1 = m_sim->CarriagePosition();
        platform::Clock::Sleep(3000);
        if (m_sim->CarriagePosition() == p1)
            ++paused;
        return true;
    });
    ASSERT_TRUE(slow.ok);
    EXPECT_GT(paused, 0) << "the carriage never paused";
    EXPECT_TRUE(slow.data == fast.data);
}

TEST_F(ScanFlowTest, CancelAtAnyPointLeavesTheChipIdleAndTheNextScanUnchanged) {
    const Scanned reference = ScanAll(kColour, 64);
    ASSERT_TRUE(reference.ok);
    ExpectIdleAndParked();
    const int32_t blocks = (reference.height + 63) / 64;
    for (int32_t stop : {0, blocks / 2, blocks}) {
        SCOPED_TRACE("cancelled after " + std::to_string(stop) + " blocks");
        const Scanned part = ScanAll(
            kColour, 64, [&](const Scanned& s) { return s.calls < stop; }, false);
        if (stop == 0) {
            // Cancelled before the first line: only the first block came.
            EXPECT_EQ(part.calls, 1);
        }
        EXPECT_EQ(SH_ScanEnd(), 1);
        ExpectIdleAndParked();
        EXPECT_EQ(SH_Scan(std::vector<uint8_t>(size_t(reference.bpl) * 4).data(), 4), 0)
            << "nothing to read after a cancel";
        const Scanned next = ScanAll(kColour, 64);
        ASSERT_TRUE(next.ok);
        EXPECT_TRUE(next.data == reference.data);
    }
}

TEST_F(ScanFlowTest, AScanStartDuringAScanEndsTheOldOne) {
    const Scanned reference = ScanAll(kColour, 64);
    ASSERT_TRUE(reference.ok);
    // The first scan is left running after one block; the second start
    // ends it and scans as if it had never been.
    const Scanned left = ScanAll(
        kColour, 64, [](const Scanned&) { return false; }, false);
    ASSERT_EQ(left.calls, 1);
    const Scanned next = ScanAll(kColour, 64);
    ASSERT_TRUE(next.ok);
    EXPECT_TRUE(next.data == reference.data);
    ExpectIdleAndParked();
    EXPECT_EQ(SH_MotorMoveHome(0, 1), 1);
    const Scanned after = ScanAll(kColour, 64);
    ASSERT_TRUE(after.ok);
    EXPECT_TRUE(after.data == reference.data);
}

} // namespace
