// The measurement exports that scan, on the simulated scanner: scan to
// file with its inverted result, and the start/stop measurement's scan
// with the test on or off, its capacity check, its files and its reading
// of the carriage's landing error after a pause; the measurement scan's
// linear light beside the user's sRGB scans.
#include "IqSimFixture.h"
#include "platform/Registry.h"
#include "scankit/Srgb.h"
#include "scankit/iq.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using iq_test::Rgb;
namespace fs = std::filesystem;

class IqExportsTest : public iq_test::IqSimFixture {
protected:
    // The start/stop target on the glass, 8.5 x 2 inches at 300 dpi: dark
    // lines 10 pixels wide every 30 pixels, slanted so that their falling
    // edges move right by 2 pixels per line going up the image.
    void UseStartStopTarget() {
        Rgb doc(2550, 600);
        doc.Draw([](int32_t x, int32_t y, int32_t) {
            const double e0 = std::fmod(2.0 * (599 - y), 30.0);
            double dark = 0;
            const int32_t k0 = int32_t(std::floor((x - e0 - 14) / 30.0));
            for (int32_t k = k0; k <= k0 + 2; ++k)
                dark += iq_test::SoftSpan(x, e0 + 30.0 * k, e0 + 30.0 * k + 10, 0.3);
            return 210.0 - 198.0 * dark;
        });
        UseDocument(doc, 300, 0.5);
    }
};

TEST_F(IqExportsTest, Scan2FileReturnsZeroWhenTheScanIsWritten) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string path = m_tmp.File("patch.bmp");
    ASSERT_EQ(0, IQ_Scan2File(path.c_str(), 0, 150, 4.6, 6.2, 7.8, 9.3));
    // A real scan of the chart's black patch: a 24-bit image of the area,
    // registered like the chart.
    const std::vector<uint8_t> file = iq_test::ReadAll(path);
    ASSERT_GT(file.size(), 54u);
    int32_t w, h;
    std::memcpy(&w, &file[18], 4);
    std::memcpy(&h, &file[22], 4);
    EXPECT_EQ(480, w);
    EXPECT_EQ(465, h);
    EXPECT_EQ(24, file[28]);
    IQ_ColorRegistration r{};
    ASSERT_EQ(1, IQ_MeasureColorRegistration(path.c_str(), &r));
    EXPECT_NEAR(0.0, r.redAlong, 0.05);

    // A gray scan makes an 8-bit file.
    ASSERT_EQ(0, IQ_Scan2File(m_tmp.File("gray.bmp").c_str(), 1, 100, 1.0, 1.0, 2.0, 1.5));
    EXPECT_EQ(8, iq_test::ReadAll(m_tmp.File("gray.bmp"))[28]);
}

// Mean of channel c over columns x0..x1 and image rows y0..y1 of a 24-bit
// bitmap file.
double MeanOf(const std::string& path, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int c) {
    const std::vector<uint8_t> f = iq_test::ReadAll(path);
    if (f.size() < 54)
        return -1;
    int32_t off, w, h;
    std::memcpy(&off, &f[10], 4);
    std::memcpy(&w, &f[18], 4);
    std::memcpy(&h, &f[22], 4);
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    if (y1 >= h || x1 >= w || f.size() < size_t(off) + stride * size_t(h))
        return -1;
    double sum = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            sum += f[size_t(off) + size_t(h - 1 - y) * stride + size_t(x) * 3 + size_t(2 - c)];
    return sum / double((x1 - x0 + 1) * (y1 - y0 + 1));
}

// The measurement scan is linear light (the reflectance the document holds)
// on the shipped settings, and only that scan: a user's scan of the same
// area before and after it is sRGB, the encoding of that reflectance.
TEST_F(IqExportsTest, MeasurementScansAreLinearAndUserScansStaySrgb) {
    for (const char* base : {"lm9831", "lm9832"}) {
        SCOPED_TRACE(base);
        Rgb doc(300, 300);
        doc.Draw([](int32_t x, int32_t, int32_t) { return x < 150 ? 60.0 : 180.0; });
        UseDocument(doc, 100, 1.0);
        ASSERT_NO_FATAL_FAILURE(Connect("", base));
        SSScanStruct s;
        int16_t reserved = 0;
        ASSERT_EQ(1, SS_GetDefaultScanStruct(&reserved, &s));
        s.request.resolution = 100;
        s.request.left = 0.5f;
        s.request.top = 2.0f;
        s.request.right = 2.5f;
        s.request.bottom = 3.0f;
        const std::string user = m_tmp.File("user.bmp"), measured = m_tmp.File("measured.bmp");
        auto expectUser = [&] {
            ASSERT_EQ(1, SS_Scan2File(user.c_str(), &s, 0));
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(255 * srgb::Encode(60 / 255.0), MeanOf(user, 10, 40, 20, 80, c), 5);
                EXPECT_NEAR(255 * srgb::Encode(180 / 255.0), MeanOf(user, 160, 190, 20, 80, c), 5);
            }
        };
        expectUser();
        ASSERT_EQ(0, IQ_Scan2File(measured.c_str(), SS_IMAGE_RGB, 100, 0.5, 2.0, 2.5, 3.0));
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(60, MeanOf(measured, 10, 40, 20, 80, c), 4);
            EXPECT_NEAR(180, MeanOf(measured, 160, 190, 20, 80, c), 4);
        }
        expectUser();
    }
}

TEST_F(IqExportsTest, Scan2FileReturnsOneWhenTheScanFails) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The file cannot be created: the pipeline's error 2.
    EXPECT_EQ(1, IQ_Scan2File(m_tmp.File("no/such/dir.bmp").c_str(), 0, 150, 1, 1, 2, 2));
    EXPECT_EQ(2, SS_GetErrCode());
    EXPECT_EQ(1, IQ_Scan2File(nullptr, 0, 150, 1, 1, 2, 2));
    // No scanner.
    SH_ReleaseScanPort(m_port);
    m_port = nullptr;
    EXPECT_EQ(1, IQ_Scan2File(m_tmp.File("none.bmp").c_str(), 0, 150, 1, 1, 2, 2));
    double results[18];
    int16_t count = 18;
    EXPECT_EQ(
        0, IQ_CalcStartStop(0, 1, 8.5, 2, 300, 0, m_tmp.File("ss.bmp").c_str(), results, &count));
    EXPECT_FALSE(fs::exists(m_tmp.File("ss_stopchk.bmp")));
}

TEST_F(IqExportsTest, CapacityBelowTheResultsScansNothing) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    m_sim->ClearFrames();
    double results[18] = {0};
    const std::string path = m_tmp.File("ss.bmp");
    for (int16_t capacity : {17, -17, 0, -1}) {
        SCOPED_TRACE(capacity);
        int16_t count = capacity;
        EXPECT_EQ(0, IQ_CalcStartStop(0, 1, 8.5, 2, 300, 0, path.c_str(), results, &count));
        EXPECT_EQ(std::abs(capacity), count) << "the magnitude, the test flag taken out";
    }
    for (int16_t capacity : {8, -8}) {
        int16_t count = capacity;
        EXPECT_EQ(0, IQ_CalcStartStop1(2, 1, 3, 2, 300, 0, path.c_str(), results, &count));
        EXPECT_EQ(8, count);
    }
    EXPECT_TRUE(m_sim->Frames().empty()) << "nothing reached the scanner";
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(m_tmp.File("ss_stopchk.bmp")));
    EXPECT_FALSE(fs::exists(m_tmp.File("ss_nostopchk.bmp")));
}

TEST_F(IqExportsTest, StartStopScanWithTheTestOffAndOn) {
    UseStartStopTarget();
    // A scanner that resumes exactly: the advance stays 2 pixels a line.
    ASSERT_NO_FATAL_FAILURE(Connect("", "ideal"));
    // The raw advances go to the state directory's "ss.dat" when asked for.
    const std::string key =
        std::string("Software\\Orvane\\Velmora\\M50\\") + SH_GetInitKey() + "\\Misc I/O";
    ASSERT_TRUE(platform::Registry::CreateKey(platform::RegRoot::LocalMachine, key));
    ASSERT_TRUE(
        platform::Registry::SetDword(platform::RegRoot::LocalMachine, key, "WriteSSData", 1));

    const std::string path = m_tmp.File("ss.bmp");
    double r[18];
    int16_t count = -18;
    ASSERT_EQ(1, IQ_CalcStartStop(0.0f, 1.0f, 8.5f, 2.0f, 300, 0, path.c_str(), r, &count));
    EXPECT_EQ(18, count);
    EXPECT_TRUE(fs::exists(m_tmp.File("ss_nostopchk.bmp")));
    EXPECT_FALSE(fs::exists(m_tmp.File("ss_stopchk.bmp")));
    for (int32_t i = 0; i < 18; i += 3) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(2.0, r[i], 0.15);     // minimum advance
        EXPECT_NEAR(2.0, r[i + 1], 0.15); // maximum
        EXPECT_LT(r[i + 2], 0.06);
    }
    const std::string data = testsupport::ReadText(m_dir + "/ss.dat");
    EXPECT_EQ(0u, data.rfind("Left-R: max- ", 0)) << data.substr(0, 80);

    count = 18;
    ASSERT_EQ(1, IQ_CalcStartStop(0.0f, 1.0f, 8.5f, 2.0f, 300, 0, path.c_str(), r, &count));
    EXPECT_TRUE(fs::exists(m_tmp.File("ss_stopchk.bmp")));
    for (int32_t i = 0; i < 18; i += 3)
        EXPECT_LT(r[i + 1] - r[i], 0.3) << i;

    count = 9;
    ASSERT_EQ(1, IQ_CalcStartStop1(2.0f, 1.0f, 3.0f, 2.0f, 300, 0, path.c_str(), r, &count));
    EXPECT_EQ(9, count);
    EXPECT_NEAR(2.0, r[0], 0.15);
}

TEST_F(IqExportsTest, LandingErrorAfterAPauseReadsAsTheAdvanceSpread) {
    // The carriage lands `backlash` scan lines off each time it resumes
    // after a pause (at 300 dpi the scanner's buffer fills between the
    // measurement scan's blocks, so it pauses): the lines after it move by
    // that much, and the edge's advance on the first of them differs from
    // 2 pixels a line by about 2 x backlash. The landing is in whole motor
    // steps, a pause may fall inside a resampled line, and the spread keeps
    // the scan's own (up to 0.35 pixel without the error), so the reading
    // is stated within 0.8 pixel (a backlash of 0.5 reads 1.55 to 1.8).
    UseStartStopTarget();
    const std::string path = m_tmp.File("ss.bmp");
    double clean = 0;
    for (double backlash : {0.0, 0.25, 0.5}) {
        SCOPED_TRACE(backlash);
        ASSERT_NO_FATAL_FAILURE(
            Connect("resume_error=0\nbacklash=" + std::to_string(backlash) + "\n"));
        double r[18];
        int16_t count = 18;
        ASSERT_EQ(1, IQ_CalcStartStop(0.0f, 1.0f, 8.5f, 2.0f, 300, 0, path.c_str(), r, &count));
        for (int32_t i = 0; i < 18; i += 3) {
            const double spread = r[i + 1] - r[i];
            if (backlash == 0) {
                EXPECT_LT(spread, 0.35) << i;
                clean = std::max(clean, spread);
            } else {
                EXPECT_NEAR(2.0 * backlash, spread, 0.8) << i;
            }
            if (backlash == 0.5) {
                EXPECT_GT(spread, clean + 0.8) << i;
            }
        }
    }
}

} // namespace
