// Requests as front ends make them, checked against a scanner's
// capabilities: which are scanned as asked, which adjusted (and how), and
// which refused with the sentence naming the option.
#include "request/ScanRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace {

using request::Mode;
using request::Outcome;
using Kind = request::Outcome::Kind;

// A model whose settings allow 50..2400 dpi (past the 1200 of the smaller
// models) on an 8.5 x 11.7 inch bed that starts 0.1 inch into the window.
request::Capabilities Caps(const char* chip = "LM9832") {
    SH_ScannerCaps record{};
    // The record starts zeroed, so the four letters copied without a terminator still read as a
    // finished name. A longer chip argument has to fit szChipName, as the copy goes by the
    // argument's length.
    std::memcpy(record.szModelName, "M50C", 4);
    std::memcpy(record.szChipName, chip, std::strlen(chip));
    record.wScanDPIMin = 50;
    record.wScanDPIMax = 2400;
    record.wXRes[0] = 600;
    record.wPreviewRes[0] = 40; // below the range: the preview takes 50
    SSScanStruct defaults{};
    defaults.request.resolution = 300;
    // The bed's size is the difference of these edges: 8.6 - 0.1 = 8.5 inch across, 11.9 - 0.2 =
    // 11.7 inch down. Left and top start at different offsets, so mixing up the axes would show in
    // the expected areas.
    defaults.request.left = 0.1f;
    defaults.request.top = 0.2f;
    defaults.request.right = 8.6f;
    defaults.request.bottom = 11.9f;
    defaults.request.paperSource = 0;
    // Both are 1 so the description test can tell a default that is kept (pixelCalibration stays
    // 1) from one that a plain request replaces (rgbCorrectOff becomes 0).
    defaults.pixelCalibration = 1;
    defaults.rgbCorrectOff = 1;
    return request::Capabilities::Of(record, defaults);
}

// Options given no name here appear in errors under a plain word, as in "threshold must be from 0
// to 255". clipArea is left alone, and an area reaching past the bed is then refused, with lengths
// in mm.
request::Rules Tool() {
    request::Rules r;
    r.names.resolution = "--resolution";
    r.names.left = "-l";
    r.names.width = "-x";
    r.names.top = "-t";
    r.names.height = "-y";
    r.names.depth = "--depth";
    r.names.brightness = "--brightness";
    return r;
}

// Same names as Tool, but an overhanging area is cut and reported as an adjustment. An area that
// starts past the bed is still refused, since nothing of it would remain.
request::Rules Clipping() {
    request::Rules r = Tool();
    r.clipArea = true;
    return r;
}

// The unit changes how errors state lengths, not how requests give them: top = 20 is still inches
// and fails against 3510/300 = 11.7. Only left and width are renamed, so errors about the top
// still say -t.
request::Rules Escl() {
    request::Rules r = Clipping();
    r.unit = request::LengthUnit::ThreeHundredths;
    r.names.left = "XOffset";
    r.names.width = "Width";
    return r;
}

// Every ordered comparison with NaN is false, so a check that only looks for values out of range
// would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ScanRequest, ValidAdjustedAndInvalidRequests) {
    struct Case {
        const char* name;
        // Changes a default request, so a case spells out only what matters to it.
        std::function<void(request::Request&)> set;
        request::Rules rules;
        Kind kind;
        const char* text; // in the error, or in the first adjustment
        const char* chip = "LM9832";
    };
    const Case cases[] = {
        {"whole bed at the default", [](request::Request&) {}, Tool(), Kind::Valid, ""},
        {"the model's maximum, past 1200", [](request::Request& q) { q.resolution = 2400; }, Tool(),
         Kind::Valid, ""},
        {"the minimum", [](request::Request& q) { q.resolution = 50; }, Tool(), Kind::Valid, ""},
        {"an area ending within the slack",
         [](request::Request& q) {
             q.left = 1;
             // 1 + 7.505 = 8.505 is 0.005 inch past the 8.5 inch bed. It counts as Valid with no
             // adjustment, yet the bounds check below still wants the right edge at 8.6 or less.
             q.width = 7.505;
         },
         Tool(), Kind::Valid, ""},
        {"16-bit gray",
         [](request::Request& q) {
             q.mode = Mode::Gray;
             q.depth = 16;
         },
         Tool(), Kind::Valid, ""},
        {"area past the right edge, clipped",
         [](request::Request& q) {
             q.left = 8;
             // 8 + 2 = 10 inches on an 8.5 inch bed leaves half an inch to scan. The same area
             // under Tool is refused further down.
             q.width = 2;
         },
         Clipping(), Kind::Adjusted, "cut at the bed's right edge"},
        {"area past the bottom edge, clipped", [](request::Request& q) { q.height = 12; },
         Clipping(), Kind::Adjusted, "cut at the bed's bottom edge"},
        {"16-bit drops the enhancements",
         [](request::Request& q) {
             q.depth = 16;
             q.filter = 2;
             q.invert = true;
         },
         Tool(), Kind::Adjusted, "do not apply to 16-bit scans"},
        {"resolution above the maximum", [](request::Request& q) { q.resolution = 2401; }, Tool(),
         Kind::Invalid, "--resolution must be from 50 to 2400 dpi on this scanner, not 2401"},
        {"resolution 0", [](request::Request& q) { q.resolution = 0; }, Tool(), Kind::Invalid,
         "--resolution must be from 50"},
        {"area past the right edge, refused",
         [](request::Request& q) {
             q.left = 8;
             q.width = 2;
         },
         Tool(), Kind::Invalid,
         "the area reaches past the bed's right edge (the bed is 215.9 x 297.2 mm); make -l plus "
         "-x at most 215.9 mm"},
        {"area past the bottom edge in 1/300 inch", [](request::Request& q) { q.top = 20; }, Escl(),
         Kind::Invalid, "(the bed is 2550 x 3510/300 in); make -t less than 3510/300 in"},
        {"area starting past the bed", [](request::Request& q) { q.left = 9; }, Clipping(),
         Kind::Invalid, "the area starts past the bed's right edge"},
        {"an empty area", [](request::Request& q) { q.width = 0; }, Escl(), Kind::Invalid,
         "the area is empty; make Width larger than 0"},
        {"a negative offset", [](request::Request& q) { q.left = -0.5; }, Escl(), Kind::Invalid,
         "XOffset must be at least 0"},
        {"a NaN length", [](request::Request& q) { q.height = kNaN; }, Clipping(), Kind::Invalid,
         "must be numbers"},
        {"16-bit line art",
         [](request::Request& q) {
             q.mode = Mode::LineArt;
             // The default chip can do 16 bits, so only the mode can be the reason for refusal.
             q.depth = 16;
         },
         Tool(), Kind::Invalid, "--depth 16 is for colour and gray scans"},
        {"16-bit without the 14-bit path", [](request::Request& q) { q.depth = 16; }, Tool(),
         Kind::Invalid, "this scanner has no 14-bit path; --depth 16 needs an LM9832", "LM9831"},
        {"depth 12", [](request::Request& q) { q.depth = 12; }, Tool(), Kind::Invalid,
         "--depth takes 8 or 16, not 12"},
        {"an unknown mode", [](request::Request& q) { q.mode = static_cast<Mode>(7); }, Tool(),
         Kind::Invalid, "mode must be colour, gray, line art or halftone"},
        {"brightness out of range", [](request::Request& q) { q.tone.brightness[2] = 101; }, Tool(),
         Kind::Invalid, "--brightness must be from -100 to 100, not 101"},
        {"threshold out of range", [](request::Request& q) { q.threshold = 256; }, Tool(),
         Kind::Invalid, "threshold must be from 0 to 255, not 256"},
        {"an unknown filter", [](request::Request& q) { q.filter = 6; }, Tool(), Kind::Invalid,
         "filter must be from 0 to 5, not 6"},
        {"an unknown halftone pattern", [](request::Request& q) { q.halftone = -1; }, Tool(),
         Kind::Invalid, "halftone must be from 0 to 12, not -1"},
        {"an unknown paper source", [](request::Request& q) { q.source = 5; }, Tool(),
         Kind::Invalid, "source must be from 0 to 4, not 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request::Request q;
        c.set(q);
        const Outcome out = request::Resolve(q, Caps(c.chip), c.rules);
        // Compared as int so a failure prints readable numbers. A failed ASSERT leaves the whole
        // test, so later cases do not run.
        ASSERT_EQ(int(out.kind), int(c.kind)) << out.error;
        if (c.kind == Kind::Invalid) {
            EXPECT_NE(out.error.find(c.text), std::string::npos) << out.error;
            EXPECT_FALSE(out.Ok());
        } else if (c.kind == Kind::Adjusted) {
            // Must come before front(), which is undefined on an empty list.
            ASSERT_FALSE(out.adjustments.empty());
            EXPECT_NE(out.adjustments.front().find(c.text), std::string::npos)
                << out.adjustments.front();
        } else {
            EXPECT_TRUE(out.adjustments.empty());
        }
        if (!out.Ok())
            continue;
        // Every scan the layer lets through lies on the bed. (Fields of the
        // packed records are read by value, with a unary +: gtest binds its
        // arguments to references, which a packed field cannot take.)
        const SH_ScanRequest& r = out.scan.request;
        // The limits are the same float literals as in Caps, so an area lying exactly on an edge
        // passes without a tolerance.
        EXPECT_GE(+r.left, 0.1f);
        EXPECT_GE(+r.top, 0.2f);
        EXPECT_LE(+r.right, 8.6f);
        EXPECT_LE(+r.bottom, 11.9f);
        EXPECT_LT(+r.left, +r.right);
        EXPECT_LT(+r.top, +r.bottom);
    }
}

// What the description carries: the area moved by the bed's window, the
// resolution asked for (the preview's own), the settings over the
// defaults, and what a request leaves open kept from the defaults.
TEST(ScanRequest, TheDescriptionCarriesTheRequest) {
    request::Request q;
    q.mode = Mode::Gray;
    q.resolution = 600;
    q.left = 1.0;
    q.top = 2.0;
    // The height stays unset, which is why the bottom is expected at the bed's edge, while the
    // right is 0.1 + 1 + 3 = 4.1.
    q.width = 3.0;
    q.threshold = 77;
    q.toneAdjust = true;
    q.tone.contrast = {10, 20, 30, 40};
    q.filter = 3;
    q.halftone = 12;
    q.invert = true;
    q.channel = 2;
    q.calibrationMode = 2;
    const Outcome out = request::Resolve(q, Caps(), Tool());
    ASSERT_EQ(int(out.kind), int(Kind::Valid)) << out.error;
    const SSScanStruct& s = out.scan;
    EXPECT_EQ(+s.request.imageType, SS_IMAGE_GRAY);
    EXPECT_EQ(+s.request.resolution, 600);
    EXPECT_FLOAT_EQ(+s.request.left, 1.1f);
    EXPECT_FLOAT_EQ(+s.request.top, 2.2f);
    EXPECT_FLOAT_EQ(+s.request.right, 4.1f);
    EXPECT_FLOAT_EQ(+s.request.bottom, 11.9f); // to the bed's edge
    EXPECT_EQ(+s.request.threshold, 77);
    EXPECT_EQ(+s.request.imageChannel, 2);
    EXPECT_EQ(+s.request.reserved33, 2);
    EXPECT_EQ(+s.toneAdjust, 1);
    int16_t contrast[4];
    // Copied out as bytes because the array sits in a packed record and may not be aligned for
    // int16_t.
    std::memcpy(contrast, s.contrast, sizeof contrast);
    EXPECT_EQ(contrast[3], 40);
    EXPECT_EQ(+s.filter, 3);
    EXPECT_EQ(+s.halftonePattern, 12);
    EXPECT_EQ(+s.invert, 1);
    EXPECT_EQ(+s.pixelCalibration, 1); // the defaults'
    EXPECT_EQ(+s.rgbCorrectOff, 0);    // the model's correction, where it has one on
    EXPECT_EQ(+s.outputOrder, 0);

    q.preview = true;
    // Far above 2400, so an ordinary scan would be refused; the result is 50, the record's 40
    // raised to the minimum.
    q.resolution = 99999; // a preview takes the scanner's preview resolution
    q.rgbCorrection = true;
    q.pixelCalibration = false;
    const Outcome preview = request::Resolve(q, Caps(), Tool());
    ASSERT_TRUE(preview.Ok()) << preview.error;
    EXPECT_EQ(+preview.scan.request.resolution, 50);
    EXPECT_EQ(+preview.scan.rgbCorrectOff, 0);
    EXPECT_EQ(+preview.scan.pixelCalibration, 0);
    q.rgbCorrection = false;
    // The field is the inverse of the request: false gives 1, while true, or leaving it open as
    // above, gives 0.
    EXPECT_EQ(+request::Resolve(q, Caps(), Tool()).scan.rgbCorrectOff, 1);
}

TEST(ScanRequest, CapabilitiesOfARecord) {
    const request::Capabilities c = Caps();
    EXPECT_EQ(c.model, "M50C");
    EXPECT_EQ(c.chip, "LM9832");
    EXPECT_TRUE(c.has16Bit);
    EXPECT_FALSE(Caps("LM9831").has16Bit);
    // Both floats are widened before subtracting, as 8.6f - 0.1f in double is slightly more than
    // 8.5 and a literal 8.5 would not match.
    EXPECT_DOUBLE_EQ(c.BedWidth(), double(8.6f) - double(0.1f));
    EXPECT_EQ(c.DefaultDpi(), 300);
    EXPECT_EQ(c.Resolutions(),
              (std::vector<int>{50, 75, 100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400}));
    // A record from edited settings: no range, a name filling its field.
    SH_ScannerCaps odd{};
    // Fills the field to its last byte with no terminator, so the name's length must come from the
    // field's size.
    std::memset(odd.szModelName, 'M', sizeof odd.szModelName);
    // The minimum lies above the maximum; the range collapses to the minimum, and 500 is the
    // single resolution offered.
    odd.wScanDPIMin = 500;
    odd.wScanDPIMax = 100;
    odd.wXRes[0] = 333;
    // All-zero defaults put the bed's edges at the same place, which gives the bed of no size
    // reported below.
    const request::Capabilities o = request::Capabilities::Of(odd, SSScanStruct{});
    EXPECT_EQ(o.model.size(), sizeof odd.szModelName);
    EXPECT_EQ(o.minDpi, 500);
    EXPECT_EQ(o.maxDpi, 500);
    EXPECT_EQ(o.Resolutions(), std::vector<int>{500});
    request::Request q;
    EXPECT_NE(request::Resolve(q, o).error.find("a bed of no size"), std::string::npos);
}

} // namespace
