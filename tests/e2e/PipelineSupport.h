// Whole scans through the SS_ exports, and the raw scan of the same
// hardware record through the SH_ exports: the pipeline's finished image
// must equal that raw image run through the toolkit chain in one piece.
#pragma once

#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "pipeline/ChainReference.h"
#include "platform/Clock.h"
#include "scankit/sh.h"
#include "scankit/ss.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace e2e {

// The exact simulated scanner, its port taken, the pipeline connected and
// the lamp at full light: two scans of one area are then the same (a
// warming lamp brightens from scan to scan).
class PipelineFixture : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        // The chain is judged against the linear document of "ideal", so
        // the scanner delivers linear light too.
        LinearOutput();
        UseScenario("ideal");
        m_port = SH_GetScanPort(0);
        ASSERT_NE(m_port, nullptr);
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
        SH_SetLampNow(1, 0);
        for (int i = 0; i < 600 && !SH_IsScannerHot(); ++i)
            platform::Clock::Sleep(1000);
        ASSERT_NE(SH_IsScannerHot(), 0);
    }
    void TearDown() override {
        if (m_port)
            SH_ReleaseScanPort(m_port);
        StackFixture::TearDown();
    }
    void* m_port = nullptr;
};

using pipeline_test::ChainOptions;
using pipeline_test::Image;

// The image a description gives through SS_Scan, asked for in blocks of
// the line counts of `split` (the last repeated), top line first.
inline Image PipelineScan(const SSScanStruct& desc, const std::vector<int32_t>& split) {
    Image img;
    SSScanStruct s = desc;
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0, order = 0;
    if (SS_ScanInit(&s, info, &stride, &order) != 1) {
        ADD_FAILURE() << "SS_ScanInit failed, error " << SS_GetErrCode();
        return img;
    }
    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    pipeline_test::FormatOf(info, img.format);
    EXPECT_EQ(stride, img.Stride());
    size_t k = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const int32_t n = split[std::min(k++, split.size() - 1)];
        std::vector<uint8_t> buf(size_t(n) * size_t(stride));
        const int32_t got = SS_Scan(buf.data(), int16_t(n));
        EXPECT_LE(got, n);
        if (got <= 0)
            break;
        if (s.outputOrder != 0 && order != 0)
            imgtk::CRotate::VFlip(buf.data(), got, stride);
        img.lines.insert(img.lines.end(), buf.begin(), buf.begin() + size_t(got) * size_t(stride));
    }
    EXPECT_EQ(SS_ScanEnd(), 1);
    EXPECT_EQ(int32_t(img.lines.size() / size_t(std::max(stride, 1))), bi.biHeight);
    return img;
}

// The hardware record the pipeline sends for a safe description (optical
// resolution `optical`): halftone and line art above twice the optical
// resolution are scanned gray, DeScreen at 300 or 600 dpi.
inline SH_ScanRequest HardwareRecord(const SSScanStruct& s, int32_t optical) {
    SH_ScanRequest r = s.request;
    r.padLines = 1;
    if (r.imageType == SS_IMAGE_HALFTONE ||
        (r.imageType == SS_IMAGE_LINEART && r.resolution > 2 * optical))
        r.imageType = SS_IMAGE_GRAY;
    if (s.filter == SS_FILTER_DESCREEN)
        r.resolution = r.resolution <= 300 ? 300 : r.resolution <= 600 ? 600 : r.resolution;
    return r;
}

// The raw image of a hardware record, scanned in one piece.
inline Image RawScan(const SH_ScanRequest& r) {
    Image raw;
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    int32_t bpl = 0, order = 0;
    if (!SH_ScanInit(&r, header, &bpl, &order)) {
        ADD_FAILURE() << "SH_ScanInit failed";
        return raw;
    }
    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, header, sizeof bi);
    pipeline_test::FormatOf(header, raw.format);
    EXPECT_EQ(bpl, raw.Stride());
    raw.lines.assign(size_t(bi.biHeight) * size_t(bpl), 0);
    const int32_t got = SH_Scan(raw.lines.data(), bi.biHeight);
    EXPECT_EQ(got, bi.biHeight);
    EXPECT_EQ(SH_ScanEnd(), 1);
    return raw;
}

// The ground truth in the geometry of a raw image (area from left, top in
// inches), as the document holds it (the calibration puts the strip at its
// own reflectance, so a perfect scanner delivers that), in the raw image's
// depth: 24-bit as it is, 8-bit the request's channel (1 red, 2 green,
// 3 blue; 0 the mean), 1-bit that channel against the threshold. dy moves
// the truth by a fraction of a raw line.
inline Image TruthAsRaw(const sim::Simulator& sim, const Image& raw, const SH_ScanRequest& r,
                        double dy) {
    Image t;
    t.format = raw.format;
    uint16_t xdpi = 0, ydpi = 0;
    raw.format.GetDPI(&xdpi, &ydpi);
    const int32_t w = raw.format.GetWidth(), h = raw.Height();
    if (xdpi == 0 || ydpi == 0)
        return t;
    const std::vector<uint8_t> bgr =
        sim.GroundTruth(r.left, r.top + dy / ydpi, double(w) / xdpi, double(h) / ydpi, xdpi, ydpi);
    if (bgr.size() != size_t(w) * size_t(h) * 3)
        return t;
    t.lines.assign(size_t(h) * size_t(t.Stride()), 0);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = t.lines.data() + size_t(y) * size_t(t.Stride());
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = bgr.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            double v[3]; // red, green, blue
            for (int c = 0; c < 3; ++c)
                v[c] = p[2 - c];
            const int ch = r.imageChannel;
            const double g = ch >= 1 && ch <= 3 ? v[ch - 1] : (v[0] + v[1] + v[2]) / 3;
            switch (raw.format.GetNBit()) {
            case 24:
                out[3 * x] = uint8_t(v[2]);
                out[3 * x + 1] = uint8_t(v[1]);
                out[3 * x + 2] = uint8_t(v[0]);
                break;
            case 8:
                out[x] = uint8_t(g);
                break;
            case 1:
                if (g >= r.threshold)
                    out[x / 8] |= uint8_t(0x80 >> (x % 8));
                break;
            }
        }
    }
    return t;
}

// PSNR in dB of two images of the same format (data bytes only), or for
// 1-bit images the share of equal pixels in percent.
inline double Closeness(const Image& a, const Image& b) {
    if (a.format.GetWidth() != b.format.GetWidth() || a.Height() != b.Height() ||
        a.format.GetNBit() != b.format.GetNBit() || a.Height() == 0)
        return 0;
    const int32_t w = a.format.GetWidth(), bytes = a.format.GetWByte();
    if (a.format.GetNBit() == 1) {
        int64_t same = 0;
        for (int32_t y = 0; y < a.Height(); ++y)
            for (int32_t x = 0; x < w; ++x)
                same += ((a.Line(y)[x / 8] ^ b.Line(y)[x / 8]) & (0x80 >> (x % 8))) == 0;
        return 100.0 * double(same) / (double(w) * a.Height());
    }
    double se = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t i = 0; i < bytes; ++i) {
            const double d = double(a.Line(y)[i]) - b.Line(y)[i];
            se += d * d;
        }
    const double mse = se / (double(bytes) * a.Height());
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

} // namespace e2e
