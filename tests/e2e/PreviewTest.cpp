// A preview of the whole bed on the simulated scanner and the effect pass
// on it: SS_Preview2File's effect image equals the toolkit applied to the
// stored "preview.bmp", and the histograms SS_GetHistoCount reports equal
// a histogram counted on its own from the same lines.
#include "e2e/PipelineSupport.h"
#include "e2e/StackFixture.h"
#include "platform/File.h"
#include "scankit/Histogram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace e2e;
using pipeline_test::Image;

class PreviewTest : public StackFixture {};

// A bitmap file as an image in bitmap order (bottom line first).
Image ReadBitmap(const std::string& path) {
    Image img;
    platform::File f;
    if (f.Open(path, platform::File::Mode::Read) && img.format.ReadBmp(f))
        img.lines.assign(img.format.GetImgBuf(),
                         img.format.GetImgBuf() + size_t(img.format.GetImgsize()));
    return img;
}

TEST_F(PreviewTest, EffectsOnAWholeBedPreview) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    struct Row {
        int16_t type, channel, filter;
        int32_t invert;
    };
    for (const Row& r : {Row{SS_IMAGE_GRAY, 2, 3, 0}, Row{SS_IMAGE_RGB, 0, 0, 1},
                         Row{SS_IMAGE_LINEART, 2, 0, 0}}) {
        SCOPED_TRACE("image type " + std::to_string(r.type));
        SSScanStruct s;
        SS_GetDefaultScanStruct(nullptr, &s); // the whole bed
        s.request.imageType = r.type;
        s.request.imageChannel = r.channel;
        s.filter = r.filter;
        s.invert = r.invert;
        const std::string path = m_dir + "/effect.bmp";
        ASSERT_EQ(SS_Preview2File(path.c_str(), &s, 0), 1) << SS_GetErrCode();
        EXPECT_EQ(+s.outputOrder, 1);
        const Image preview = ReadBitmap(m_dir + "/preview.bmp");
        ASSERT_GT(preview.Height(), 400) << "the whole bed at the preview resolution";
        EXPECT_TRUE(std::filesystem::exists(m_dir + "/prevnail.bmp"));

        // The effect as the toolkit makes it of the stored preview.
        SSScanStruct d = s;
        uint16_t dpi = 0;
        preview.format.GetDPI(&dpi, nullptr);
        d.request.resolution = static_cast<int16_t>(dpi);
        d.request.reserved33 = 0;
        if (d.request.paperSource == 3)
            d.invert = 1;
        Image toned;
        const Image expect = pipeline_test::PreviewEffectReference(d, preview, 0, &toned);
        const Image written = ReadBitmap(path);
        ASSERT_EQ(written.format.GetNBit(), r.type == SS_IMAGE_GRAY ? 24 : expect.format.GetNBit());
        Image got;
        ASSERT_TRUE(pipeline_test::EffectAsImage(written.lines.data(), expect,
                                                 r.type == SS_IMAGE_GRAY, got));
        EXPECT_TRUE(pipeline_test::SameImage(got, expect))
            << pipeline_test::FirstDifference(got, expect);

        // The histograms of the first (counting) pass.
        EXPECT_EQ(pipeline_test::HistogramMismatch(toned, SS_GetHistoCount), "");
        imgtk::CHistogram all;
        all.SetChannel(0);
        all.Reset(&toned.format);
        all.Count(toned.lines.data(), toned.Height());
        EXPECT_EQ(SS_GetHistoAutoThreshold(0), all.CalcAutoThreshold());
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

} // namespace
