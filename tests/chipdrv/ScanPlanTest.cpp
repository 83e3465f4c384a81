// The scan set-up as a value: a plan is a function of the record, the
// model's information and settings and the state it starts from; computing
// one leaves the driver exactly as it was (every byte of the object) and
// talks to no chip, the same inputs give the same plan, and applying a
// plan is what the scan computation does.
#include "chipdrv/ScanComputeSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace chiptest {
namespace {

namespace reg = chipdrv::reg;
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

class ScanPlanTest : public ScanComputeTest {
protected:
    static std::optional<chipdrv::ScanPlan> PlanOf(chipdrv::CLM9831& d,
                                                   const chipdrv::ScanParam& record) {
        return chipdrv::Plan(record, *d.GetScannerInfo(), d.ModelSettings(), d.StartOfPlan());
    }
};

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
        const chipdrv::ScanParam record = d.CurrentPlan().LastParam;
        const chipdrv::ScanPlan computed = d.CurrentPlan();

        // The same record again: the same plan, and not one byte of the
        // driver changed (the scan computation would have written its
        // registers and counts).
        const std::vector<uint8_t> before = Bytes(d, size);
        const std::optional<chipdrv::ScanPlan> again = PlanOf(d, record);
        ASSERT_TRUE(again);
        EXPECT_TRUE(Bytes(d, size) == before);
        ExpectSamePlan(*again, computed);
        ExpectSamePlan(*PlanOf(d, record), *again);

        // Another scan's plan differs, still without touching the driver;
        // applied, it is the driver's scan as the computation makes it.
        chipdrv::ScanParam other = record;
        other.wXRes = other.wYRes = static_cast<uint16_t>(c.dpi == 600 ? 150 : 600);
        other.dwWidth /= 2;
        const std::optional<chipdrv::ScanPlan> next = PlanOf(d, other);
        ASSERT_TRUE(next);
        const chipdrv::ScanPlan& planned = *next;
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
    chipdrv::ScanParam huge = d.CurrentPlan().LastParam;
    huge.dwLength = UINT32_MAX;
    const std::vector<uint8_t> before = Bytes(d, sizeof(chipdrv::CLM9831));
    EXPECT_FALSE(PlanOf(d, huge));
    EXPECT_EQ(d.SetScanParam(huge), 0);
    EXPECT_TRUE(Bytes(d, sizeof(chipdrv::CLM9831)) == before);
}

// A preview's plan is the scan's with the preview's speeds (the shipped
// model previews at twice its scan speed): the window, the line format and
// the line counts are the scan's; the clock and the motor's step sizes,
// and what follows from them, may differ.
TEST_F(ScanPlanTest, APreviewPlanDiffersOnlyInItsMotion) {
    chipdrv::CLM9831& d = Shipped("M40C.ini");
    ASSERT_EQ(d.CalcScanInfo(Request(kImageColor, 300, {0.5f, 1.0f, 4.5f, 3.0f}), nullptr, 0), 1);
    const chipdrv::ScannerInfo info = *d.GetScannerInfo();
    const chipdrv::ScanMotion preview =
        chipdrv::ScanMotion::Preview(d.ModelMotion(), d.ModelSettings());
    ASSERT_EQ(preview.dMaxScanSpeed, 2 * info.dMaxScanSpeed);
    const auto scan =
        chipdrv::Plan(d.CurrentPlan().LastParam, info, d.ModelSettings(), d.StartOfPlan());
    const auto fast = chipdrv::Plan(d.CurrentPlan().LastParam, preview.Apply(info),
                                    d.ModelSettings(), d.StartOfPlan());
    ASSERT_TRUE(scan && fast);
    EXPECT_EQ(fast->nScanBPL, scan->nScanBPL);
    EXPECT_EQ(fast->nScanPPL, scan->nScanPPL);
    EXPECT_EQ(fast->nDesiredBPL, scan->nDesiredBPL);
    EXPECT_EQ(fast->nDesiredLines, scan->nDesiredLines);
    EXPECT_EQ(fast->nScanLines, scan->nScanLines);
    EXPECT_EQ(fast->nYResActual, scan->nYResActual);
    const std::set<uint8_t> motion = {reg::kMclkDivider,      reg::kIta,
                                      reg::kStepSize,         reg::kStepSize + 1,
                                      reg::kFastFeedStepSize, reg::kFastFeedStepSize + 1,
                                      reg::kAcceleration,     reg::kDpdMiddle,
                                      reg::kDpdLow,           reg::kGreenPwm,
                                      reg::kGreenPwm + 1};
    for (uint8_t r = 0; r < reg::kShadowSize; ++r) {
        if (!motion.count(r)) {
            EXPECT_EQ(+fast->RegShadow[r], +scan->RegShadow[r]) << "register " << +r;
        }
    }
    // Twice the speed: half the fast feed's step.
    EXPECT_NEAR(reg::Get16(fast->RegShadow, reg::kFastFeedStepSize),
                reg::Get16(scan->RegShadow, reg::kFastFeedStepSize) / 2.0, 1.0);
}

// Settings that ask for the link to be measured: the measured rate is an
// input of the plan, which talks to no chip; without a measurement the
// plan takes the rate the setting names, and a scan of the same size keeps
// the rate it was planned with.
TEST_F(ScanPlanTest, TheMeasuredLinkRateIsAnInput) {
    const std::string ini = "rate.ini";
    std::string text = ReadText(std::string(SCANKIT_BUILD_LIB_DIR) + "/M40C.ini");
    const std::string configured = "USB_TransferRate=1000000";
    ASSERT_NE(text.find(configured), std::string::npos);
    text.replace(text.find(configured), configured.size(), "USB_TransferRate=-250000");
    WriteIni(ini, text);
    chipdrv::CLM9831& d = Ready(ini);
    ASSERT_EQ(d.CalcScanInfo(Request(kImageColor, 300, {0.5f, 1.0f, 4.5f, 3.0f}), nullptr, 0), 1);
    chipdrv::ScanParam other = d.CurrentPlan().LastParam;
    other.wXRes = other.wYRes = 150;
    other.dwWidth /= 2;
    ASSERT_TRUE(chipdrv::NeedsRateMeasurement(other, d.ModelSettings(), d.CurrentPlan()));
    EXPECT_FALSE(chipdrv::NeedsRateMeasurement(d.CurrentPlan().LastParam, d.ModelSettings(),
                                               d.CurrentPlan()));

    chip.ClearRecords();
    chipdrv::PlanStart start = d.StartOfPlan();
    const auto named = chipdrv::Plan(other, *d.GetScannerInfo(), d.ModelSettings(), start);
    start.measuredRate = 123456;
    const auto measured = chipdrv::Plan(other, *d.GetScannerInfo(), d.ModelSettings(), start);
    const auto same =
        chipdrv::Plan(d.CurrentPlan().LastParam, *d.GetScannerInfo(), d.ModelSettings(), start);
    ASSERT_TRUE(named && measured && same);
    EXPECT_EQ(named->nXferRate, 250000u);
    EXPECT_EQ(measured->nXferRate, 123456u);
    EXPECT_EQ(same->nXferRate, d.CurrentPlan().nXferRate);
    EXPECT_TRUE(chip.frames.empty()) << "a plan talks to no chip";

    // The probe the driver measures with: the scan's geometry, the motor
    // off, the fastest clock the sensor allows (ceil(6 / HDiv): 2 at 150
    // dpi of a 600 dpi sensor), and the scan's own plan unchanged.
    const auto probe = chipdrv::RateProbe(other, *d.GetScannerInfo(), d.ModelSettings(), start);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->RegShadow[reg::kMotorControl] & reg::kMotorEnable, 0);
    EXPECT_NE(measured->RegShadow[reg::kMotorControl] & reg::kMotorEnable, 0);
    EXPECT_EQ(probe->dMclkDiv, 2.0);
    EXPECT_EQ(probe->nScanBPL, measured->nScanBPL);
    EXPECT_EQ(reg::Get16(probe->RegShadow, reg::kDps), reg::Get16(measured->RegShadow, reg::kDps));
}

} // namespace
} // namespace chiptest
