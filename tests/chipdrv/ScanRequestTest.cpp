// The scan-request exports' work: the default request of a capability
// record and the clamping of a request to the record's window.
#include "chipdrv/ScannerCaps.h"
#include "hwapi/ScanRequestOps.h"
#include "scankit/sh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using chipdrv::ScannerCaps;

ScannerCaps DefaultCaps() {
    ScannerCaps k;
    chipdrv::FillDefaultScannerCaps(k);
    return k;
}

TEST(ScanRequestTest, DefaultRequestOfTheDefaultRecord) {
    // Not connected, the export works from the default record.
    SH_ScanRequest q;
    std::memset(&q, 0xAB, sizeof q);
    int16_t reserved = 7;
    ASSERT_EQ(SH_GetDefaultScanParam(&reserved, &q), 1);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(+q.padLines, 1);
    EXPECT_EQ(+q.lampOn, 1);
    EXPECT_EQ(+q.motorOn, 1);
    EXPECT_EQ(+q.imageType, 0);
    EXPECT_EQ(+q.resolution, 300);
    EXPECT_EQ(+q.imageChannel, 0); // the default record has true gray
    EXPECT_EQ(+q.threshold, 128);
    EXPECT_EQ(+q.paperSource, 0);
    const uint16_t carried[4] = {10, 130, 140, 100};
    EXPECT_EQ(std::memcmp(q.reserved20, carried, sizeof carried), 0);
    EXPECT_EQ(+q.left, 0.0f);
    EXPECT_EQ(+q.top, 0.0f);
    EXPECT_EQ(+q.right, 8.5f);
    EXPECT_FLOAT_EQ(+q.bottom, 11.693333f);
    // The connected-only exports refuse.
    EXPECT_EQ(SH_GetSafeScanParam(&q), 0);
    int32_t bpl = -1;
    EXPECT_EQ(SH_CalcScanInfo(&q, nullptr, &bpl), 0);
    EXPECT_EQ(bpl, -1);

    // A record without a resolution gives no request.
    ScannerCaps k = DefaultCaps();
    k.wXRes[0] = 0;
    EXPECT_EQ(hwapi::FillDefaultScanRequest(k, q), 0);
}

TEST(ScanRequestTest, SafeRequestClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int16_t source, channel;
        float left, top, right, bottom;
        uint32_t trueGray;
        int16_t wantSource, wantChannel;
        float wantLeft, wantTop, wantRight, wantBottom;
    };
    // Window of source 0: 0, 0, 2550, 3508 at 300 dpi; source 1 (set
    // below): 300, 600, 1500, 1800 -> 1, 2, 5, 6 inches. Y start -300 steps:
    // the scanner's own start lies at -300 / 300 - 0.2 = -1.2 inches.
    const Case cases[] = {
        {"inside", 0, 1, 1.0f, 1.0f, 2.0f, 2.0f, 1, 0, 1, 1.0f, 1.0f, 2.0f, 2.0f},
        {"outside the window", 1, 1, 0.0f, 0.5f, 7.0f, 9.0f, 1, 1, 1, 1.0f, 2.0f, 5.0f, 6.0f},
        {"unknown source", 7, 1, -1.0f, 0.0f, 9.0f, 12.0f, 1, 0, 1, 0.0f, 0.0f, 8.5f, 11.693333f},
        {"channel out of range", 0, 9, 1.0f, 1.0f, 2.0f, 2.0f, 1, 0, 0, 1.0f, 1.0f, 2.0f, 2.0f},
        {"no true gray", 0, 0, 1.0f, 1.0f, 2.0f, 2.0f, 0, 0, 2, 1.0f, 1.0f, 2.0f, 2.0f},
        {"top before the start", 0, 1, 1.0f, -1.5f, 2.0f, 2.0f, 1, 0, 1, 1.0f, -1.2f, 2.0f, 2.0f},
        {"top after the start", 0, 1, 1.0f, -0.5f, 2.0f, 2.0f, 1, 0, 1, 1.0f, -0.5f, 2.0f, 2.0f},
        {"left right of right", 0, 1, 5.0f, 3.0f, 4.0f, 2.0f, 1, 0, 1, 4.0f, 2.0f, 4.0f, 2.0f},
        {"NaN edges", 1, 1, nan, nan, nan, nan, 1, 1, 1, 1.0f, 2.0f, 5.0f, 6.0f},
        // Off the window: an empty window at its edge, never one outside.
        {"left of the window", 0, 1, -10.0f, 1.0f, -5.0f, 2.0f, 1, 0, 1, 0.0f, 1.0f, 0.0f, 2.0f},
        {"below the window", 1, 1, 1.5f, 20.0f, 2.0f, 30.0f, 1, 1, 1, 1.5f, 6.0f, 2.0f, 6.0f},
        {"infinite edges", 0, 1, inf, -inf, -inf, inf, 1, 0, 1, 0.0f, 0.0f, 8.5f, 11.693333f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerCaps k = DefaultCaps();
        k.nYStartNeg = -300;
        k.dwTrueGray = c.trueGray;
        k.wWindowLeft[1] = 300;
        k.wWindowTop[1] = 600;
        k.wWindowRight[1] = 1500;
        k.wWindowBottom[1] = 1800;
        SH_ScanRequest q;
        ASSERT_EQ(hwapi::FillDefaultScanRequest(k, q), 1);
        q.paperSource = c.source;
        q.imageChannel = c.channel;
        q.left = c.left;
        q.top = c.top;
        q.right = c.right;
        q.bottom = c.bottom;
        ASSERT_EQ(hwapi::ClampScanRequest(k, q), 1);
        EXPECT_EQ(+q.paperSource, c.wantSource);
        EXPECT_EQ(+q.imageChannel, c.wantChannel);
        EXPECT_FLOAT_EQ(+q.left, c.wantLeft);
        EXPECT_FLOAT_EQ(+q.top, c.wantTop);
        EXPECT_FLOAT_EQ(+q.right, c.wantRight);
        EXPECT_FLOAT_EQ(+q.bottom, c.wantBottom);
    }
}

} // namespace
