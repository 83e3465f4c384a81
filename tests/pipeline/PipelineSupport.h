// Running whole images through a pipeline of the tests' own.
#pragma once

#include "pipeline/ChainReference.h"
#include "pipeline/FakeHardware.h"
#include "pipeline/ScanPipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace pipeline_test {

// A description of a small area at the fake's defaults.
inline SSScanStruct Description(pipeline::CScanPipeline& p, int16_t type, int16_t dpi) {
    SSScanStruct s;
    p.GetDefaultScanStruct(nullptr, &s);
    s.request.imageType = type;
    s.request.resolution = dpi;
    s.request.left = 0.5f;
    s.request.top = 0.5f;
    s.request.right = 0.5f + 0.4f;
    s.request.bottom = 0.5f + 0.35f;
    return s;
}

// Scans the description, asking for the line counts of `split` in turn
// (the last repeated), and returns the finished image, top line first.
// With bitmap output order each block comes bottom line first; it is put
// back in order here.
inline Image ScanAll(pipeline::CScanPipeline& p, const SSScanStruct& s,
                     const std::vector<int32_t>& split, int32_t* blocks = nullptr) {
    Image img;
    uint8_t info[40] = {};
    int32_t stride = 0, order = 0;
    SSScanStruct d = s;
    EXPECT_EQ(p.RealScanInit(&d, info, &stride, &order, 1), 1);
    img.format = p.FinalFormat();
    EXPECT_EQ(stride, img.Stride());
    const int32_t height = img.Height();
    size_t k = 0;
    int32_t got = 0, calls = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        const int32_t n = split[std::min(k++, split.size() - 1)];
        std::vector<uint8_t> buf(size_t(n) * size_t(stride) + 1, 0xA5);
        const uint8_t canary = buf.back();
        const int32_t out = p.Scan(buf.data(), n);
        EXPECT_EQ(buf.back(), canary) << "block of " << n << " lines overran the buffer";
        EXPECT_LE(out, n);
        if (out <= 0)
            break;
        ++calls;
        if (s.outputOrder != 0 && order != 0)
            imgtk::CRotate::VFlip(buf.data(), out, stride);
        img.lines.insert(img.lines.end(), buf.begin(), buf.begin() + size_t(out) * size_t(stride));
        got += out;
    }
    p.ScanEnd();
    EXPECT_EQ(got, height) << "lines of the finished image";
    if (blocks)
        *blocks = calls;
    return img;
}

// The fake's raw image for the hardware record the pipeline sent.
inline Image RawOf(const FakeHardware& hw) {
    Image raw;
    raw.format = hw.raw;
    raw.lines.resize(size_t(hw.raw.GetHeight()) * size_t(hw.raw.GetLineByte()));
    for (int32_t y = 0; y < hw.raw.GetHeight(); ++y)
        hw.RawLine(y, raw.lines.data() + size_t(y) * size_t(hw.raw.GetLineByte()));
    return raw;
}

} // namespace pipeline_test
