// A simulated scanner for the measurement tests: scenarios built from a
// base with extra keys and an optional document of the test's own, colour
// scans and the ground truth of an area saved as bitmaps for the
// measurements to read.
#pragma once

#include "IqTestSupport.h"
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "scankit/iq.h"
#include "scankit/ss.h"

#include <gtest/gtest.h>

#include <string>

namespace iq_test {

class IqSimFixture : public e2e::StackFixture {
protected:
    void TearDown() override {
        if (m_port)
            SH_ReleaseScanPort(m_port);
        m_port = nullptr;
        StackFixture::TearDown();
    }
    // Connects to a fresh simulated scanner: `base` plus `keys` and the
    // document of UseDocument, if any (one scenario file per call: the
    // simulator keeps an instance per name). The scanner keeps the shipped
    // settings (sRGB images); the targets are linear reflectances, as the
    // measurements are defined on light, and the product's measurement
    // scans are linear.
    void Connect(const std::string& keys = "", const std::string& base = "lm9831") {
        if (m_port)
            SH_ReleaseScanPort(m_port);
        m_port = nullptr;
        const std::string scenario = m_tmp.File("s" + std::to_string(m_scenarios++) + ".scn");
        testsupport::WriteText(scenario,
                               "base=" + base + "\ndocument_encoding=linear\n" + m_document + keys);
        UseScenario(scenario);
        m_port = SH_GetScanPort(0);
        ASSERT_NE(nullptr, m_port);
    }
    // A document of our own for the next Connect, its top-left corner
    // offsetY inches down the glass.
    void UseDocument(const Rgb& doc, uint16_t dpi, double offsetY) {
        doc.Save(m_tmp.File("doc.bmp"), dpi);
        m_document = "document=doc.bmp\ndoc_offset_y=" + std::to_string(offsetY) + "\n";
    }
    // A colour measurement scan into a bitmap, as a measuring program
    // takes it.
    std::string ScanToBmp(int16_t dpi, float left, float top, float right, float bottom) {
        const std::string path = m_tmp.File("scan.bmp");
        EXPECT_EQ(0, IQ_Scan2File(path.c_str(), SS_IMAGE_RGB, dpi, left, top, right, bottom));
        return path;
    }
    // The ideal image of the same area.
    std::string TruthToBmp(int16_t dpi, float left, float top, float right, float bottom) {
        const int32_t w = int32_t((right - left) * dpi), h = int32_t((bottom - top) * dpi);
        return Save(
            e2e::Truth(m_sim->GroundTruth(left, top, right - left, bottom - top, dpi, dpi), w, h),
            dpi, "truth.bmp");
    }
    // The document through the simulator's optics (blur, flare, crosstalk):
    // the best a perfect driver can deliver.
    std::string OpticalToBmp(int16_t dpi, float left, float top, float right, float bottom) {
        const int32_t w = int32_t((right - left) * dpi), h = int32_t((bottom - top) * dpi);
        return Save(
            e2e::Truth(m_sim->OpticalTruth(left, top, right - left, bottom - top, dpi, dpi), w, h),
            dpi, "optical.bmp");
    }
    std::string Save(const e2e::Scanned& s, int16_t dpi, const char* name) {
        Rgb img(s.width, s.height);
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    img.At(x, y, c) = uint8_t(e2e::Sample(s, x, y, c));
        const std::string path = m_tmp.File(name);
        img.Save(path, uint16_t(dpi));
        return path;
    }

    void* m_port = nullptr;
    std::string m_document;
    int m_scenarios = 0;
};

} // namespace iq_test
