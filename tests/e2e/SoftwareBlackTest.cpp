// Software black calibration on the simulated scanner: the lamp-off level
// it takes off each pixel is the one of the encoding the scan's lines come
// in. The model's sRGB curve lifts a dark level of a tenth of a linear
// step to about three codes; taken off a linear measurement scan, that
// would crush its shadows.
#include "e2e/PipelineSupport.h"
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace {

using namespace e2e;

class SoftwareBlackTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        PrivateSection("M40C", "Scanner Can");
        platform::Registry::SetDword(platform::RegRoot::LocalMachine,
                                     SectionKey("M40C", "Scanner Can"), "CanSwCalibBlack", 1);
    }
    void TearDown() override {
        if (m_port)
            SH_ReleaseScanPort(m_port);
        StackFixture::TearDown();
    }
    // The sensor's lamp-off level as the driver delivers it, linear or in
    // the model's encoding: the mean of five lines at the carriage's place.
    static double LampOffLevel(bool linear) {
        const float top = float(SH_MotorGetPos()) / 600;
        SH_ScanRequest q = ChartRequest(0, 600, 0.0f, top, 8.5f, top + 5.0f / 600);
        q.lampOn = 0;
        q.motorOn = 0;
        SH_SetLinearOutput(linear ? 1 : 0);
        const Scanned d = ScanAll(q, 100);
        double sum = 0;
        for (int32_t y = 0; y < d.height; ++y)
            for (int32_t i = 0; i < 3 * d.width; ++i)
                sum += d.data[size_t(y) * size_t(d.bpl) + size_t(i)];
        return d.height > 0 ? sum / (3.0 * d.width * d.height) : -1;
    }
    // The means of the chart's gray steps 0, 25 and 50 in a gray scan.
    static std::array<double, 3> DarkSteps(bool linear, bool pixelCalibration) {
        SSScanStruct s;
        SS_GetDefaultScanStruct(nullptr, &s);
        s.request.imageType = SS_IMAGE_GRAY;
        s.request.resolution = 150;
        s.request.left = 0.5f;
        s.request.right = 2.45f;
        s.request.top = 1.6f;
        s.request.bottom = 2.0f;
        s.pixelCalibration = pixelCalibration ? 1 : 0;
        s.linearOutput = linear ? 1 : 0;
        const Image img = PipelineScan(s, {32767});
        std::array<double, 3> means{};
        for (int i = 0; i < 3; ++i) {
            double sum = 0;
            int n = 0;
            for (int32_t y = 10; y < img.Height() - 10; ++y)
                for (int x = int((0.65 * i + 0.15) * 150); x < int((0.65 * i + 0.5) * 150); ++x) {
                    sum += img.Line(y)[x];
                    ++n;
                }
            means[size_t(i)] = n ? sum / n : -1;
        }
        return means;
    }
    void* m_port = nullptr;
};

// The black-only correction takes a value v of a column with lamp-off
// level k to (v - k) 255 / (255 - k), truncated: the dark steps drop by
// about the lamp-off level of their own encoding, measured here through
// the hardware interface. Both model curves (sRGB, and linear with
// GammaFile_On 0), each with a scan in the model's encoding and a linear
// measurement scan.
TEST_F(SoftwareBlackTest, DarkStepsDropByTheLampOffLevelOfTheirOwnEncoding) {
    for (const bool linearModel : {false, true}) {
        if (linearModel) {
            SH_ReleaseScanPort(m_port);
            LinearOutput();
        }
        m_port = SH_GetScanPort(0);
        ASSERT_NE(m_port, nullptr);
        // Cold: connecting makes the software black calibration.
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
        for (const bool linearScan : {false, true}) {
            SCOPED_TRACE(std::string(linearModel ? "linear model" : "sRGB model") +
                         (linearScan ? ", linear scan" : ", the model's encoding"));
            const double level = LampOffLevel(linearScan);
            const std::array<double, 3> on = DarkSteps(linearScan, true);
            const std::array<double, 3> off = DarkSteps(linearScan, false);
            std::printf("%s model, %s scan: lamp off %.2f; steps 0, 25, 50 %.2f %.2f %.2f "
                        "(without the correction %.2f %.2f %.2f)\n",
                        linearModel ? "linear" : "sRGB", linearScan ? "linear" : "model's", level,
                        on[0], on[1], on[2], off[0], off[1], off[2]);
            for (size_t i = 0; i < on.size(); ++i) {
                const double v = off[i];
                EXPECT_LE(off[i] - on[i], level + 0.5) << "step " << 25 * i;
                EXPECT_GE(off[i] - on[i], level * (255 - v) / 255 - 1.5) << "step " << 25 * i;
            }
        }
    }
}

} // namespace
