// The scan set-up as a value: computing a plan leaves the driver exactly
// as it was (every byte of the object), the same record gives the same
// plan, and applying a plan is what the scan computation does.
#include "chipdrv/ScanComputeSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace chiptest {
namespace {

using chipdrv::kImageColor;
using chipdrv::kImageGray;
using chipdrv::kImageLineArt;

std::vector<uint8_t> Bytes(const chipdrv::CLM9831& d, size_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(&d);
    return std::vector<uint8_t>(p, p + size);
}

void ExpectSamePlan(const chipdrv::ScanPlan& a, const chipdrv::ScanPlan& b) {
    EXPECT_EQ(0, std::memcmp(a.RegShadow, b.RegShadow, sizeof a.RegShadow));
    EXPECT_EQ(a.nScanBPL, b.nScanBPL);
    EXPECT_EQ(a.nScanPPL, b.nScanPPL);
    EXPECT_EQ(a.nDesiredPPL, b.nDesiredPPL);
    EXPECT_EQ(a.nDesiredLines, b.nDesiredLines);
    EXPECT_EQ(a.nScanLines, b.nScanLines);
    EXPECT_EQ(a.dwTotalBytes, b.dwTotalBytes);
    EXPECT_EQ(a.nYResActual, b.nYResActual);
    EXPECT_EQ(a.nStepSize, b.nStepSize);
    EXPECT_EQ(a.nXferRate, b.nXferRate);
    EXPECT_DOUBLE_EQ(a.dMclkDiv, b.dMclkDiv);
    EXPECT_DOUBLE_EQ(a.dLineOffset[0], b.dLineOffset[0]);
    EXPECT_DOUBLE_EQ(a.dLineOffset[2], b.dLineOffset[2]);
}

class ScanPlanTest : public ScanComputeTest {};

TEST_F(ScanPlanTest, APlanIsAValueTheDriverApplies) {
    struct Case {
        bool lm9832;
        int16_t type, dpi;
    } cases[] = {{false, kImageColor, 300},
                 {false, kImageGray, 600},
                 {false, kImageLineArt, 75},
                 {true, kImageColor, 150},
                 {true, kImageGray, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lm9832) + " " + std::to_string(c.type) + " " +
                     std::to_string(c.dpi));
        chipdrv::CLM9831& d =
            c.lm9832 ? static_cast<chipdrv::CLM9831&>(Shipped<chipdrv::CLM9832>("M50C.ini"))
                     : Shipped("M40C.ini");
        const size_t size = c.lm9832 ? sizeof(chipdrv::CLM9832) : sizeof(chipdrv::CLM9831);
        ASSERT_EQ(d.CalcScanInfo(Request(c.type, c.dpi, {0.5f, 1.0f, 4.5f, 3.0f}), nullptr, 0), 1);
        const chipdrv::ScanParam record = d.m_LastParam;
        const chipdrv::ScanPlan computed = d.CurrentPlan();

        // The same record again: the same plan, and not one byte of the
        // driver changed (the scan computation would have written its
        // registers and counts).
        const std::vector<uint8_t> before = Bytes(d, size);
        chipdrv::ScanPlan again;
        ASSERT_TRUE(d.Plan(record, again));
        EXPECT_TRUE(Bytes(d, size) == before);
        ExpectSamePlan(again, computed);

        // Another scan's plan differs, still without touching the driver;
        // applied, it is the driver's scan as the computation makes it.
        chipdrv::ScanParam other = record;
        other.wXRes = other.wYRes = static_cast<uint16_t>(c.dpi == 600 ? 150 : 600);
        other.dwWidth /= 2;
        chipdrv::ScanPlan planned;
        ASSERT_TRUE(d.Plan(other, planned));
        EXPECT_TRUE(Bytes(d, size) == before);
        EXPECT_NE(planned.nYResActual, computed.nYResActual);
        d.ApplyPlan(planned);
        ExpectSamePlan(d.CurrentPlan(), planned);
        d.ApplyPlan(computed);
        ASSERT_EQ(d.SetScanParam(other), 1);
        ExpectSamePlan(d.CurrentPlan(), planned);
    }
}

// A record the model cannot scan gives no plan and leaves the driver as
// it was (the computation used to stop half way through its registers).
TEST_F(ScanPlanTest, NoPlanForAScanTooLarge) {
    chipdrv::CLM9831& d = Shipped("M40C.ini");
    ASSERT_EQ(d.CalcScanInfo(Request(kImageColor, 300, {0.5f, 1.0f, 4.5f, 3.0f}), nullptr, 0), 1);
    chipdrv::ScanParam huge = d.m_LastParam;
    huge.dwLength = UINT32_MAX;
    const std::vector<uint8_t> before = Bytes(d, sizeof(chipdrv::CLM9831));
    chipdrv::ScanPlan plan;
    EXPECT_FALSE(d.Plan(huge, plan));
    EXPECT_EQ(d.SetScanParam(huge), 0);
    EXPECT_TRUE(Bytes(d, sizeof(chipdrv::CLM9831)) == before);
}

} // namespace
} // namespace chiptest
