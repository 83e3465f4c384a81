// Absurd scan requests through SH_ and SS_: each is refused, or made safe,
// before any transfer reaches the scanner (the simulator's frame log stays
// empty while the request is checked and computed), and what is made safe
// describes an image no larger than the bed at the highest resolution. The
// table is printed to the test log. (The command line's own refusals are in
// tests/tools.)
#include "e2e/PipelineSupport.h"
#include "scankit/sh.h"
#include "scankit/ss.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

using namespace e2e;

// Runs a table of spoiled scan requests through both API layers against the simulated scanner.
// Each row starts from the same small valid request, has a few fields damaged, and then goes to
// the SS_ calls and, as a plain SH_ScanRequest, to the SH_ calls. A layer may either accept or
// refuse a row, and the checks depend on which it did. Both phases share the simulator's frame
// log, so it is cleared before each one.
class AbsurdRequestTest : public PipelineFixture {};

// Reads a 32-bit field of the BITMAPINFOHEADER that starts the info block: offset 4 is the width,
// 8 the height. Copying the bytes avoids any alignment demand on the byte array.
int32_t Word(const uint8_t* info, size_t at) {
    int32_t v;
    std::memcpy(&v, info + at, 4);
    return v;
}

TEST_F(AbsurdRequestTest, EachIsRefusedOrMadeSafeBeforeAnyTraffic) {
    // NaN compares false with every number, so a range check of the form "below minimum or above
    // maximum" lets it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        // std::function lets lambdas that capture nan or inf share one array with those that
        // capture nothing.
        std::function<void(SSScanStruct&)> spoil;
    };
    const Row rows[] = {
        {"resolution 0", [](SSScanStruct& s) { s.request.resolution = 0; }},
        {"resolution -300", [](SSScanStruct& s) { s.request.resolution = -300; }},
        {"resolution 32767", [](SSScanStruct& s) { s.request.resolution = 32767; }},
        {"resolution -32768", [](SSScanStruct& s) { s.request.resolution = -32768; }},
        {"resolution 1", [](SSScanStruct& s) { s.request.resolution = 1; }},
        {"left off the bed", [](SSScanStruct& s) { s.request.left = -50.0f; }},
        {"right off the bed", [](SSScanStruct& s) { s.request.right = 500.0f; }},
        {"bottom off the bed", [](SSScanStruct& s) { s.request.bottom = 900.0f; }},
        {"whole area off the bed",
         [](SSScanStruct& s) {
             // The area is ordered and one inch wide; only its position is wrong.
             s.request.left = 100.0f;
             s.request.right = 101.0f;
         }},
        {"zero width", [](SSScanStruct& s) { s.request.right = s.request.left; }},
        {"zero height", [](SSScanStruct& s) { s.request.bottom = s.request.top; }},
        {"inverted x",
         [](SSScanStruct& s) {
             s.request.left = 1.6f;
             s.request.right = 1.0f;
         }},
        {"inverted y",
         [](SSScanStruct& s) {
             s.request.top = 1.5f;
             s.request.bottom = 1.0f;
         }},
        {"NaN left", [nan](SSScanStruct& s) { s.request.left = nan; }},
        {"NaN bottom", [nan](SSScanStruct& s) { s.request.bottom = nan; }},
        {"infinite right", [inf](SSScanStruct& s) { s.request.right = inf; }},
        {"minus infinite top", [inf](SSScanStruct& s) { s.request.top = -inf; }},
        {"area of 2^32 pixels",
         [](SSScanStruct& s) {
             // At 1200 dpi a side of 3e9 inches is 3.6e12 pixels, far beyond a 32-bit integer.
             s.request.resolution = 1200;
             s.request.left = 0.0f;
             s.request.top = 0.0f;
             s.request.right = 3e9f;
             s.request.bottom = 3e9f;
         }},
        {"1e38 edges",
         [](SSScanStruct& s) {
             // The edges and their distance of 2e38 are finite floats, but 2e38 x 300 dpi = 6e40
             // exceeds the largest float, about 3.4e38.
             s.request.left = -1e38f;
             s.request.right = 1e38f;
         }},
        {"image type 99", [](SSScanStruct& s) { s.request.imageType = 99; }},
        {"image type -1", [](SSScanStruct& s) { s.request.imageType = -1; }},
        {"colour channel 7", [](SSScanStruct& s) { s.request.imageChannel = 7; }},
        {"paper source 42", [](SSScanStruct& s) { s.request.paperSource = 42; }},
        {"paper source -3", [](SSScanStruct& s) { s.request.paperSource = -3; }},
        {"filter -5", [](SSScanStruct& s) { s.filter = -5; }},
        {"halftone pattern 300",
         [](SSScanStruct& s) {
             // The common request is RGB, so the type changes too and the bad pattern comes with a
             // halftone request.
             s.request.imageType = SS_IMAGE_HALFTONE;
             s.halftonePattern = 300;
         }},
        {"gamma -32768 on every channel",
         [](SSScanStruct& s) {
             s.toneAdjust = 1;
             for (int c = 0; c < 4; ++c)
                 s.gamma[c] = -32768;
         }},
    };
    ASSERT_GE(sizeof rows / sizeof rows[0], 25u);
    // The largest image any request may describe: the bed (8.5 x 11.7 in
    // glass, with margins) at the highest resolution, 16-bit colour.
    const double kMaxBytes = 9.0 * 1200 * 12.5 * 1200 * 6;
    std::printf("%-30s %-10s %-10s %s\n", "request", "SS_", "SH_", "image made (w x h x bits)");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Built anew for each row, so no damage carries over: 0.6 x 0.5 inch, RGB, 300 dpi.
        SSScanStruct s;
        SS_GetDefaultScanStruct(nullptr, &s);
        s.request.imageType = SS_IMAGE_RGB;
        s.request.resolution = 300;
        s.request.left = 1.0f;
        s.request.top = 1.0f;
        s.request.right = 1.6f;
        s.request.bottom = 1.5f;
        // Must follow the defaults: "zero width", for one, copies the left edge set above.
        r.spoil(s);
        m_sim->ClearFrames();

        // SS_: computed (or refused) without the device.
        uint8_t info[SH_SCAN_INFO_SIZE] = {};
        // Starts negative, so the later check for a positive stride passes only if the call wrote
        // one.
        int32_t stride = -1;
        // The call gets a copy through a non-const pointer; s keeps the spoiled values for the
        // calls below.
        SSScanStruct ss = s;
        const int32_t ssOk = SS_CalcScanInfo(&ss, info, &stride);
        EXPECT_TRUE(m_sim->Frames().empty()) << "SS_CalcScanInfo reached the chip";
        std::string made = "-";
        if (ssOk) {
            // A DIB height may be negative, which marks top-down rows, hence the absolute value.
            // Doubles keep the size product from overflowing: 10800 x 15000 x 48 bits is about
            // 7.8e9.
            const double w = Word(info, 4), h = std::abs(Word(info, 8));
            // The bit count is a 16-bit little-endian field at offset 14.
            const int bits = info[14] | (info[15] << 8);
            EXPECT_GT(w, 0);
            EXPECT_GT(h, 0);
            EXPECT_LE(w * h * bits / 8, kMaxBytes) << "larger than the bed";
            EXPECT_GT(stride, 0);
            made = std::to_string(int(w)) + " x " + std::to_string(int(h)) + " x " +
                   std::to_string(bits);
        } else {
            // Refused: the scan start refuses it too, before any transfer.
            int32_t order = -1;
            stride = -1;
            SSScanStruct again = s;
            EXPECT_EQ(SS_ScanInit(&again, info, &stride, &order), 0);
            EXPECT_EQ(SS_GetErrCode(), 1);
            EXPECT_TRUE(m_sim->Frames().empty()) << "a refused description reached the chip";
            uint8_t buf[64];
            EXPECT_EQ(SS_Scan(buf, 1), 0);
        }
        SSScanStruct safe = s;
        // A refusal here is acceptable; only a struct reported as corrected must have finite edges
        // and a positive resolution.
        if (SS_GetSafeScanStruct(&safe) == 1) {
            EXPECT_TRUE(std::isfinite(safe.request.left) && std::isfinite(safe.request.right) &&
                        std::isfinite(safe.request.top) && std::isfinite(safe.request.bottom));
            EXPECT_GT(+safe.request.resolution, 0);
        }

        // SH_: the same request one layer down.
        SH_ScanRequest q = s.request;
        uint8_t header[SH_SCAN_INFO_SIZE] = {};
        int32_t bpl = -1, order = -1;
        m_sim->ClearFrames();
        int32_t shOk = SH_CalcScanInfo(&q, header, &bpl);
        EXPECT_TRUE(m_sim->Frames().empty()) << "SH_CalcScanInfo reached the chip";
        const double w = Word(header, 4), h = std::abs(Word(header, 8));
        // Success alone does not count as accepted, because the call may succeed with an empty
        // image. The zeroed header gives 0 x 0 if nothing was written.
        if (shOk && w > 0 && h > 0) {
            // Uses whole lines, padding included, where the SS_ check counts pixel bits only.
            EXPECT_LE(double(bpl) * h, kMaxBytes) << "larger than the bed";
        } else {
            // Nothing to scan (the computation may describe an empty
            // image): the scan start refuses it before any transfer.
            shOk = 0;
            EXPECT_EQ(SH_ScanInit(&q, header, &bpl, &order), 0);
            EXPECT_TRUE(m_sim->Frames().empty()) << "a refused request reached the chip";
            // Comes after the frame check, so frames from ending the scan are not blamed on the
            // refused start.
            SH_ScanEnd();
        }
        std::printf("%-30s %-10s %-10s %s\n", r.name, ssOk ? "made safe" : "refused",
                    shOk ? "made safe" : "refused", made.c_str());
    }
}

} // namespace
