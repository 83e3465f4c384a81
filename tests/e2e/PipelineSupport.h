// Whole scans through the SS_ exports, and the raw scan of the same
// hardware record through the SH_ exports: the pipeline's finished image
// must equal that raw image run through the toolkit chain in one piece.
#pragma once

#include "e2e/ScanSupport.h"
#include "pipeline/ChainReference.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace e2e {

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
    img.format.NewPixelBmp(bi.biBitCount, bi.biHeight, bi.biWidth,
                           imgtk::CDib::PpmToDpi(bi.biXPelsPerMeter),
                           imgtk::CDib::PpmToDpi(bi.biYPelsPerMeter));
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
    raw.format.NewPixelBmp(bi.biBitCount, bi.biHeight, bi.biWidth,
                           imgtk::CDib::PpmToDpi(bi.biXPelsPerMeter),
                           imgtk::CDib::PpmToDpi(bi.biYPelsPerMeter));
    EXPECT_EQ(bpl, raw.Stride());
    raw.lines.assign(size_t(bi.biHeight) * size_t(bpl), 0);
    const int32_t got = SH_Scan(raw.lines.data(), bi.biHeight);
    EXPECT_EQ(got, bi.biHeight);
    EXPECT_EQ(SH_ScanEnd(), 1);
    return raw;
}

} // namespace e2e
