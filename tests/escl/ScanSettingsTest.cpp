// The eSCL readers and documents: ScanSettings read by namespace URI and
// local name whatever the prefixes, hostile documents refused with a
// sentence (entities never expanded), settings planned onto the request
// layer exactly (1/300 inch regions, intents' defaults), the access list.
#include "escl/ScanSettings.h"
#include "escl/Documents.h"
#include "escl/Networks.h"
#include "escl/Service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <set>

namespace {

// Documents are matched on these two URIs, so the cases below may bind them to whatever prefixes
// they like.
const std::string kScan = "http://schemas.hp.com/imaging/escl/2011/05/03";
const std::string kPwg = "http://www.pwg.org/schemas/2010/12/sm";

// Wraps the elements of one case in a well-formed root that binds both usual prefixes. Cases that
// need a DOCTYPE spell out their whole document instead, since a DOCTYPE has to stand before the
// root element.
std::string Doc(const std::string& inner) {
    return "<?xml version=\"1.0\"?><scan:ScanSettings xmlns:scan=\"" + kScan + "\" xmlns:pwg=\"" +
           kPwg + "\">" + inner + "</scan:ScanSettings>";
}

// A made-up scanner that differs between callers only in its chip name, which decides whether
// 16-bit modes are on offer. The bed runs from 0.1 to 8.6 inches across and from 0 (the zeroed
// top) to 11.7 down, so in 1/300 inch it is 2550 by 11.7 * 300 = 3510.
request::Capabilities Caps(const char* chip) {
    SH_ScannerCaps record{};
    // The copies leave out the terminating NUL; the zero-initialised record supplies it, so a name
    // has to stay shorter than its field.
    std::memcpy(record.szModelName, "M50C", 4);
    std::memcpy(record.szChipName, chip, std::strlen(chip));
    // The plan cases lean on these figures: 2400 dpi is past the maximum of 1200, and a Preview
    // intent without a resolution falls to the 75 dpi set below.
    record.wScanDPIMin = 50;
    record.wScanDPIMax = 1200;
    record.wXRes[0] = 600;
    record.wPreviewRes[0] = 75;
    SSScanStruct defaults{};
    defaults.request.resolution = 300;
    // The bed's corner deliberately does not lie at zero, so a plan that forgot to add the bed's
    // origin shows up in the region test.
    defaults.request.left = 0.1f;
    defaults.request.right = 8.6f; // 8.5 inches: 2550
    defaults.request.bottom = 11.7f;
    return request::Capabilities::Of(record, defaults);
}

TEST(ScanSettings, ReadByNamespaceWhateverThePrefixes) {
    // The usual spelling, with some traps: blanks around the YOffset number, an unknown element in
    // a foreign namespace that must be skipped, and both DocumentFormat and DocumentFormatExt with
    // different values.
    const std::string a = Doc(
        "<pwg:Version>2.63</pwg:Version><scan:Intent>Photo</scan:Intent>"
        "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
        "</pwg:ContentRegionUnits><pwg:XOffset>30</pwg:XOffset><pwg:YOffset> 60 </pwg:YOffset>"
        "<pwg:Width>900</pwg:Width><pwg:Height>600</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"
        "<pwg:InputSource>Platen</pwg:InputSource><scan:ColorMode>Grayscale8</scan:ColorMode>"
        "<scan:XResolution>150</scan:XResolution><scan:YResolution>150</scan:YResolution>"
        "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
        "<scan:DocumentFormatExt>image/png</scan:DocumentFormatExt><x:Unknown xmlns:x=\"urn:x\"/>");
    // Other prefixes, a default namespace, and elements of a foreign
    // namespace with eSCL names, which must not count.
    const std::string b =
        "<e:ScanSettings xmlns:e=\"" + kScan + "\" xmlns=\"" + kPwg +
        "\" xmlns:f=\"urn:foreign\">"
        "<f:ColorMode>RGB24</f:ColorMode><e:Intent>Photo</e:Intent><ScanRegions><ScanRegion>"
        "<XOffset>30</XOffset><YOffset>60</YOffset><Width>900</Width><Height>600</Height>"
        "</ScanRegion></ScanRegions><InputSource>Platen</InputSource>"
        "<e:ColorMode>Grayscale8</e:ColorMode><e:XResolution>150</e:XResolution>"
        "<e:DocumentFormatExt>image/png</e:DocumentFormatExt></e:ScanSettings>";
    // Both spellings must give the same settings. The second one leaves out the region's units and
    // the YResolution, so neither may be required.
    for (const std::string& xml : {a, b}) {
        escl::ScanSettings s;
        std::string error;
        ASSERT_TRUE(escl::ParseScanSettings(xml, s, error)) << error;
        EXPECT_EQ(s.intent, "Photo");
        // In the second document the foreign RGB24 comes first; a reader going by local names
        // alone would take it into account here.
        EXPECT_EQ(s.colorMode, "Grayscale8");
        // The first document also names image/jpeg in DocumentFormat, so this shows that
        // DocumentFormatExt wins when both are given.
        EXPECT_EQ(s.format, "image/png");
        EXPECT_EQ(s.xResolution, 150);
        // The region is optional; the assertion ends the test before the lines below would
        // dereference an empty one.
        ASSERT_TRUE(s.region);
        EXPECT_EQ(s.region->xOffset, 30);
        EXPECT_EQ(s.region->yOffset, 60);
        EXPECT_EQ(s.region->width, 900);
        EXPECT_EQ(s.region->height, 600);
    }
}

TEST(ScanSettings, HostileDocumentsAreRefusedWithASentence) {
    // 5000 opening tags that are never closed. The parser must come back with its sentence instead
    // of running out of stack on the nesting.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    // Each entity repeats the one before it many times, so expanding the single reference to c
    // would multiply the text at each level. The parse succeeds because the reference is kept as
    // the three characters &c; in the colour mode.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<scan:ScanSettings xmlns:scan=\"" +
        kScan +
        "\"><scan:ColorMode>&c;</scan:ColorMode>"
        "</scan:ScanSettings>";
    // Resolving this entity would put the contents of a local file into the intent. The expected
    // result is the bare reference text instead.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<scan:ScanSettings xmlns:scan=\"" +
        kScan +
        "\"><scan:Intent>&x;</scan:Intent>"
        "</scan:ScanSettings>";
    // The refused rows pair a document with a word its sentence must contain. The blank document
    // one byte over the limit must be called too large, although blanks are not well-formed
    // either. Numbers must be plain digits that fit: a sign, NaN, an exponent, a fraction and
    // twenty digits are all refused, with the element named. Units other than three-hundredths of
    // an inch are refused too.
    const struct {
        std::string xml;
        bool parses;
        const char* what; // in the sentence, or the field that must stay literal
    } cases[] = {
        {"", false, "well-formed"},
        {"<scan:ScanSettings", false, "well-formed"},
        {std::string(escl::kMaxSettingsBytes + 1, ' '), false, "larger than"},
        {"<ScanSettings/>", false, "scan:ScanSettings"},
        {"<x:ScanSettings xmlns:x=\"urn:other\"/>", false, "scan:ScanSettings"},
        {deep, false, "well-formed"},
        {Doc("<scan:XResolution>-300</scan:XResolution>"), false, "XResolution"},
        {Doc("<scan:XResolution>NaN</scan:XResolution>"), false, "XResolution"},
        {Doc("<scan:XResolution>3e2</scan:XResolution>"), false, "XResolution"},
        {Doc("<scan:XResolution>300.5</scan:XResolution>"), false, "XResolution"},
        {Doc("<scan:XResolution>99999999999999999999</scan:XResolution>"), false, "XResolution"},
        {Doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:Width>-1</pwg:Width></pwg:ScanRegion>"
             "</pwg:ScanRegions>"),
         false, "Width"},
        {Doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:XOffset>inf</pwg:XOffset></pwg:ScanRegion>"
             "</pwg:ScanRegions>"),
         false, "XOffset"},
        {Doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:Millimeters"
             "</pwg:ContentRegionUnits></pwg:ScanRegion></pwg:ScanRegions>"),
         false, "Units"},
        // Declared entities are never expanded: the reference stays text.
        {bomb, true, "&c;"},
        {external, true, "&x;"},
    };
    // Fresh settings and a fresh error for each row, so nothing left by an earlier document can
    // satisfy a later check.
    for (const auto& c : cases) {
        escl::ScanSettings s;
        std::string error;
        const bool ok = escl::ParseScanSettings(c.xml, s, error);
        // The message shows just the first 80 characters, as some rows are thousands of bytes
        // long.
        ASSERT_EQ(ok, c.parses) << c.xml.substr(0, 80) << ": " << error;
        // A refused row is checked by its sentence, an accepted one by its field: the bomb keeps
        // its reference in the colour mode, the external entity in the intent, so a match in
        // either will do.
        if (!ok)
            EXPECT_NE(error.find(c.what), std::string::npos) << error;
        else
            EXPECT_TRUE(s.colorMode == c.what || s.intent == c.what)
                << s.colorMode << " / " << s.intent;
    }
}

// Reading and planning are separate steps. Each document here must parse, even one naming an
// unknown colour mode or a feeder; it is PlanJob that decides against the scanner's capabilities
// and turns the settings into a request.
TEST(ScanSettings, PlannedOntoTheRequestLayer) {
    const request::Capabilities caps = Caps("LM9832");
    // The same scanner with the other chip, on which RGB48 must be refused even for PNG, a format
    // that carries 16 bits.
    const request::Capabilities small = Caps("LM9831");
    using M = request::Mode;
    using F = imageio::ImageFormat;
    // In rows with ok false the columns after it are fillers and are not compared. Some rows
    // differ in one point: Preview alone gives 75 dpi, but with an XResolution of 600 the explicit
    // number wins. RGB48 passes as PDF and fails when no format is named, because the default is
    // JPEG. 301 dpi lies between 50 and 1200 and is still refused, so being in range is not
    // enough.
    const struct {
        std::string inner;
        const request::Capabilities* caps;
        bool ok;
        M mode;
        int depth;
        int dpi;
        F format;
        bool grayJpeg;
    } cases[] = {
        // Nothing named: colour JPEG at 300 dpi.
        {"", &caps, true, M::Color, 8, 300, F::Jpeg, false},
        {"<scan:Intent>Preview</scan:Intent>", &caps, true, M::Color, 8, 75, F::Jpeg, false},
        {"<scan:Intent>Document</scan:Intent>", &caps, true, M::Color, 8, 300, F::Jpeg, false},
        {"<scan:Intent>Preview</scan:Intent><scan:XResolution>600</scan:XResolution>", &caps, true,
         M::Color, 8, 600, F::Jpeg, false},
        {"<scan:ColorMode>Grayscale16</scan:ColorMode><pwg:DocumentFormat>image/png"
         "</pwg:DocumentFormat>",
         &caps, true, M::Gray, 16, 300, F::Png, false},
        {"<scan:ColorMode>RGB48</scan:ColorMode><scan:DocumentFormatExt>application/pdf"
         "</scan:DocumentFormatExt>",
         &caps, true, M::Color, 16, 300, F::Pdf, false},
        {"<scan:ColorMode>BlackAndWhite1</scan:ColorMode><pwg:DocumentFormat>Image/PNG"
         "</pwg:DocumentFormat>",
         &caps, true, M::LineArt, 8, 300, F::Png, false},
        {"<scan:ColorMode>BlackAndWhite1</scan:ColorMode>", &caps, true, M::LineArt, 8, 300,
         F::Jpeg, true},
        // What the scanner cannot do.
        {"<scan:ColorMode>RGB48</scan:ColorMode><pwg:DocumentFormat>image/png"
         "</pwg:DocumentFormat>",
         &small, false, M::Color, 0, 0, F::Jpeg, false},
        {"<scan:ColorMode>RGB48</scan:ColorMode>", &caps, false, M::Color, 0, 0, F::Jpeg, false},
        {"<scan:ColorMode>CMYK32</scan:ColorMode>", &caps, false, M::Color, 0, 0, F::Jpeg, false},
        {"<scan:XResolution>301</scan:XResolution>", &caps, false, M::Color, 0, 0, F::Jpeg, false},
        {"<scan:XResolution>2400</scan:XResolution>", &caps, false, M::Color, 0, 0, F::Jpeg, false},
        {"<scan:XResolution>300</scan:XResolution><scan:YResolution>600</scan:YResolution>", &caps,
         false, M::Color, 0, 0, F::Jpeg, false},
        {"<pwg:DocumentFormat>image/tiff</pwg:DocumentFormat>", &caps, false, M::Color, 0, 0,
         F::Jpeg, false},
        {"<pwg:InputSource>Feeder</pwg:InputSource>", &caps, false, M::Color, 0, 0, F::Jpeg, false},
    };
    for (const auto& c : cases) {
        escl::ScanSettings s;
        std::string error;
        // Parsing has to succeed here, so that a refusal below can be put down to the planning
        // alone.
        ASSERT_TRUE(escl::ParseScanSettings(Doc(c.inner), s, error)) << error;
        escl::JobPlan plan;
        const bool ok = escl::PlanJob(s, *c.caps, plan, error);
        ASSERT_EQ(ok, c.ok) << c.inner << ": " << error;
        // A refusal must come with a sentence for the client; the plan's contents are then of no
        // interest.
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(plan.request.mode, c.mode) << c.inner;
        EXPECT_EQ(plan.request.depth, c.depth) << c.inner;
        EXPECT_EQ(plan.request.resolution, c.dpi) << c.inner;
        EXPECT_EQ(plan.format, c.format) << c.inner;
        // Set for line art sent as JPEG, which has no one-bit form; line art as PNG leaves it
        // false.
        EXPECT_EQ(plan.bilevelAsGray, c.grayJpeg) << c.inner;
    }
}

// A region passes two gates: PlanJob converts 1/300 inch to inches, and Resolve lays the result on
// the bed. The test accepts a refusal from either, as long as one of them gives a reason.
TEST(ScanSettings, RegionsMapExactlyAndTheBedBoundsThem) {
    const request::Capabilities caps = Caps("LM9832");
    // Expected values are the units divided by 300: an offset of 150 is 0.5 inch, a width of 600
    // is 2.0. A width of 2550 is exactly the 8.5 inch bed and passes; 2700 would be 9 inches, and
    // a YOffset of 3600 is 12 inches, below the 11.7 inch edge, so both fail.
    const struct {
        std::string region;
        bool ok;
        double left, top, width, height; // inches; width/height < 0: to the edge
    } cases[] = {
        {"<pwg:XOffset>150</pwg:XOffset><pwg:YOffset>300</pwg:YOffset><pwg:Width>600</pwg:Width>"
         "<pwg:Height>450</pwg:Height>",
         true, 0.5, 1.0, 2.0, 1.5},
        {"<pwg:Width>2550</pwg:Width><pwg:Height>3510</pwg:Height>", true, 0, 0, 8.5, 11.7},
        {"<pwg:XOffset>2400</pwg:XOffset>", true, 8.0, 0, -1, -1},
        {"<pwg:Width>0</pwg:Width>", false, 0, 0, 0, 0},
        {"<pwg:Width>2700</pwg:Width>", false, 0, 0, 0, 0},
        {"<pwg:XOffset>1000000</pwg:XOffset><pwg:Width>1000000</pwg:Width>", false, 0, 0, 0, 0},
        {"<pwg:YOffset>3600</pwg:YOffset>", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        escl::ScanSettings s;
        std::string error;
        ASSERT_TRUE(escl::ParseScanSettings(Doc("<pwg:ScanRegions><pwg:ScanRegion>" + c.region +
                                                "</pwg:ScanRegion></pwg:ScanRegions>"),
                                            s, error))
            << error;
        escl::JobPlan plan;
        const bool planned = escl::PlanJob(s, caps, plan, error);
        // Resolve runs only on a plan that succeeded. The empty Outcome stands in otherwise, and
        // its kind is not looked at because the check below tests planned first.
        const request::Outcome out =
            planned ? request::Resolve(plan.request, caps, escl::EsclRules()) : request::Outcome{};
        ASSERT_EQ(planned && out.kind == request::Outcome::Kind::Valid, c.ok)
            << c.region << ": " << error << out.error;
        if (!c.ok) {
            // Whichever of the two steps refused has to have left its sentence.
            EXPECT_FALSE(error.empty() && out.error.empty());
            continue;
        }
        // The plan counts from the bed's corner. The bed's own 0.1 inch is added by Resolve, so an
        // offset of 0.5 ends up at 0.6 in the resolved scan below.
        EXPECT_DOUBLE_EQ(plan.request.left, c.left);
        EXPECT_DOUBLE_EQ(plan.request.top, c.top);
        // Rows with -1 name no size and run to the edge, so the optional width and height are not
        // dereferenced for them.
        if (c.width >= 0) {
            EXPECT_DOUBLE_EQ(*plan.request.width, c.width);
            EXPECT_DOUBLE_EQ(*plan.request.height, c.height);
        }
        // The request's window lies on the bed, from its corner.
        EXPECT_NEAR(out.scan.request.left, 0.1 + c.left, 1e-5);
    }
}

TEST(Documents, CapabilitiesOfferWhatTheScannerHas) {
    const request::Capabilities caps = Caps("LM9832");
    // The name carries markup characters to show that they are escaped, and the address has no
    // trailing slash, which the document is expected to add.
    escl::Identity id{"M50C <&>", "sim0", "0b5ee8d4-5f3c-4c1b-9a43-4a7e0e9f1d2a", "http://h:1"};
    const std::string xml = escl::CapabilitiesXml(caps, id);
    // Most parts end in the next tag's opening bracket, which pins the end of the value: 2550
    // followed by a bracket would not match 25500. The size is the bed of Caps in 1/300 inch, and
    // 1200 and 600 are its highest and optical resolutions.
    for (const char* part :
         {"<pwg:MakeAndModel>M50C &lt;&amp;&gt;</pwg:MakeAndModel>", "<scan:MaxWidth>2550<",
          "<scan:MaxHeight>3510<", "<scan:ColorMode>RGB48<", "<scan:ColorMode>Grayscale16<",
          "<scan:XResolution>1200<", "<scan:MaxOpticalXResolution>600<",
          "<scan:UUID>0b5ee8d4-5f3c-4c1b-9a43-4a7e0e9f1d2a<", "<scan:AdminURI>http://h:1/<"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    // With the other chip the 16-bit colour mode must vanish from the document, in step with
    // PlanJob refusing it.
    EXPECT_EQ(escl::CapabilitiesXml(Caps("LM9831"), id).find("RGB48"), std::string::npos);
    // The document a client reads back is one our own reader accepts as
    // XML in the eSCL namespace.
    escl::ScanSettings unused;
    std::string error;
    // The capabilities are no scan settings, so the reader must refuse them, but for the root
    // element's name. A complaint about well-formedness would mean that our own XML is broken.
    EXPECT_FALSE(escl::ParseScanSettings(xml, unused, error));
    EXPECT_NE(error.find("scan:ScanSettings"), std::string::npos) << error;
}

TEST(Service, JobIdsAreRandomVersion4Uuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string u = escl::RandomUuid();
        // Ends the test on a short string before the fixed positions below are read.
        ASSERT_EQ(u.size(), 36u);
        // In the 8-4-4-4-12 layout position 14 opens the third group and holds the version;
        // position 19 opens the fourth and holds the variant, which is 8, 9, a or b.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
        seen.insert(u);
    }
    // The set drops duplicates, so a size below 1000 means that an id was given out twice.
    EXPECT_EQ(seen.size(), 1000u);
}

// Turns an address in text into the socket form that Networks takes. A colon marks IPv6; the other
// fields, the port included, stay zero. Callers work out the length from the family stored here.
sockaddr_storage Address(const char* text) {
    sockaddr_storage ss{};
    if (std::strchr(text, ':')) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a->sin6_addr);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, text, &a->sin_addr);
    }
    return ss;
}

TEST(Networks, AllowOnlyTheListedNetworks) {
    escl::Networks n;
    ASSERT_TRUE(n.Add("192.168.1.0/24"));
    ASSERT_TRUE(n.Add("fd00::/8"));
    ASSERT_TRUE(n.Add("10.0.0.7"));
    for (const char* bad :
         {"", "192.168.1.0/33", "192.168.1.0/", "fd00::/129", "host", "1.2.3.4/x"})
        EXPECT_FALSE(n.Add(bad)) << bad;
    // An IPv4 address mapped into IPv6, as a dual-stack socket reports it, must match the IPv4
    // entry. Loopback is not allowed by itself: it has to be listed like the others.
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"192.168.1.77", true},       {"192.168.2.1", false}, {"10.0.0.7", true},
        {"10.0.0.8", false},          {"fd12::1", true},      {"fe80::1", false},
        {"::ffff:192.168.1.9", true}, {"127.0.0.1", false},
    };
    for (const auto& c : cases) {
        const sockaddr_storage a = Address(c.address);
        // The length has to be that of the address family in use, not of the larger storage around
        // it.
        const socklen_t len = a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        EXPECT_EQ(n.Allows(reinterpret_cast<const sockaddr*>(&a), len), c.allowed) << c.address;
    }
    // AddLocal on an otherwise empty list must cover loopback in both families.
    escl::Networks local;
    local.AddLocal();
    for (const char* loop : {"127.0.0.1", "::1"}) {
        const sockaddr_storage a = Address(loop);
        const socklen_t len = a.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        EXPECT_TRUE(local.Allows(reinterpret_cast<const sockaddr*>(&a), len)) << loop;
    }
}

} // namespace
