// The udev rules give the seat's user and the scanner group, and nobody
// else, the scanners the shipped settings name; and the settings' id lines
// parse strictly.
#include "platform/UsbDeviceFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Four lower-case, zero-padded digits per id, so 0x04A9 and 0x2F0B give "04a9:2f0b". The rule
// pattern captures the same form, which lets the two sets be compared as plain text.
std::string IdPair(uint16_t vid, uint16_t pid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%04x", vid, pid);
    return buf;
}

TEST(UdevRules, GrantEveryShippedIdToTheSeatUserAndTheScannerGroupOnly) {
    const std::vector<platform::UsbModel> models = platform::UsbDevices::SupportedModels();
    // Without this floor, an empty model list and a rules file that grants nothing would compare
    // equal and pass.
    ASSERT_GE(models.size(), 2u); // read from qddrv.ini beside the built libraries
    std::istringstream rules(
        testsupport::ReadText(std::string(SCANKIT_SOURCE_DIR) + "/data/udev/60-scankit.rules"));
    // An id written with upper-case digits does not match, so its rule is not counted and the
    // final comparison reports it as missing.
    const std::regex rule(
        R"re(^ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", (.*)$)re");
    std::set<std::string> granted;
    for (std::string line; std::getline(rules, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // No rule opens a node to everyone, or to a group but the scanner
        // group.
        const size_t group = line.find("GROUP");
        // A line without GROUP passes, since both searches then return npos.
        EXPECT_EQ(group, line.find("GROUP=\"scanner\"")) << line;
        const size_t mode = line.find("MODE=");
        if (mode != std::string::npos) {
            EXPECT_EQ(mode, line.find("MODE=\"0660\"")) << line;
            // A line that sets a mode must name the group as well.
            EXPECT_NE(group, std::string::npos) << line;
        }
        std::smatch m;
        if (!std::regex_match(line, m, rule))
            continue;
        // The whole tail is compared, so an extra assignment or a changed order fails too.
        EXPECT_EQ(m[3].str(), "GROUP=\"scanner\", MODE=\"0660\", TAG+=\"uaccess\"") << line;
        granted.insert(m[1].str() + ":" + m[2].str());
    }
    std::set<std::string> shipped;
    for (const platform::UsbModel& model : models)
        shipped.insert(IdPair(model.vendorId, model.productId));
    // Equality works both ways: a shipped model without a rule fails, and so does a rule for a
    // model not shipped.
    EXPECT_EQ(granted, shipped);
}

TEST(UdevRules, DeviceLinesOfTheSettingsParseStrictly) {
    struct Case {
        const char* key;
        const char* value;
        // The fields after this one are compared only when it is true.
        bool ok;
        uint16_t vid, pid;
        const char* vendor;
        const char* description;
    } cases[] = {
        {"0400:1000", "National Semiconductor,LM9831 USB Scanner", true, 0x0400, 0x1000,
         "National Semiconductor", "LM9831 USB Scanner"},
        {" 04a9 : 2F0B ", " Orvane , ZQ Velmora M40C ", true, 0x04A9, 0x2F0B, "Orvane",
         "ZQ Velmora M40C"},
        {"0400", "A,B", false, 0, 0, "", ""},           // no product id
        {"0400:1000", "no comma", false, 0, 0, "", ""}, // no description
        {"0400:10000", "A,B", false, 0, 0, "", ""},     // wider than 16 bits
        {"04x0:1000", "A,B", false, 0, 0, "", ""},
        {"0400:1000", ",B", false, 0, 0, "", ""},
        {":", ",", false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        platform::UsbModel m;
        // A wrong verdict ends the test here, before the fields of a model that did not parse are
        // read.
        ASSERT_EQ(platform::UsbDevices::ParseModel(c.key, c.value, m), c.ok);
        if (!c.ok)
            continue;
        // In the second case the blanks around each part are dropped, while those inside the
        // description stay.
        EXPECT_EQ(m.vendorId, c.vid);
        EXPECT_EQ(m.productId, c.pid);
        EXPECT_EQ(m.vendor, c.vendor);
        EXPECT_EQ(m.description, c.description);
    }
}

} // namespace
