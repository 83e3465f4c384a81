// A preview is a scan start with the preview's motion ("FastPreview":
// speeds, stepper drive, offset wait), planned with it: the chip gets,
// transfer for transfer, what the scan start of a model whose own motion
// is the preview's gets, and the driver keeps the model's motion.
#include "chipdrv/CalibSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace chiptest {
namespace {

namespace reg = chipdrv::reg;

class PreviewMotionTest : public CalibSimTest {
protected:
    // The transfers of one scan start on a fresh simulator and driver.
    template <class T>
    std::vector<std::vector<uint8_t>> Start(const char* scenario, bool preview,
                                            chipdrv::ScanMotion* before = nullptr,
                                            chipdrv::ScanMotion* after = nullptr) {
        Use(scenario);
        T& d = Connect<T>();
        const chipdrv::ScanRequest q =
            Request(chipdrv::kImageColor, 150, {1.0f, 1.0f, 2.0f, 1.5f}, chipdrv::kChannelGreen);
        imgtk::CDib dib;
        int32_t order = 0;
        if (before)
            *before = d.ModelMotion();
        m_sim->ClearFrames();
        EXPECT_EQ(preview ? d.PreviewInit(q, &dib, &order, 1) : d.ScanInit(q, &dib, &order, 1), 1);
        std::vector<std::vector<uint8_t>> frames = m_sim->Frames();
        if (after)
            *after = d.ModelMotion();
        EXPECT_EQ(d.ScanEnd(), 1);
        return frames;
    }
};

void ExpectSameMotion(const chipdrv::ScanMotion& a, const chipdrv::ScanMotion& b) {
    EXPECT_EQ(a.dMaxMoveSpeed, b.dMaxMoveSpeed);
    EXPECT_EQ(a.dMaxScanSpeed, b.dMaxScanSpeed);
    EXPECT_EQ(a.nPwmDuty, b.nPwmDuty);
    EXPECT_EQ(a.nPwmFreq, b.nPwmFreq);
    EXPECT_EQ(a.nOffsetWait, b.nOffsetWait);
}

TEST_F(PreviewMotionTest, APreviewIsTheScanOfAModelWithThePreviewsMotion) {
    struct Case {
        const char* scenario;
        const char* model;
        bool lm9832;
    };
    for (const Case& c :
         {Case{"ideal", "M40C.ini", false}, Case{"ideal-lm9832", "M50C.ini", true}}) {
        SCOPED_TRACE(c.model);
        // The model scans at 1.0 and moves at 2.0 inches a second with
        // drive 15/15; the preview scans at 1.5, moves at 2.5, drive 9/11.
        calibtest::EditIni(Ini(c.model), "FastPreview",
                           {{"PreviewScanSpeed", "150"},
                            {"PreviewMoveSpeed", "250"},
                            {"PWMDutyCycle", "9"},
                            {"PWMFreq", "11"},
                            {"OffsetWait", "0"}});
        chipdrv::ScanMotion before, after;
        const auto preview = c.lm9832 ? Start<chipdrv::CLM9832>(c.scenario, true, &before, &after)
                                      : Start<chipdrv::CLM9831>(c.scenario, true, &before, &after);
        EXPECT_EQ(before.dMaxScanSpeed, 1.0);
        ExpectSameMotion(after, before);

        // The same start without the preview differs: the motion matters.
        const auto scan = c.lm9832 ? Start<chipdrv::CLM9832>(c.scenario, false)
                                   : Start<chipdrv::CLM9831>(c.scenario, false);
        EXPECT_NE(scan, preview);

        calibtest::EditIni(Ini(c.model), "Scanner Info",
                           {{"Max_Scan_Speed", "1.5"}, {"Max_Move_Speed", "2.5"}});
        calibtest::EditIni(Ini(c.model), "Stepper Motor Settings",
                           {{"Stepper_PWM_Duty_Cycle", "9"}, {"Stepper_PWM_Frequency", "11"}});
        const auto asModel = c.lm9832 ? Start<chipdrv::CLM9832>(c.scenario, false)
                                      : Start<chipdrv::CLM9831>(c.scenario, false);
        ASSERT_EQ(asModel.size(), preview.size());
        for (size_t i = 0; i < preview.size(); ++i) {
            if (asModel[i] != preview[i]) {
                ADD_FAILURE() << "transfer " << i << " of " << preview.size() << " differs";
                break;
            }
        }
    }
}

} // namespace
} // namespace chiptest
