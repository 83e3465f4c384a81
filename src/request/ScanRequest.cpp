/*
 * Checks a front end's scan request against the scanner and turns it into the record the pipeline
 * scans from. Resolve works on its own copy of the request: the settings are checked first, then
 * the two axes of the area, then the pixel size, and the first problem ends the run. An area may
 * be cut to the bed and enhancements dropped on the way, each noted as an adjustment. Describe
 * comes last, because its narrowing casts and window arithmetic rely on the checks having passed.
 */
#include "request/ScanRequest.h"

#include "platform/Number.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace request {

namespace {

// A length in the front end's unit, for a sentence: the number, and with
// its unit.
std::string Number(double inches, LengthUnit unit) {
    if (unit == LengthUnit::Mm)
        return platform::FormatFixed(MmOfInches(inches), 1);
    return platform::FormatFixed(ThreeHundredthsOfInches(inches), 0);
}
std::string Length(double inches, LengthUnit unit) {
    return Number(inches, unit) + (unit == LengthUnit::Mm ? " mm" : "/300 in");
}

std::string Range(const std::string& name, long lo, long hi, long value) {
    return name + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
           std::to_string(value);
}

bool InRange(long v, long lo, long hi) {
    return v >= lo && v <= hi;
}

// Tone values alone do not count: without toneAdjust they are not treated as an enhancement here.
bool HasEnhancements(const Request& r) {
    return r.toneAdjust || r.filter != 0 || r.invert || r.removeDarkEdge;
}

// The first problem with the settings that do not depend on the area;
// empty when there is none.
std::string CheckSettings(const Request& r, const Capabilities& caps, const Rules& rules) {
    const OptionNames& n = rules.names;
    // The mode is tested as a number, so a value cast from outside the enumeration is caught too.
    // This relies on the image types being numbered without gaps from SS_IMAGE_RGB to
    // SS_IMAGE_HALFTONE.
    if (!InRange(int(r.mode), SS_IMAGE_RGB, SS_IMAGE_HALFTONE))
        return n.mode + " must be colour, gray, line art or halftone";
    // A preview's own resolution setting is not checked because Describe ignores it and uses
    // previewDpi.
    if (!r.preview && r.resolution && !InRange(*r.resolution, caps.minDpi, caps.maxDpi))
        return n.resolution + " must be from " + std::to_string(caps.minDpi) + " to " +
               std::to_string(caps.maxDpi) + " dpi on this scanner, not " +
               std::to_string(*r.resolution);
    if (r.depth != 8 && r.depth != 16)
        return n.depth + " takes 8 or 16, not " + std::to_string(r.depth);
    if (r.depth == 16) {
        if (r.mode != Mode::Color && r.mode != Mode::Gray)
            return n.depth + " 16 is for colour and gray scans; line art and halftone have 1 bit";
        if (!caps.has16Bit)
            return "this scanner has no 14-bit path; " + n.depth + " 16 needs an LM9832 scanner";
    }
    if (!InRange(r.threshold, 0, 255))
        return Range(n.threshold, 0, 255, r.threshold);
    // The tone values are checked even while toneAdjust is off, since Describe copies them into
    // the record either way. The table holds pointers, so no name or array is copied.
    const std::pair<const std::string*, const std::array<int16_t, 4>*> tones[] = {
        {&n.brightness, &r.tone.brightness}, {&n.contrast, &r.tone.contrast},
        {&n.highlight, &r.tone.highlight},   {&n.gamma, &r.tone.gamma},
        {&n.shadow, &r.tone.shadow},
    };
    for (const auto& [name, values] : tones)
        for (int16_t v : *values)
            if (!InRange(v, -long(kToneLimit), long(kToneLimit)))
                return Range(*name, -long(kToneLimit), long(kToneLimit), v);
    if (!InRange(r.filter, 0, kFilterCount - 1))
        return Range(n.filter, 0, kFilterCount - 1, r.filter);
    if (!InRange(r.halftone, 0, kLastHalftone))
        return Range(n.halftone, 0, kLastHalftone, r.halftone);
    // Settings left open are skipped here; Describe leaves the scan default in place for them.
    if (r.source && !InRange(*r.source, 0, kPaperSources - 1))
        return Range(n.source, 0, kPaperSources - 1, *r.source);
    if (r.channel && !InRange(*r.channel, 0, 3))
        return Range(n.channel, 0, 3, *r.channel);
    return {};
}

// One axis of the area: start and length within a bed of `bed` inches.
// Returns the sentence of the first problem; may cut the length (and say
// so in `adjustments`) when the rules clip.
std::string CheckAxis(double start, std::optional<double>& length, double bed,
                      const std::string& startName, const std::string& lengthName, const char* edge,
                      const Capabilities& caps, const Rules& rules,
                      std::vector<std::string>& adjustments) {
    // Both dimensions are quoted whichever axis is being checked, so the sentence shows the whole
    // bed.
    const std::string size =
        Number(caps.BedWidth(), rules.unit) + " x " + Length(caps.BedHeight(), rules.unit);
    const std::string bedIs = " (the bed is " + size + ")";
    // This test has to come first: comparisons with NaN are false, so a NaN would slip through the
    // range checks below.
    if (!std::isfinite(start) || (length && !std::isfinite(*length)))
        return "the area's " + startName + " and " + lengthName + " must be numbers";
    if (start < 0)
        return startName + " must be at least 0";
    if (bed <= 0)
        return "the scanner reports a bed of no size; check its settings";
    if (start >= bed)
        return "the area starts past the bed's " + std::string(edge) + " edge" + bedIs + "; make " +
               startName + " less than " + Length(bed, rules.unit);
    if (length && *length <= 0)
        return "the area is empty; make " + lengthName + " larger than 0";
    // A missing length means the rest of the bed from start on.
    const double want = length ? *length : bed - start;
    // An overrun of up to kEdgeSlackInches is accepted without a note, which absorbs rounding from
    // unit conversion; Describe then trims the window to the bed's edge.
    if (start + want > bed + kEdgeSlackInches) {
        if (!rules.clipArea)
            return "the area reaches past the bed's " + std::string(edge) + " edge" + bedIs +
                   "; make " + startName + " plus " + lengthName + " at most " +
                   Length(bed, rules.unit);
        // On a bed of 8.5 inches, a start of 2 and a length of 7 leave 6.5. The result is above 0
        // because start was found to be less than bed. The caller's request is changed through the
        // reference, so later steps see the cut length.
        length = bed - start;
        adjustments.push_back("the area was cut at the bed's " + std::string(edge) + " edge");
    }
    return {};
}

// An area less than one pixel across or down at the scan's resolution
// holds no image: said as such, not left for the scan to fail on.
std::string CheckPixels(const Request& q, const Capabilities& caps, const Rules& rules) {
    // The same choice as in Describe: preview resolution, then the requested one, then the
    // default. The two must stay in step, or the area would be judged at another resolution than
    // it is scanned at.
    const int dpi = q.preview      ? caps.previewDpi
                    : q.resolution ? *q.resolution
                                   : caps.defaults.request.resolution;
    // Without a resolution there is no pixel size to compare with, and the division below would be
    // by zero.
    if (dpi <= 0)
        return {};
    const double pixel = 1.0 / dpi;
    const std::pair<const std::optional<double>*, const std::string*> axes[] = {
        {&q.width, &rules.names.width}, {&q.height, &rules.names.height}};
    // Only lengths that are set are compared, including one CheckAxis has just cut. At 300 dpi a
    // pixel is about 0.0033 inches, so a width of 0.002 is refused.
    for (const auto& [length, name] : axes)
        if (*length && **length < pixel)
            return "the area is smaller than one pixel at " + std::to_string(dpi) + " dpi; make " +
                   *name + " at least " + Length(pixel, rules.unit);
    return {};
}

// The pipeline's description of a checked request: the scan defaults with
// the request's settings over them.
SSScanStruct Describe(const Request& q, const Capabilities& caps) {
    // Starting from the defaults means that whatever is not assigned below keeps the driver's
    // value.
    SSScanStruct d = caps.defaults;
    SH_ScanRequest& r = d.request;
    const SH_ScanRequest& bed = caps.defaults.request;
    r.imageType = static_cast<int16_t>(q.mode);
    if (q.preview)
        r.resolution = static_cast<int16_t>(caps.previewDpi);
    else if (q.resolution)
        r.resolution = static_cast<int16_t>(*q.resolution);
    if (q.source)
        r.paperSource = static_cast<int16_t>(*q.source);
    if (q.channel)
        r.imageChannel = static_cast<int16_t>(*q.channel);
    // The cast loses nothing because CheckSettings has limited the threshold to 0 to 255.
    r.threshold = static_cast<uint8_t>(q.threshold);
    r.reserved33 = static_cast<uint16_t>(q.calibrationMode);
    const double w = q.width ? *q.width : caps.BedWidth() - q.left;
    const double h = q.height ? *q.height : caps.BedHeight() - q.top;
    // The request measures from the bed's corner, the record from the scanner's origin. With the
    // bed starting at 0.5, left 1 and width 2 give a window from 1.5 to 3.5. The min on the far
    // edges takes off any slack CheckAxis let through.
    r.left = static_cast<float>(bed.left + q.left);
    r.top = static_cast<float>(bed.top + q.top);
    r.right = static_cast<float>(std::min(bed.left + q.left + w, double(bed.right)));
    r.bottom = static_cast<float>(std::min(bed.top + q.top + h, double(bed.bottom)));

    if (q.pixelCalibration)
        d.pixelCalibration = *q.pixelCalibration ? 1 : 0;
    // The record's field switches the correction off, so the sense is reversed: unset or true
    // gives 0, false gives 1.
    d.rgbCorrectOff = q.rgbCorrection.value_or(true) ? 0 : 1;
    d.invert = q.invert ? 1 : 0;
    d.toneAdjust = q.toneAdjust ? 1 : 0;
    // The packed record's arrays are filled by copy (they are not aligned).
    std::memcpy(d.brightness, q.tone.brightness.data(), sizeof d.brightness);
    // Each copy is sized by the record's array, which must therefore be no larger than the four
    // 16-bit values on the request's side.
    std::memcpy(d.contrast, q.tone.contrast.data(), sizeof d.contrast);
    std::memcpy(d.highlight, q.tone.highlight.data(), sizeof d.highlight);
    std::memcpy(d.gamma, q.tone.gamma.data(), sizeof d.gamma);
    std::memcpy(d.shadow, q.tone.shadow.data(), sizeof d.shadow);
    d.filter = static_cast<int16_t>(q.filter);
    d.halftonePattern = static_cast<int16_t>(q.halftone);
    d.removeDarkEdge = q.removeDarkEdge ? 1 : 0;
    d.outputOrder = 0; // top line first, red first: what the writers take
    return d;
}

} // namespace

// On Invalid, error holds the sentence and scan is not filled in. The adjustments may still be
// non-empty then, for instance when the width was cut before the height was found wrong.
Outcome Resolve(const Request& request, const Capabilities& caps, const Rules& rules) {
    Outcome out;
    out.request = request;
    Request& q = out.request;
    out.error = CheckSettings(q, caps, rules);
    if (out.error.empty())
        out.error = CheckAxis(q.left, q.width, caps.BedWidth(), rules.names.left, rules.names.width,
                              "right", caps, rules, out.adjustments);
    if (out.error.empty())
        out.error = CheckAxis(q.top, q.height, caps.BedHeight(), rules.names.top,
                              rules.names.height, "bottom", caps, rules, out.adjustments);
    if (out.error.empty())
        out.error = CheckPixels(q, caps, rules);
    if (!out.error.empty()) {
        out.kind = Outcome::Kind::Invalid;
        return out;
    }
    // The 14-bit samples come from the hardware as they are: the
    // pipeline's enhancements work on 8-bit samples and do not apply.
    if (q.depth == 16 && HasEnhancements(q)) {
        // The reset happens on the returned copy and before Describe, so the request the caller
        // gets back and the scan record agree.
        q.toneAdjust = false;
        q.tone = {};
        q.filter = 0;
        q.invert = false;
        q.removeDarkEdge = false;
        out.adjustments.push_back(
            "the enhancements (tone, filter, invert, dark edges) do not apply to 16-bit scans");
    }
    out.scan = Describe(q, caps);
    out.kind = out.adjustments.empty() ? Outcome::Kind::Valid : Outcome::Kind::Adjusted;
    return out;
}

} // namespace request
