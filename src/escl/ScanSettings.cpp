/*
 * Turns a client's eSCL settings document into a job the scanner can run, in two steps.
 * ParseScanSettings reads the XML and checks its form alone, leaving unset what the client did not
 * say. PlanJob then holds those settings against the scanner's capabilities, fills the gaps with
 * defaults and writes the request and the output format. Both clear their result first and, on
 * failure, return false with a sentence for the client; the result may then be half filled and
 * must not be used. EsclRules gives the request layer the eSCL names and unit for the same values.
 */
#include "escl/ScanSettings.h"

#include "escl/Namespaces.h"
#include "request/Units.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace escl {

namespace {

// Far beyond any platen in 1/300 inch or any resolution, small enough that
// no sum of two overflows.
constexpr long kMaxNumber = 1000000;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The view only narrows over the caller's text; the returned string is a copy, so it outlives the
// XML document.
std::string Trimmed(const char* text) {
    std::string_view v(text);
    while (!v.empty() && IsSpace(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && IsSpace(v.back()))
        v.remove_suffix(1);
    return std::string(v);
}

// A whole number 0..kMaxNumber, as written (no sign, no fraction, no
// exponent): anything else is refused rather than rounded.
bool WholeNumber(const std::string& text, long& out) {
    // The length limit still lets leading zeros through, as in "000300"; the value itself is
    // bounded below.
    if (text.empty() || text.size() > 12)
        return false;
    long v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so "300.5" is caught by the end
    // pointer. It does accept a minus, and "-0" would pass as 0 without the test of the first
    // character.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text[0] == '-' ||
        v > kMaxNumber)
        return false;
    out = v;
    return true;
}

// The local part of a name ("scan:Intent" -> "Intent").
const char* LocalName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// The namespace URI a prefix names at this element, looked up through its
// ancestors (iteratively: the depth is the sender's).
std::string NamespaceOf(const pugi::xml_node& element) {
    const char* name = element.name();
    const char* colon = std::strchr(name, ':');
    const std::string attr =
        colon ? "xmlns:" + std::string(name, size_t(colon - name)) : std::string("xmlns");
    // The nearest declaration wins, as XML scoping demands. An undeclared prefix yields "", which
    // equals neither eSCL namespace, so Is rejects the element.
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent())
        if (pugi::xml_attribute a = n.attribute(attr.c_str()))
            return a.value();
    return "";
}

// An element of the eSCL vocabulary: either of its two namespaces (clients
// differ in which one they put some elements in), by local name.
bool Is(const pugi::xml_node& e, const char* local) {
    // The name is compared first because it is cheap; the walk through the ancestors happens only
    // for elements whose name fits.
    if (e.type() != pugi::node_element || std::strcmp(LocalName(e.name()), local) != 0)
        return false;
    const std::string ns = NamespaceOf(e);
    return ns == kScanNamespace || ns == kPwgNamespace;
}

// Looks at direct children only and takes the first match, so a repeated element is ignored.
// Without a match the returned node is null and tests false.
pugi::xml_node Child(const pugi::xml_node& parent, const char* local) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (Is(c, local))
            return c;
    return {};
}

// An absent element and an empty one both give "", which PlanJob treats as left open by the
// client.
std::string Text(const pugi::xml_node& parent, const char* local) {
    const pugi::xml_node c = Child(parent, local);
    return c ? Trimmed(c.child_value()) : std::string();
}

// An absent element is a success that leaves `out` unset, so the caller can choose a default. One
// that is present but empty is an error, since WholeNumber refuses empty text.
bool Number(const pugi::xml_node& parent, const char* local, std::optional<long>& out,
            std::string& error) {
    const pugi::xml_node c = Child(parent, local);
    if (!c)
        return true;
    long v = 0;
    const std::string text = Trimmed(c.child_value());
    if (!WholeNumber(text, v)) {
        // The echoed text is cut to 40 bytes, so a long value cannot swell the reply.
        error = std::string(local) + " must be a whole number from 0 to " +
                std::to_string(kMaxNumber) + ", not \"" + text.substr(0, 40) + "\"";
        return false;
    }
    out = v;
    return true;
}

bool Has(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

} // namespace

bool ParseScanSettings(std::string_view xml, ScanSettings& out, std::string& error) {
    out = {};
    // Checked before parsing, so an oversized document costs no parser memory.
    if (xml.size() > kMaxSettingsBytes) {
        error =
            "the settings document is larger than " + std::to_string(kMaxSettingsBytes) + " bytes";
        return false;
    }
    pugi::xml_document doc;
    // Without parse_doctype a document type declaration (and any entity it
    // declares) is skipped, never expanded; parse_escapes reads only the
    // predefined entities and character references.
    const unsigned options = pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute;
    const pugi::xml_parse_result r =
        doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
    if (!r) {
        error = std::string("the settings document is not well-formed XML (") + r.description() +
                " at byte " + std::to_string(r.offset) + ")";
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    // Is accepts either namespace, but the root must be in the scan one, hence the second test.
    if (!root || !Is(root, "ScanSettings") || NamespaceOf(root) != kScanNamespace) {
        error = "the document is not a scan:ScanSettings document";
        return false;
    }
    out.intent = Text(root, "Intent");
    out.colorMode = Text(root, "ColorMode");
    out.inputSource = Text(root, "InputSource");
    // DocumentFormatExt takes precedence; the older element counts only when it is missing or
    // empty.
    out.format = Text(root, "DocumentFormatExt");
    if (out.format.empty())
        out.format = Text(root, "DocumentFormat");
    if (!Number(root, "XResolution", out.xResolution, error) ||
        !Number(root, "YResolution", out.yResolution, error))
        return false;
    if (const pugi::xml_node regions = Child(root, "ScanRegions")) {
        // Only the first region is read; one job makes one document.
        if (const pugi::xml_node region = Child(regions, "ScanRegion")) {
            const std::string units = Text(region, "ContentRegionUnits");
            // Missing units are accepted as 1/300 inch. strcmp is non-zero for a different name,
            // and the prefix of the value is dropped without being resolved.
            if (!units.empty() &&
                std::strcmp(LocalName(units.c_str()), "ThreeHundredthsOfInches")) {
                error = "ContentRegionUnits must be escl:ThreeHundredthsOfInches";
                return false;
            }
            Region g;
            // A missing offset becomes 0, the platen's corner, while a missing width or height
            // stays unset so that PlanJob can leave the request's own default in place.
            std::optional<long> x, y;
            if (!Number(region, "XOffset", x, error) || !Number(region, "YOffset", y, error) ||
                !Number(region, "Width", g.width, error) ||
                !Number(region, "Height", g.height, error))
                return false;
            g.xOffset = x.value_or(0);
            g.yOffset = y.value_or(0);
            out.region = g;
        }
    }
    return true;
}

// PlanJob checks a client's mode against this same list, so a mode added here is accepted there
// and must also be covered by its mapping to mode and depth.
std::vector<std::string> ColorModes(const request::Capabilities& caps) {
    std::vector<std::string> modes = {"RGB24", "Grayscale8", "BlackAndWhite1"};
    if (caps.has16Bit) {
        modes.push_back("RGB48");
        modes.push_back("Grayscale16");
    }
    return modes;
}

std::vector<int> Resolutions(const request::Capabilities& caps) {
    return caps.Resolutions();
}

// Rounded: the bed's window is kept in single precision (297.2 mm comes
// back as 3509.99), and the request layer takes an edge within its slack.
long PlatenWidth(const request::Capabilities& caps) {
    return std::lround(request::ThreeHundredthsOfInches(caps.BedWidth()));
}

long PlatenHeight(const request::Capabilities& caps) {
    return std::lround(request::ThreeHundredthsOfInches(caps.BedHeight()));
}

bool PlanJob(const ScanSettings& s, const request::Capabilities& caps, JobPlan& out,
             std::string& error) {
    out = {};
    if (!s.inputSource.empty() && s.inputSource != "Platen") {
        error = "this scanner has only the platen, not \"" + s.inputSource.substr(0, 40) + "\"";
        return false;
    }
    // Intents choose what a client leaves open: a preview is a fast scan
    // at a low resolution, everything else 300 dpi (colour unless the
    // client names a mode).
    const std::vector<int> offered = Resolutions(caps);
    // The default is used only when the client names no resolution at all.
    int defaultDpi = 300;
    if (s.intent == "Preview") {
        defaultDpi = offered.empty() ? caps.previewDpi : offered.front();
        // Takes the first offered value of at least 75: from 50, 75, 150 it picks 75. If none
        // reaches 75, the first offered value stays.
        for (int r : offered)
            if (r >= 75) {
                defaultDpi = r;
                break;
            }
    }
    // Only the default is moved to an offered value. A resolution the client asked for is never
    // replaced, but refused further down.
    if (!offered.empty() && std::find(offered.begin(), offered.end(), defaultDpi) == offered.end())
        defaultDpi = offered.front();
    // One given axis stands for both: with only YResolution 200, x takes 200 and y follows. Two
    // different values fail the next test.
    const long x = s.xResolution.value_or(s.yResolution.value_or(defaultDpi));
    const long y = s.yResolution.value_or(x);
    if (x != y) {
        error = "the scanner scans the same resolution across and down (XResolution " +
                std::to_string(x) + ", YResolution " + std::to_string(y) + ")";
        return false;
    }
    // The cast to int loses nothing, because parsed numbers end at kMaxNumber.
    if (std::find(offered.begin(), offered.end(), int(x)) == offered.end()) {
        error = "the scanner offers no resolution of " + std::to_string(x) + " dpi";
        return false;
    }
    request::Request& q = out.request;
    q.resolution = int(x);
    const std::string mode = s.colorMode.empty() ? "RGB24" : s.colorMode;
    if (!Has(ColorModes(caps), mode)) {
        error = "the scanner offers no colour mode \"" + mode.substr(0, 40) + "\"";
        return false;
    }
    // rfind with position 0 tests for the prefix "RGB". Gray can be the remaining case because the
    // mode was already found in ColorModes.
    q.mode = mode.rfind("RGB", 0) == 0  ? request::Mode::Color
             : mode == "BlackAndWhite1" ? request::Mode::LineArt
                                        : request::Mode::Gray;
    // Line art carries depth 8 as well; its single bit follows from the mode, and only 16 selects
    // the deep path in Job.
    q.depth = mode == "RGB48" || mode == "Grayscale16" ? 16 : 8;

    std::string mime = s.format.empty() ? "image/jpeg" : s.format;
    // Media types compare without regard to case, so "Image/PNG" is accepted. The cast matters:
    // tolower is undefined for a negative char.
    for (char& c : mime)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (mime == "image/jpeg") {
        out.format = imageio::ImageFormat::Jpeg;
    } else if (mime == "image/png") {
        out.format = imageio::ImageFormat::Png;
    } else if (mime == "application/pdf") {
        out.format = imageio::ImageFormat::Pdf;
    } else {
        error = "the scanner sends image/jpeg, image/png or application/pdf, not \"" +
                mime.substr(0, 40) + "\"";
        return false;
    }
    out.mime = mime;
    // JPEG is also the default format, so RGB48 without a named format is refused here too.
    if (q.depth == 16 && out.format == imageio::ImageFormat::Jpeg) {
        error = "JPEG holds 8 bits per sample; ask for " + mode + " as image/png";
        return false;
    }
    // JPEG has no 1-bit samples, so Job::Scan widens each line art row to gray bytes of 0 and 255
    // before encoding.
    out.bilevelAsGray =
        q.mode == request::Mode::LineArt && out.format == imageio::ImageFormat::Jpeg;

    if (s.region) {
        const Region& g = *s.region;
        // A zero size is refused, whereas an unset one is allowed and passes on.
        if ((g.width && *g.width == 0) || (g.height && *g.height == 0)) {
            error = "the scan region has no area";
            return false;
        }
        // From 1/300 inch to inches: an XOffset of 600 is 2 inches.
        q.left = request::InchesOfThreeHundredths(double(g.xOffset));
        q.top = request::InchesOfThreeHundredths(double(g.yOffset));
        if (g.width)
            q.width = request::InchesOfThreeHundredths(double(*g.width));
        if (g.height)
            q.height = request::InchesOfThreeHundredths(double(*g.height));
    }
    return true;
}

const request::Rules& EsclRules() {
    // Built once, on the first call, which C++ makes thread-safe; job threads share the one
    // constant object by reference.
    static const request::Rules rules = [] {
        request::Rules r;
        request::OptionNames& n = r.names;
        n.mode = "ColorMode";
        n.resolution = "XResolution";
        // Mode and depth share a name because eSCL states both in ColorMode, as in Grayscale16.
        n.depth = "ColorMode";
        n.left = "XOffset";
        n.top = "YOffset";
        n.width = "Width";
        n.height = "Height";
        r.unit = request::LengthUnit::ThreeHundredths;
        return r;
    }();
    return rules;
}

} // namespace escl
