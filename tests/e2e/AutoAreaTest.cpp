// The document's area on a preview: a light page placed on the glass at a
// known offset and turned by a known angle (the simulator's bitmap
// document, black lid), previewed through SS_ and searched with
// SS_GetAutoArea, is found within 2 preview pixels and 0.5 degrees.
#include "e2e/StackFixture.h"
#include "scankit/Dib.h"
#include "scankit/Rotate.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include "platform/File.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class AutoAreaTest : public e2e::StackFixture {};

TEST_F(AutoAreaTest, FindsAnOffsetAndSkewedPage) {
    // A 3 x 4 inch light page at 100 dpi with a little print on it.
    const int dpi = 100, w = 300, h = 400;
    imgtk::CDib page;
    ASSERT_TRUE(page.NewPixelBmp(24, h, w, dpi, dpi));
    ASSERT_TRUE(page.AllocBuffer(h));
    uint8_t* px = page.GetImgBuf();
    const int32_t stride = page.GetLineByte();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool print = (y / 20) % 3 == 1 && x > 40 && x < 260 && (x / 6) % 2;
            std::memset(px + size_t(y) * stride + 3 * x, print ? 90 : 235, 3);
        }
    const std::string doc = m_dir + "/page.bmp";
    {
        platform::File f;
        ASSERT_TRUE(f.Open(doc, platform::File::Mode::Create));
        ASSERT_TRUE(page.WriteBmp(f));
    }
    const double offX = 1.5, offY = 2.0, skew = 3.0;
    const std::string scenario = m_dir + "/skewed.scn";
    std::ofstream(scenario) << "base=ideal\ndocument=" << doc << "\ndoc_offset_x=" << offX
                            << "\ndoc_offset_y=" << offY << "\ndoc_skew=" << skew
                            << "\nlid=black\n";
    UseScenario(scenario);

    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    SSScanStruct s;
    SS_GetDefaultScanStruct(nullptr, &s); // the whole glass
    s.request.left = 0.0f;
    s.request.top = 0.0f;
    uint8_t info[SH_SCAN_INFO_SIZE];
    int32_t bpl = 0;
    ASSERT_EQ(SS_PreviewScanInit(&s, info, &bpl), 1) << SS_GetErrCode();
    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    const double pdpi = imgtk::CDib::PpmToDpi(bi.biXPelsPerMeter);
    std::vector<uint8_t> preview(size_t(bi.biHeight) * size_t(bpl));
    int32_t rows = 0;
    while (rows < bi.biHeight) {
        const int32_t n = SS_PreviewScan(preview.data() + size_t(rows) * size_t(bpl), 16);
        if (n <= 0)
            break;
        // Each block comes bottom line first: put it top first.
        imgtk::CRotate::VFlip(preview.data() + size_t(rows) * size_t(bpl), n, bpl);
        rows += n;
    }
    EXPECT_EQ(SS_ScanEnd(), 1);
    ASSERT_EQ(rows, bi.biHeight);

    int32_t l = 0, t = 0, r = 0, b = 0;
    double angle = 0;
    ASSERT_EQ(SS_GetAutoArea(preview.data(), info, &l, &t, &r, &b, &angle, 0), 1);

    // The page turned clockwise about its top-left corner: its bounding
    // box in preview pixels.
    const double a = skew * M_PI / 180, W = double(w) / dpi, H = double(h) / dpi;
    const double el = (offX - H * std::sin(a)) * pdpi, er = (offX + W * std::cos(a)) * pdpi;
    const double et = offY * pdpi, eb = (offY + W * std::sin(a) + H * std::cos(a)) * pdpi;
    std::printf("auto area: (%d, %d)-(%d, %d), angle %.2f; expected (%.1f, %.1f)-(%.1f, %.1f), "
                "%.2f degrees\n",
                l, t, r, b, angle, el, et, er, eb, skew);
    EXPECT_NEAR(l, el, 2.0);
    EXPECT_NEAR(t, et, 2.0);
    EXPECT_NEAR(r, er, 2.0);
    EXPECT_NEAR(b, eb, 2.0);
    EXPECT_NEAR(std::fabs(angle), skew, 0.5);
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

} // namespace
