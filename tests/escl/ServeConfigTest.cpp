// The network service's configuration file: every setting read, each bad
// line refused with a sentence naming it.
#include "escl/ServeConfig.h"

#include <gtest/gtest.h>

namespace {

// The text mixes the forms the parser must take: a CRLF ending, a blank line, comments on their
// own and after a value, blanks or none around the equals sign, and a last line without a newline.
// Repeated listen, allow and allowed-hosts lines add up in order.
TEST(ServeConfig, ReadsEverySetting) {
    escl::ServeConfig c;
    std::string error;
    ASSERT_TRUE(escl::ParseServeConfig("# the hall\r\n\nlisten = 192.168.1.5\nlisten=fe80::1\n"
                                       "port = 9000 # ours\nallow = 192.168.1.0/24\n"
                                       "allow = fd00::/8\nname = Scanner in the hall\n"
                                       "job-timeout = 60\nidle-timeout = 5\n"
                                       "allowed-hosts = scan.example.org\nallowed-hosts = hall.lan",
                                       c, error))
        << error;
    EXPECT_EQ(c.listen, (std::vector<std::string>{"192.168.1.5", "fe80::1"}));
    EXPECT_EQ(c.port, 9000);
    EXPECT_EQ(c.allow, (std::vector<std::string>{"192.168.1.0/24", "fd00::/8"}));
    EXPECT_EQ(c.name, "Scanner in the hall");
    EXPECT_EQ(c.allowedHosts, (std::vector<std::string>{"scan.example.org", "hall.lan"}));
    EXPECT_EQ(c.jobTimeout, 60);
    EXPECT_EQ(c.idleTimeout, 5);
    // The same object still holds port 9000 here. An empty text is valid and must leave the port
    // unset, not carry the old one over.
    ASSERT_TRUE(escl::ParseServeConfig("", c, error));
    EXPECT_FALSE(c.port);
}

TEST(ServeConfig, RefusesBadLinesNamingThem) {
    const struct {
        std::string text;
        const char* said;
    } cases[] = {
        {"port 8090", "line 1 is not"},
        {"\n\nport = 0", "line 3: port"},
        {"port = 65536", "port"},
        {"port = 80x", "port"},
        {"port = -1", "port"},
        {"listen = 192.168.1.0/24", "listen"},
        {"listen = scanner.local", "listen"},
        {"allow = 300.1.1.1/8", "allow"},
        {"name = " + std::string(64, 'x'), "name"},
        {"name =", "name"},
        {"job-timeout = 0", "job-timeout"},
        {"idle-timeout = 3601", "idle-timeout"},
        {"allowed-hosts =", "allowed-hosts"},
        {"allowed-hosts = a b", "allowed-hosts"},
        {"allowed-hosts = 192.168.1.0/24", "allowed-hosts"},
        {"allowed-hosts = scan..example.org", "allowed-hosts"},
        {"allowed-hosts = " + std::string(254, 'a'), "allowed-hosts"},
        {"colour = red", "no setting \"colour\""},
        {std::string("name = a\x01b"), "control character"},
        {std::string(escl::kMaxConfigBytes + 1, '#'), "larger than"},
    };
    for (const auto& c : cases) {
        escl::ServeConfig out;
        std::string error;
        // The text is cut to 40 characters for the message because the last row is a whole
        // oversized file.
        EXPECT_FALSE(escl::ParseServeConfig(c.text, out, error)) << c.text.substr(0, 40);
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

} // namespace
