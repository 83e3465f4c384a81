/*
 * Builds the server's XML answers by appending strings, without an XML library. Header opens the
 * root element, the Element helpers add one escaped leaf each, and the three public functions
 * write the nesting tags by hand and close the root themselves. Nothing checks the result, so each
 * opened tag needs its closing one in the same function.
 */
#include "escl/Documents.h"

#include "escl/Namespaces.h"
#include "escl/ScanSettings.h"

namespace escl {

namespace {

// Sent in both the capabilities and the status; the vers key in Announcer::EsclTxt holds the same
// number as a literal of its own.
constexpr const char* kVersion = "2.63";

// Leaves the root element open: the caller must end with the closing tag of the same name. Both
// prefixes used below, scan and pwg, are declared here.
std::string Header(const char* root) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:") + root +
           " xmlns:scan=\"" + kScanNamespace + "\" xmlns:pwg=\"" + kPwgNamespace + "\">\n";
}

// Only the text is escaped. The name goes in as it is and must be a valid tag name, prefix
// included.
std::string Element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + XmlText(text) + "</" + name + ">\n";
}

std::string Element(const char* name, long value) {
    return Element(name, std::to_string(value));
}

// Shared by the status and the image information, so a client sees the same URI for a job in both.
// It is a path without host.
std::string JobUri(const std::string& uuid) {
    return "/eSCL/ScanJobs/" + uuid;
}

} // namespace

// Each of the five markup characters grows into an entity, so "A&B" turns from 3 characters into
// 7. The result fits element text as well as quoted attributes.
std::string XmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters are not XML characters.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
                out += c;
        }
    }
    return out;
}

// Describes a platen with a single setting profile, so each colour mode is offered with each
// format and resolution. Sizes, modes and resolutions come from caps; formats, colour space and
// intents are fixed here.
std::string CapabilitiesXml(const request::Capabilities& caps, const Identity& id) {
    std::string x = Header("ScannerCapabilities");
    x += Element("pwg:Version", kVersion);
    x += Element("pwg:MakeAndModel", id.makeAndModel);
    x += Element("pwg:SerialNumber", id.serialNumber);
    x += Element("scan:UUID", id.uuid);
    x += Element("scan:AdminURI", id.baseUrl + "/");
    x += "<scan:Platen>\n<scan:PlatenInputCaps>\n";
    // The smallest region: a few pixels at the lowest resolution.
    x += Element("scan:MinWidth", 16);
    x += Element("scan:MaxWidth", PlatenWidth(caps));
    x += Element("scan:MinHeight", 16);
    x += Element("scan:MaxHeight", PlatenHeight(caps));
    x += Element("scan:MaxScanRegions", 1);
    x += "<scan:SettingProfiles>\n<scan:SettingProfile>\n<scan:ColorModes>\n";
    for (const std::string& m : ColorModes(caps))
        x += Element("scan:ColorMode", m);
    x += "</scan:ColorModes>\n<scan:DocumentFormats>\n";
    // The same three formats are listed under both element names; the two loops have to stay
    // alike.
    for (const char* f : {"image/jpeg", "image/png", "application/pdf"})
        x += Element("pwg:DocumentFormat", f);
    for (const char* f : {"image/jpeg", "image/png", "application/pdf"})
        x += Element("scan:DocumentFormatExt", f);
    x += "</scan:DocumentFormats>\n<scan:SupportedResolutions>\n<scan:DiscreteResolutions>\n";
    // Resolutions are offered for both axes together: an entry of 300 gives 300 by 300, never a
    // mix of two values.
    for (int r : Resolutions(caps)) {
        x += "<scan:DiscreteResolution>\n";
        x += Element("scan:XResolution", r);
        x += Element("scan:YResolution", r);
        x += "</scan:DiscreteResolution>\n";
    }
    x += "</scan:DiscreteResolutions>\n</scan:SupportedResolutions>\n";
    x += "<scan:ColorSpaces>\n" + Element("scan:ColorSpace", "RGB") + "</scan:ColorSpaces>\n";
    x += "</scan:SettingProfile>\n</scan:SettingProfiles>\n<scan:SupportedIntents>\n";
    for (const char* i : {"Document", "TextAndGraphic", "Photo", "Preview"})
        x += Element("scan:SupportedIntent", i);
    x += "</scan:SupportedIntents>\n";
    x += Element("scan:MaxOpticalXResolution", caps.opticalDpi);
    x += Element("scan:MaxOpticalYResolution", caps.opticalDpi);
    x += Element("scan:MaxPhysicalWidth", PlatenWidth(caps));
    x += Element("scan:MaxPhysicalHeight", PlatenHeight(caps));
    x += "</scan:PlatenInputCaps>\n</scan:Platen>\n</scan:ScannerCapabilities>\n";
    return x;
}

// Writes the jobs in the order given. With no jobs the Jobs element is still there, only empty.
std::string StatusXml(const std::string& state, const std::vector<JobStatus>& jobs) {
    std::string x = Header("ScannerStatus");
    x += Element("pwg:Version", kVersion);
    x += Element("pwg:State", state);
    x += "<scan:Jobs>\n";
    for (const JobStatus& j : jobs) {
        x += "<scan:JobInfo>\n";
        x += Element("pwg:JobUri", JobUri(j.uuid));
        x += Element("pwg:JobUuid", j.uuid);
        x += Element("scan:Age", j.ageSeconds);
        x += Element("pwg:ImagesCompleted", j.imagesCompleted);
        x += Element("pwg:ImagesToTransfer", j.imagesToTransfer);
        x += Element("pwg:JobState", j.state);
        x += "<pwg:JobStateReasons>\n" + Element("pwg:JobStateReason", j.reason) +
             "</pwg:JobStateReasons>\n";
        x += "</scan:JobInfo>\n";
    }
    x += "</scan:Jobs>\n</scan:ScannerStatus>\n";
    return x;
}

// Reports the size of the image as it was produced, which the caller has to know before it asks
// for this document.
std::string ImageInfoXml(const ImageInfo& info) {
    std::string x = Header("ScanImageInfo");
    x += Element("pwg:JobUri", JobUri(info.uuid));
    x += Element("pwg:JobUuid", info.uuid);
    x += Element("scan:ActualWidth", long(info.width));
    x += Element("scan:ActualHeight", long(info.height));
    x += Element("scan:ActualBytesPerLine", long(info.bytesPerLine));
    x += "</scan:ScanImageInfo>\n";
    return x;
}

} // namespace escl
