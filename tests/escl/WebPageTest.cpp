// The web page as the service answers for it: its files at their exact
// URLs, with a policy that lets them load and connect to this server
// alone; nothing for look-alike or tricked paths (no URL is mapped onto a
// file); and another site's page refused where it would start or cancel a
// scan. The page at work is tested in a browser (web_page_browser_test.py).
#include "escl/WebPage.h"
#include "escl/ServeConfig.h"
#include "escl/Service.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <unistd.h>

namespace {

escl::HttpRequest Request(const std::string& method, const std::string& path,
                          const std::string& origin = "", const std::string& body = "") {
    escl::HttpRequest r;
    r.method = method;
    r.path = path;
    r.host = "scanner.local:8090";
    r.origin = origin;
    r.body = body;
    return r;
}

std::string Header(const escl::HttpResponse& r, const std::string& name) {
    for (const auto& h : r.headers)
        if (h.first == name)
            return h.second;
    return "";
}

// The service answers these without a scanner: no job is ever planned.
class WebPage : public ::testing::Test {
protected:
    static escl::ServiceOptions Options() {
        escl::ServiceOptions o;
        o.allowedHosts = {"Scanner.Local."};
        return o;
    }
    escl::Service m_service{request::Capabilities{}, Options()};
};

TEST_F(WebPage, FilesAtTheirUrlsWithAStrictPolicy) {
    const struct {
        const char* path;
        const char* type;
        const char* part; // of the file's own text
    } cases[] = {
        {"/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
        {"/index.html", "text/html; charset=utf-8", "<script src=\"/page.js\""},
        {"/page.css", "text/css; charset=utf-8", "#selection"},
        {"/page.js", "text/javascript; charset=utf-8", "/eSCL/ScanJobs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const char* method : {"GET", "HEAD"}) {
            const escl::HttpResponse r = m_service.Handle(Request(method, c.path));
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.contentType, c.type);
            EXPECT_NE(r.body.find(c.part), std::string::npos);
            const std::string policy = Header(r, "Content-Security-Policy");
            for (const char* part : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                                     "connect-src 'self'", "frame-ancestors 'none'"})
                EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
            EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
            EXPECT_EQ(Header(r, "X-Frame-Options"), "DENY");
        }
        const escl::HttpResponse post = m_service.Handle(Request("POST", c.path, "", "x"));
        EXPECT_EQ(post.status, 405);
        EXPECT_EQ(Header(post, "Allow"), "GET, HEAD");
    }
    // The page loads nothing from elsewhere: every URL in its files is one
    // of its own or a namespace name (which is never fetched).
    size_t count = 0;
    const escl::WebFile* files = escl::WebFiles(count);
    ASSERT_EQ(count, 3u);
    const std::set<std::string> own = {"/page.css", "/page.js", "#"};
    const std::regex reference("(?:src|href)=\"([^\"]*)\""), url("[a-z]+://[^'\" ]*");
    for (size_t i = 0; i < count; ++i) {
        const std::string text(reinterpret_cast<const char*>(files[i].data), files[i].size);
        SCOPED_TRACE(files[i].name);
        for (std::sregex_iterator m(text.begin(), text.end(), reference), e; m != e; ++m)
            EXPECT_EQ(own.count((*m)[1]), 1u) << (*m)[1];
        for (std::sregex_iterator m(text.begin(), text.end(), url), e; m != e; ++m)
            EXPECT_TRUE(m->str() == "http://schemas.hp.com/imaging/escl/2011/05/03" ||
                        m->str() == "http://www.pwg.org/schemas/2010/12/sm")
                << m->str();
    }
}

// Only the exact paths: nothing near them, nothing through them, and the
// path is not echoed back.
TEST_F(WebPage, LookAlikeAndTrickedPathsAre404) {
    const std::string paths[] = {
        "/index.htm",
        "/page.js/",
        "/page.js/..",
        "/../page.js",
        "//page.js",
        "/./page.js",
        "/PAGE.JS",
        "/web/page.js",
        "/escl/web/page.js",
        "/page.css.map",
        std::string("/page.js\0.txt", 13),
        "/page.js%00",
        "/favicon.ico",
        "/../../etc/passwd",
        "/index.html/../../../etc/passwd",
        "/%2e%2e/%2e%2e/etc/passwd",
        "/<script>alert(1)</script>",
        "",
    };
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const escl::HttpResponse r = m_service.Handle(Request("GET", p));
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.contentType, "text/plain; charset=utf-8");
        if (p.size() > 1) {
            EXPECT_EQ(r.body.find(p), std::string::npos) << r.body;
        }
    }
}

// What a browser's Origin says decides, for a request that would start or
// cancel a scan; eSCL clients send none, and reading stays open (another
// site's page cannot read the answers without CORS, which is never sent).
TEST_F(WebPage, AnotherSitesPageMayNotStartOrCancelScans) {
    const std::string job = "/eSCL/ScanJobs/00000000-0000-4000-8000-000000000000";
    const struct {
        const char* method;
        std::string path;
        const char* origin;
        int status;
    } cases[] = {
        {"POST", "/eSCL/ScanJobs", "http://attacker.example", 403},
        {"POST", "/eSCL/ScanJobs", "null", 403},
        {"POST", "/eSCL/ScanJobs", "https://scanner.local:8091", 403},
        {"POST", "/eSCL/ScanJobs", "http://scanner.local:8090/", 403},
        {"POST", "/eSCL/ScanJobs", "http://scanner.local:8090.attacker.example", 403},
        {"POST", "/eSCL/ScanJobs", "http://scanner.local", 403},
        {"DELETE", job, "http://attacker.example", 403},
        // The server's own page, and clients without an Origin, go on to
        // the settings (an empty body) and the job table.
        {"POST", "/eSCL/ScanJobs", "http://scanner.local:8090", 400},
        {"POST", "/eSCL/ScanJobs", "https://scanner.local:8090", 400},
        {"POST", "/eSCL/ScanJobs", "", 400},
        {"DELETE", job, "http://scanner.local:8090", 404},
        {"DELETE", job, "", 404},
        {"GET", "/eSCL/ScannerStatus", "http://attacker.example", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " from " + c.origin);
        EXPECT_EQ(m_service.Handle(Request(c.method, c.path, c.origin)).status, c.status);
    }
}

// A hostile site's name rebound to this machine's address makes the Origin
// and the Host agree: only the names the server goes by are answered, the
// port ignored, in any case and with the root's trailing dot.
TEST_F(WebPage, OnlyNamesTheServerGoesByAreAnswered) {
    char own[256] = {};
    ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
    const std::string host = own;
    const struct {
        std::string host;
        bool answered;
    } cases[] = {
        {"", true}, // HTTP/1.0
        {"192.168.1.5", true},
        {"192.168.1.5:8090", true},
        {"[::1]:8090", true},
        {"[fe80::1%25eth0]", true},
        {"[2001:db8::5]", true},
        {"localhost:8090", true},
        {"LOCALHOST.", true},
        {"scanner.local:8090", true},
        {"SCANNER.LOCAL.:8090", true},
        {"scanner-2.local", true}, // the responder's name after a collision
        {"printer.scanner.local", false},
        {".local", false},
        {"a_b.local", false},
        {host, true},
        {host + ".local:8090", true},
        {host + ".LOCAL.", true},
        {"attacker.example:8090", false},
        {"attacker.example", false},
        {"scanner.local.attacker.example", false},
        {"localhost.attacker.example", false},
        {"scanner", false},
        {"192.168.1.5.nip.io", false},
        {"0x7f.1:8090", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[attacker.example]", false},
        {"::1", false},
        {"localhost:http", false},
        {"localhost:", false},
        {"localhost..", false},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "POST"}) {
            SCOPED_TRACE(std::string(method) + " with Host \"" + c.host + "\"");
            escl::HttpRequest r = Request(method, "/eSCL/ScannerStatus");
            r.host = c.host;
            const escl::HttpResponse a = m_service.Handle(r);
            if (c.answered) {
                EXPECT_EQ(a.status, std::string(method) == "GET" ? 200 : 405);
            } else {
                EXPECT_EQ(a.status, 403);
                EXPECT_NE(a.body.find("allowed-hosts"), std::string::npos) << a.body;
            }
        }
    }
    // The page itself too.
    escl::HttpRequest page = Request("GET", "/");
    page.host = "attacker.example:8090";
    EXPECT_EQ(m_service.Handle(page).status, 403);
}

// A name from the configuration file's allowed-hosts is answered, one
// missing from it is not.
TEST_F(WebPage, NamesOfTheConfigurationFileAreAnswered) {
    escl::ServeConfig config;
    std::string error;
    ASSERT_TRUE(escl::ParseServeConfig("allowed-hosts = scan.example.org\n"
                                       "allowed-hosts = hall-scanner.lan.",
                                       config, error))
        << error;
    escl::ServiceOptions o;
    o.allowedHosts = config.allowedHosts;
    escl::Service service{request::Capabilities{}, o};
    for (const auto& [host, status] :
         std::vector<std::pair<std::string, int>>{{"scan.example.org:8090", 200},
                                                  {"Hall-Scanner.LAN", 200},
                                                  {"example.org", 403},
                                                  {"scanner.lan:8090", 403}}) {
        escl::HttpRequest r = Request("GET", "/eSCL/ScannerStatus");
        r.host = host;
        EXPECT_EQ(service.Handle(r).status, status) << host;
    }
}

} // namespace
