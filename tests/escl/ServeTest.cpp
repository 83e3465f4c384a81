// scankit serve on the simulator, driven by the tests' own HTTP client as
// an eSCL client drives it: the capabilities against scankit info, jobs of
// every colour mode, format and three resolutions against the tool's own
// scans of the same settings (the exact 'ideal' scenario makes two scans
// byte-identical), regions, cancelling and vanishing clients, the scan
// port shared with other users, and a table of hostile requests.
#include "scankit/sh.h"
#include "support/HttpClient.h"
#include "support/PillowImage.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using testsupport::HttpAnswer;
using testsupport::HttpConnection;
using testsupport::HttpRequestOnce;

namespace {

using Clock = std::chrono::steady_clock;

// The root element is left open on purpose: whoever uses this appends the settings and the closing
// tag.
const char* kSettingsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:ScanSettings "
    "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
    "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.63</pwg:Version>";

// Builds the settings of one job. The one dpi goes into both axes, as differing resolutions are
// refused. The region is given as bare offset and size elements; left empty, no region is sent and
// the job covers the whole bed.
std::string Settings(const std::string& mode, int dpi, const std::string& mime,
                     const std::string& region = "") {
    std::string x = kSettingsHead;
    if (!region.empty())
        x += "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
             "</pwg:ContentRegionUnits>" +
             region + "</pwg:ScanRegion></pwg:ScanRegions>";
    x += "<pwg:InputSource>Platen</pwg:InputSource><scan:ColorMode>" + mode +
         "</scan:ColorMode><scan:XResolution>" + std::to_string(dpi) +
         "</scan:XResolution><scan:YResolution>" + std::to_string(dpi) +
         "</scan:YResolution><pwg:DocumentFormat>" + mime +
         "</pwg:DocumentFormat></scan:ScanSettings>";
    return x;
}

// Pixels one byte per sample (line art unpacked to 0 and 255).
struct Pixels {
    // Rows follow one another without padding, so two images can be compared sample by sample
    // whatever their files' own row layout.
    uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<uint8_t> samples;
};

// Has Pillow unpack the image into the raw file and brings the result to one byte per sample. On
// failure the output is left as it was. Line art is appended, so the caller must pass a fresh
// Pixels.
bool Decode(const std::string& file, const std::string& raw, Pixels& out) {
    testsupport::PillowImage r;
    if (!testsupport::ReadWithPillow(file, raw, r))
        return false;
    out.width = r.width;
    out.height = r.height;
    // Whatever is not RGB counts as one channel, so gray and line art can be compared with each
    // other's kind directly.
    out.channels = r.mode == "RGB" ? 3 : 1;
    if (r.mode == "1") {
        // One-bit rows are padded to whole bytes: 1275 pixels take (1275 + 7) / 8 = 160 bytes.
        const size_t row = (r.width + 7) / 8;
        // The leftmost pixel is the highest bit: x = 10 is in byte 1 of its row, shifted down by 7
        // - 2 = 5.
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x)
                out.samples.push_back((r.pixels[y * row + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
    } else {
        out.samples = r.pixels;
    }
    return true;
}

// The server on a port of its own, in the tool's run directory and
// settings (its scans and the tool's share the calibration state and the
// scan port's lock).
class Serve : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so each gets its own run directory and its own
    // server.
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    // Starts the server and returns once it answers a status request. A first start picks a free
    // port and tries another, up to five times, if the server exits early. With m_port already
    // set, the same port is kept in all attempts, which lets a test restart the server where it
    // was. Extra options go last on the command line.
    void Start(const std::string& extra = "") {
        const int fixed = m_port;
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
            m_port = fixed ? fixed : testsupport::FreeTcpPort();
            // The exec puts the tool in the shell's place, so m_pid is the server itself and the
            // SIGTERM of Stop reaches it. Tests count on the short time-outs given here: 3 seconds
            // for a job nobody fetches, 2 for an idle connection.
            const std::string cmd = "cd " + testsupport::ShellQuote(m_run.Dir()) + " && exec " +
                                    m_run.Env() + " " + testsupport::ShellQuote(SCANKIT_TOOL) +
                                    " --simulate=ideal serve --port " + std::to_string(m_port) +
                                    " --job-timeout 3 --idle-timeout 2 " + extra + " >" +
                                    testsupport::ShellQuote(m_run.File("serve.log")) + " 2>&1";
            m_pid = fork();
            if (m_pid == 0) {
                execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
                // Reached only if the exec failed. _exit leaves at once, so the child does not run
                // the test program's exit handlers or flush its buffers a second time.
                _exit(127);
            }
            // Ready when it answers.
            for (int i = 0; i < 200; ++i) {
                // Polled up to 200 times with 50 ms between, so about ten seconds before this
                // start counts as failed.
                if (HttpRequestOnce(m_port, "GET", "/eSCL/ScannerStatus").status == 200)
                    return;
                int status;
                // Without waiting, this collects a server that has already exited. A child that is
                // still running returns 0 here and is asked again.
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1; // the port was taken meanwhile: another one
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // Comes here after five early exits, or when a living server never answered; in that case
        // m_pid stays set and TearDown still ends it.
        FAIL() << "scankit serve did not start: " << testsupport::ReadText(m_run.File("serve.log"));
    }

    // Stops the server; its exit status (0 for a clean end).
    int Stop() {
        // Keeps a second Stop harmless, as when TearDown follows a test that stopped the server
        // itself. It also matters for kill, where a pid of -1 would signal every process the user
        // may signal.
        if (m_pid <= 0)
            return -1;
        kill(m_pid, SIGTERM);
        int status = -1;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A server that died from a signal gives -1, so a check for 0 also catches a crash
                // during shutdown.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "scankit serve did not end on SIGTERM";
        // A server that ignored SIGTERM for ten seconds is killed and then waited for, so that it
        // neither outlives the test nor stays as a zombie.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }

    // The job's path from its Location (an absolute URL).
    std::string Post(const std::string& xml, HttpAnswer* answer = nullptr) {
        // Posts the settings and returns the new job's path, or an empty string for anything but a
        // 201 with a Location. Tests that expect a refusal pass an answer to read the status from.
        HttpAnswer a = HttpRequestOnce(m_port, "POST", "/eSCL/ScanJobs", xml);
        if (answer)
            *answer = a;
        const auto loc = a.headers.find("location");
        if (a.status != 201 || loc == a.headers.end())
            return "";
        const std::string prefix = "http://localhost/";
        // Compares the first 16 characters, the address without its last slash, because a port may
        // follow the host name.
        EXPECT_EQ(loc->second.compare(0, prefix.size() - 1, prefix.substr(0, prefix.size() - 1)), 0)
            << loc->second;
        const size_t path = loc->second.find("/eSCL/");
        return path == std::string::npos ? "" : loc->second.substr(path);
    }

    // Takes the job's one page and writes it into the run directory, returning its path. This uses
    // the job up: asking for the document again gives 404. Failed checks are recorded but do not
    // stop the caller.
    std::string Fetch(const std::string& job, const std::string& file) {
        const HttpAnswer doc = HttpRequestOnce(m_port, "GET", job + "/NextDocument");
        EXPECT_EQ(doc.status, 200) << job;
        EXPECT_TRUE(doc.complete) << job;
        const std::string path = m_run.File(file);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(doc.body.data(), 1, doc.body.size(), f);
        std::fclose(f);
        return path;
    }

    // Cuts the scanner's state out of the status document; 11 is the length of the opening tag. An
    // empty string means that the element is missing, which equals none of the states the tests
    // expect.
    std::string State() {
        const std::string body = HttpRequestOnce(m_port, "GET", "/eSCL/ScannerStatus").body;
        const size_t a = body.find("<pwg:State>"), b = body.find("</pwg:State>");
        return a == std::string::npos || b == std::string::npos ? ""
                                                                : body.substr(a + 11, b - a - 11);
    }

    // Waits (at most `limit`) until nobody holds the scan port.
    bool PortFreeWithin(std::chrono::milliseconds limit) {
        // The port is looked at before the clock, so even a limit of zero gets one try.
        const auto end = Clock::now() + limit;
        do {
            if (!SH_IsScanPortBusy())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < end);
        return false;
    }

    // The tool's scan of the same settings, decoded.
    Pixels ToolScan(const std::vector<std::string>& args, const std::string& name) {
        // The same simulated scenario as the server's, so the two images can be equal byte for
        // byte. The scan needs the port to itself: call this when no job is pending. The output
        // name is relative to the run directory.
        std::vector<std::string> all = {"--simulate=ideal", "scan"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"-o", name});
        const tooltest::Result r = m_run.Run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        Pixels p;
        EXPECT_TRUE(Decode(m_run.File(name), m_run.File(name + ".raw"), p));
        return p;
    }

    // Reads part of a 600 dpi colour page, then ends it with `end`: the
    // port is free within a second, and the next job's image is whole.
    void EndMidTransfer(const std::function<void(HttpConnection&, const std::string&)>& end) {
        // At 600 dpi a colour page is far larger than the part read below, so the transfer is
        // still under way when it is broken off.
        const std::string job = Post(Settings("RGB24", 600, "image/png"));
        ASSERT_FALSE(job.empty());
        // A connection driven by hand, because HttpRequestOnce would read the answer to its end.
        HttpConnection c;
        ASSERT_TRUE(c.Connect(m_port));
        ASSERT_TRUE(c.SendRequest("GET", job + "/NextDocument"));
        HttpAnswer a;
        ASSERT_TRUE(c.ReadHead(a));
        ASSERT_EQ(a.status, 200);
        c.ReadBody(a, 200000);
        // Guards the premise: had the whole page arrived already, ending it would prove nothing.
        ASSERT_FALSE(a.complete);
        // The server still holds the scan port here, so the release checked after end can only
        // come from what end did.
        EXPECT_TRUE(SH_IsScanPortBusy());
        end(c, job);
        EXPECT_TRUE(PortFreeWithin(std::chrono::milliseconds(1000)));
        // A new job right afterwards shows that the broken one left no state behind. It names no
        // region, so its page is the whole bed, and 8.5 inches at 150 dpi make the 1275 pixels of
        // width.
        const std::string next = Post(Settings("RGB24", 150, "image/png"));
        ASSERT_FALSE(next.empty());
        const std::string file = Fetch(next, "after.png");
        Pixels p;
        ASSERT_TRUE(Decode(file, file + ".raw", p));
        EXPECT_EQ(p.width, 1275u);
        EXPECT_EQ(p.height, 1754u);
        EXPECT_EQ(p.samples.size(), size_t(p.width) * p.height * 3);
    }

    tooltest::ToolRun m_run;
    // Zero lets Start choose a port. Any other value is kept across restarts, and a test may set
    // it beforehand to force one.
    int m_port = 0;
    // Above zero while there is a child to be waited for. Start and Stop reset it to -1 as soon as
    // the child is collected, so a reused pid is never signalled.
    pid_t m_pid = -1;
};

// Compares two accounts of one simulated scanner, the server's XML and the JSON of the tool, so
// the expected values need not be written down here.
TEST_F(Serve, CapabilitiesMatchScankitInfo) {
    const HttpAnswer caps = HttpRequestOnce(m_port, "GET", "/eSCL/ScannerCapabilities");
    ASSERT_EQ(caps.status, 200);
    EXPECT_EQ(caps.headers.at("content-type"), "text/xml");
    const tooltest::Result info = m_run.Run({"--simulate=ideal", "info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    // Finds a value by text alone: the 4 skips the key's two quotes, the colon and the blank, and
    // the value ends at a comma or line end. Strings keep their quotes. A list of several depths
    // would be cut at its first comma and so fail the comparison with [8] as well.
    auto json = [&](const std::string& key) {
        const size_t k = info.out.find("\"" + key + "\": ");
        EXPECT_NE(k, std::string::npos) << key;
        const size_t v = k + key.size() + 4;
        return info.out.substr(v, info.out.find_first_of(",\n", v) - v);
    };
    auto has = [&](const std::string& part) { return caps.body.find(part) != std::string::npos; };
    std::string model = json("model_name");
    model = model.substr(1, model.size() - 2);
    EXPECT_TRUE(has("<pwg:MakeAndModel>" + model + "</pwg:MakeAndModel>")) << model;
    // The tool gives millimetres, eSCL wants 1/300 inch: 215.9 mm / 25.4 * 300 is 2550. Rounding
    // absorbs the decimals lost in printing.
    const long width = std::lround(std::stod(json("bed_width_mm")) / 25.4 * 300);
    const long height = std::lround(std::stod(json("bed_height_mm")) / 25.4 * 300);
    EXPECT_TRUE(has("<scan:MaxWidth>" + std::to_string(width) + "<")) << caps.body;
    EXPECT_TRUE(has("<scan:MaxHeight>" + std::to_string(height) + "<")) << caps.body;
    EXPECT_TRUE(has("<scan:MaxOpticalXResolution>" + json("optical_dpi") + "<"));
    // Every offered resolution lies in the tool's range, its ends offered.
    const int lo = std::stoi(json("resolution_min")), hi = std::stoi(json("resolution_max"));
    std::vector<int> offered;
    // 18 is the length of the opening tag, and stoi stops at the bracket after the number. The
    // step of one moves past the match just found, without which the search would find it for
    // ever.
    for (size_t p = 0; (p = caps.body.find("<scan:XResolution>", p)) != std::string::npos; ++p)
        offered.push_back(std::stoi(caps.body.substr(p + 18)));
    ASSERT_FALSE(offered.empty());
    // First and last are compared with the range's ends, so the document must list its resolutions
    // in rising order.
    EXPECT_EQ(offered.front(), lo);
    EXPECT_EQ(offered.back(), hi);
    for (int r : {75, 150, 300, 600})
        EXPECT_NE(std::find(offered.begin(), offered.end(), r), offered.end()) << r;
    // The LM9831 has no 16-bit path, and says so in both.
    EXPECT_EQ(json("depths"), "[8]");
    EXPECT_FALSE(has("RGB48"));
    // Announced where an avahi daemon runs; where none does, the server
    // says so once and serves by URL.
    const std::string log = testsupport::ReadText(m_run.File("serve.log"));
    size_t said = 0;
    for (size_t p = 0; (p = log.find("not announced", p)) != std::string::npos; ++p)
        ++said;
    EXPECT_TRUE(said == 1 || log.find("Announced as") != std::string::npos) << log;
    // The UUID stays across a restart.
    const size_t u = caps.body.find("<scan:UUID>");
    ASSERT_NE(u, std::string::npos);
    // 11 characters of opening tag, then the 36 of the UUID.
    const std::string uuid = caps.body.substr(u + 11, 36);
    // The restart happens in the same run directory and on the same port. A clean exit is required
    // first, as the server must end properly on SIGTERM.
    EXPECT_EQ(Stop(), 0);
    Start();
    EXPECT_NE(HttpRequestOnce(m_port, "GET", "/eSCL/ScannerCapabilities").body.find(uuid),
              std::string::npos);
}

// The configuration file's access list and port; the options win over it.
TEST_F(Serve, ConfigurationFileSetsAccessAndPort) {
    // SetUp has started a server without a configuration file; it has to go before another is run
    // in its place.
    Stop();
    const int port = testsupport::FreeTcpPort();
    const std::string conf = m_run.File("serve.conf");
    FILE* f = std::fopen(conf.c_str(), "w");
    std::fprintf(f, "# only a network this host is not on\nallow = 10.250.0.0/16\nport = %d\n",
                 port);
    std::fclose(f);
    // Start cannot be used here: it waits for a 200, which this server must not give to loopback,
    // and it passes a --port that would hide the one in the file.
    const std::string cmd = "cd " + testsupport::ShellQuote(m_run.Dir()) + " && exec " +
                            m_run.Env() + " " + testsupport::ShellQuote(SCANKIT_TOOL) +
                            " --simulate=ideal serve --config serve.conf >serve2.log 2>&1";
    // Kept in m_pid so that Stop, or TearDown after a failed check, ends this server too.
    m_pid = fork();
    if (m_pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Loopback is not in the file's list: the connection is refused
    // before any request is read.
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
        HttpConnection c;
        // A successful connect already shows that the port was taken from the file, since nothing
        // on the command line names it.
        listening = c.Connect(port);
        if (listening) {
            HttpAnswer a;
            EXPECT_TRUE(c.SendRequest("GET", "/eSCL/ScannerStatus"));
            // Three seconds without a response head, and the status still 0: the client is not
            // even sent an error page.
            EXPECT_FALSE(c.ReadHead(a, 3000));
            EXPECT_EQ(a.status, 0);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(listening) << testsupport::ReadText(m_run.File("serve2.log"));
    EXPECT_EQ(Stop(), 0);
    // --allow on the command line wins over the file.
    m_port = port;
    // Start passes the port set just above, so the server comes back where it was. Returning
    // without a failure already means that loopback got its 200, which the file's list alone would
    // deny.
    Start("--config serve.conf --allow 127.0.0.0/8");
    EXPECT_EQ(m_port, port);
    EXPECT_EQ(HttpRequestOnce(port, "GET", "/eSCL/ScannerStatus").status, 200);
    // A bad line stops the server before it serves, naming the line.
    f = std::fopen(conf.c_str(), "w");
    // The first line is valid, so the complaint must be about the second and not about the file as
    // a whole.
    std::fprintf(f, "port = 8090\nfrobnicate = yes\n");
    std::fclose(f);
    // Run in the foreground: this returns because the tool gives up on the file before it starts
    // serving.
    const tooltest::Result bad = m_run.Run({"--simulate=ideal", "serve", "--config", "serve.conf"});
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
}

// One colour mode under its two names, the one in the eSCL settings and the one of the tool's
// --mode option.
struct ModeCase {
    const char* escl;
    const char* tool;
};

// GoogleTest finds this by the type's namespace and prints the mode's name in failures instead of
// the raw bytes of two pointers.
void PrintTo(const ModeCase& m, std::ostream* os) {
    *os << m.escl;
}

// Adds the mode as a parameter to the server fixture, so each mode runs as a test of its own with
// its own server.
class ServeModes : public Serve, public ::testing::WithParamInterface<ModeCase> {};

// Each format's image holds the tool's pixels: PNG and the lossless PDF
// page exactly, JPEG within its quality. A second fetch is 404.
TEST_P(ServeModes, JobsEqualTheToolsScans) {
    const ModeCase m = GetParam();
    for (int dpi : {75, 150, 300}) {
        const std::string tag = std::string(m.tool) + "-" + std::to_string(dpi);
        // One scan by the tool serves as the reference for all three formats. It comes before the
        // jobs of this resolution, as the tool and a pending job would compete for the scan port.
        const Pixels ref = ToolScan({"--mode", m.tool, "--resolution", std::to_string(dpi)},
                                    "tool-" + tag + ".png");
        // ToolScan records a failure but still returns; stopping here avoids comparing against an
        // empty image.
        ASSERT_GT(ref.width, 0u);
        for (const char* mime : {"image/png", "application/pdf", "image/jpeg"}) {
            SCOPED_TRACE(tag + " " + mime);
            const std::string job = Post(Settings(m.escl, dpi, mime));
            ASSERT_FALSE(job.empty());
            // The size is asked for before the page is fetched, so it must be known by then, and
            // asking must not use the job up.
            const std::string info = HttpRequestOnce(m_port, "GET", job + "/ScanImageInfo").body;
            EXPECT_NE(info.find("<scan:ActualWidth>" + std::to_string(ref.width) + "<"),
                      std::string::npos)
                << info;
            EXPECT_NE(info.find("<scan:ActualHeight>" + std::to_string(ref.height) + "<"),
                      std::string::npos)
                << info;
            // Of the three types only application/pdf starts with an a. PNG and JPEG share one
            // name without a telling extension, so the image has to be recognised by its contents.
            const std::string name = "job-" + tag + (mime[0] == 'a' ? ".pdf" : ".img");
            const std::string file = Fetch(job, name);
            EXPECT_EQ(HttpRequestOnce(m_port, "GET", job + "/NextDocument").status, 404);
            std::string image = file;
            if (std::string(mime) == "application/pdf") {
                // Takes the page's image out of the PDF as it is stored, without rendering, so no
                // scaling can blur the comparison. The tool numbers its files from 000.
                ASSERT_EQ(testsupport::RunCommand("pdfimages -png " +
                                                  testsupport::ShellQuote(file) + " " +
                                                  testsupport::ShellQuote(file + "-page")),
                          0);
                image = file + "-page-000.png";
            }
            Pixels got;
            ASSERT_TRUE(Decode(image, image + ".raw", got));
            // pdfimages gives a gray page with its ICC profile as RGB: the
            // three samples must agree, and one of them is the gray.
            if (got.channels == 3 && ref.channels == 1 && std::string(mime) == "application/pdf") {
                // Folds the three equal samples of each pixel into one, so that the page can be
                // compared with the one-channel reference.
                std::vector<uint8_t> gray(got.samples.size() / 3);
                for (size_t i = 0; i < gray.size(); ++i) {
                    ASSERT_EQ(got.samples[3 * i], got.samples[3 * i + 1]);
                    ASSERT_EQ(got.samples[3 * i], got.samples[3 * i + 2]);
                    gray[i] = got.samples[3 * i];
                }
                got.samples = gray;
                got.channels = 1;
            }
            ASSERT_EQ(got.width, ref.width);
            ASSERT_EQ(got.height, ref.height);
            ASSERT_EQ(got.channels, ref.channels);
            // PNG and PDF must match to the last sample, and are done here; what follows is the
            // tolerance for JPEG.
            if (std::string(mime) != "image/jpeg") {
                EXPECT_TRUE(got.samples == ref.samples);
                continue;
            }
            double sum = 0;
            int worst = 0;
            for (size_t i = 0; i < ref.samples.size(); ++i) {
                const int d = std::abs(int(got.samples[i]) - int(ref.samples[i]));
                sum += d;
                worst = std::max(worst, d);
            }
            const double mean = sum / double(ref.samples.size());
            // Line art's hard edges ring in JPEG; tones stay close.
            EXPECT_LT(mean, std::string(m.escl) == "BlackAndWhite1" ? 12.0 : 2.5);
            EXPECT_GT(mean, 0.0); // lossy: not the PNG passed off as JPEG
        }
    }
}

// The tool's mode names serve as test names because GoogleTest takes nothing but letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Modes, ServeModes,
                         ::testing::Values(ModeCase{"RGB24", "color"},
                                           ModeCase{"Grayscale8", "gray"},
                                           ModeCase{"BlackAndWhite1", "lineart"}),
                         [](const auto& info) { return std::string(info.param.tool); });

// 150/300 inch from the corner, 600 x 450 of them: at 300 dpi exactly
// 600 x 450 pixels, the tool's scan of the same area in mm.
TEST_F(Serve, RegionGivesExactlyTheAskedPixels) {
    // Two resolutions show that the region is a size on paper: the 600 by 450 units give 600 x 450
    // pixels at 300 dpi and 300 x 225 at 150.
    for (int dpi : {300, 150}) {
        const std::string job =
            Post(Settings("RGB24", dpi, "image/png",
                          "<pwg:XOffset>150</pwg:XOffset><pwg:YOffset>300</pwg:YOffset>"
                          "<pwg:Width>600</pwg:Width><pwg:Height>450</pwg:Height>"));
        ASSERT_FALSE(job.empty());
        Pixels got;
        const std::string file = Fetch(job, "region.png");
        ASSERT_TRUE(Decode(file, file + ".raw", got));
        EXPECT_EQ(got.width, 600u * unsigned(dpi) / 300);
        EXPECT_EQ(got.height, 450u * unsigned(dpi) / 300);
        // The same area in millimetres: 150/300 inch is 12.7 mm, 300/300 is 25.4, 600/300 is 50.8
        // and 450/300 is 38.1. Equal samples then prove the position as well as the size.
        const Pixels ref = ToolScan({"--mode", "color", "--resolution", std::to_string(dpi), "-l",
                                     "12.7", "-t", "25.4", "-x", "50.8", "-y", "38.1"},
                                    "region-tool.png");
        EXPECT_EQ(ref.width, got.width);
        EXPECT_EQ(ref.height, got.height);
        EXPECT_TRUE(got.samples == ref.samples);
    }
}

TEST_F(Serve, DeleteMidTransferEndsTheScan) {
    EndMidTransfer([&](HttpConnection& c, const std::string& job) {
        // Sent on a second connection while the first is still in its transfer, so the server must
        // take requests during a scan.
        EXPECT_EQ(HttpRequestOnce(m_port, "DELETE", job).status, 200);
        // The stream ends without its last chunk.
        HttpAnswer rest;
        // The response head went into another answer inside EndMidTransfer, so the encoding is set
        // by hand for ReadBody to go on decoding chunks.
        rest.headers["transfer-encoding"] = "chunked";
        // Reads whatever was still in flight, for up to five seconds, until the server closes.
        // Without the final chunk a client can tell a cut page from a whole one.
        c.ReadBody(rest, std::string::npos, 5000);
        EXPECT_FALSE(rest.complete);
        const std::string status = HttpRequestOnce(m_port, "GET", "/eSCL/ScannerStatus").body;
        // A deleted job stays in the status document, marked as cancelled, so its client can still
        // learn how it ended.
        EXPECT_NE(status.find("<pwg:JobState>Canceled<"), std::string::npos) << status;
    });
}

TEST_F(Serve, ClientClosingMidTransferEndsTheScan) {
    // No DELETE is sent: the closed connection alone has to make the server give up the scan and
    // free the port.
    EndMidTransfer([&](HttpConnection& c, const std::string&) { c.Close(); });
}

TEST_F(Serve, SecondClientGets503ThenSucceeds) {
    const std::string first = Post(Settings("Grayscale8", 150, "image/png"));
    ASSERT_FALSE(first.empty());
    // The scanner is taken as soon as the job is accepted, before anybody has fetched a page.
    EXPECT_EQ(State(), "Processing");
    HttpAnswer busy;
    // A refused job has no path, hence the empty string; the status is read from the answer.
    EXPECT_EQ(Post(Settings("RGB24", 75, "image/jpeg"), &busy), "");
    EXPECT_EQ(busy.status, 503);
    // Fetching the page finishes the first job, which is what lets the next one in.
    Fetch(first, "first.png");
    // The port may be let go a moment after the last byte has arrived, so the second job waits for
    // it rather than racing it.
    ASSERT_TRUE(PortFreeWithin(std::chrono::milliseconds(1000)));
    const std::string second = Post(Settings("RGB24", 75, "image/jpeg"));
    ASSERT_FALSE(second.empty());
    Fetch(second, "second.jpg");
    EXPECT_TRUE(PortFreeWithin(std::chrono::milliseconds(1000)));
    EXPECT_EQ(State(), "Idle");
}

TEST_F(Serve, UnfetchedJobIsDroppedAndTheScannerFreed) {
    const std::string job = Post(Settings("RGB24", 150, "image/jpeg"));
    ASSERT_FALSE(job.empty());
    // Shows that the unfetched job really holds the scanner, without which the wait below would
    // pass at once.
    EXPECT_TRUE(SH_IsScanPortBusy());
    // The server's job time-out is 3 s.
    EXPECT_TRUE(PortFreeWithin(std::chrono::milliseconds(6000)));
    // Dropping the job also removes its document: a client that comes too late gets a 404, not a
    // late scan.
    EXPECT_EQ(HttpRequestOnce(m_port, "GET", job + "/NextDocument").status, 404);
}

TEST_F(Serve, ToolScanningMeansBusy) {
    // A 600 dpi page keeps the tool's hold on the port long enough.
    const std::string cmd = "cd " + testsupport::ShellQuote(m_run.Dir()) + " && " + m_run.Env() +
                            " " + testsupport::ShellQuote(SCANKIT_TOOL) +
                            " --simulate=ideal scan --resolution 1200 -o big.png >/dev/null 2>&1";
    // The tool runs beside the test so that the server can be asked while the scan is going on.
    std::thread tool([&] { testsupport::RunCommand(cmd); });
    // Waits until the tool really holds the port; posting earlier would let the server win it. The
    // limit keeps a tool that fails to start from hanging the test.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!SH_IsScanPortBusy() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HttpAnswer a;
    // From here to the join the checks are EXPECT and not ASSERT: leaving the function with the
    // thread still joinable would terminate the whole test program.
    EXPECT_EQ(Post(Settings("RGB24", 75, "image/jpeg"), &a), "");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(State(), "Processing");
    // The tool must have ended before the server can report itself idle and accept a job again.
    tool.join();
    EXPECT_EQ(State(), "Idle");
    EXPECT_FALSE(Post(Settings("RGB24", 75, "image/jpeg")).empty());
}

// Hostile requests: each a clear 4xx, the server alive and the scanner
// free after every one.
TEST_F(Serve, HostileRequestsGetA4xx) {
    const std::string head = kSettingsHead;
    // Closes the root that the shared head leaves open, so a case gives just the elements it is
    // about.
    auto doc = [&](const std::string& inner) { return head + inner + "</scan:ScanSettings>"; };
    // Kept as text, the reference is merely a colour mode nobody knows. That is why the table
    // expects a 409 for it, as for any unknown mode.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" +
        doc("<scan:ColorMode>&c;</scan:ColorMode>");
    std::string deep = head;
    for (int i = 0; i < 3000; ++i)
        deep += "<x>";
    // The status tells where a request failed: 400 when the document cannot be read, as with a
    // negative or overflowing number, and 409 when it reads well but asks for something the
    // scanner cannot do, as with 299 dpi or a zero width. 413 is for an oversized body, 404 for
    // unknown paths and jobs, 405 for a wrong method.
    const struct {
        const char* what;
        std::string method, path, body;
        int status;
    } cases[] = {
        {"oversized body", "POST", "/eSCL/ScanJobs", std::string(200000, '<'), 413},
        {"malformed XML", "POST", "/eSCL/ScanJobs", "<scan:ScanSettings><", 400},
        {"not XML", "POST", "/eSCL/ScanJobs", "\x01\x02\xff\xfe", 400},
        {"empty body", "POST", "/eSCL/ScanJobs", "", 400},
        {"deep nesting", "POST", "/eSCL/ScanJobs", deep, 400},
        {"wrong root", "POST", "/eSCL/ScanJobs", "<ScanSettings/>", 400},
        {"entity bomb", "POST", "/eSCL/ScanJobs", bomb, 409},
        {"external entity", "POST", "/eSCL/ScanJobs",
         "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
             doc("<pwg:DocumentFormat>&x;</pwg:DocumentFormat>"),
         409},
        {"negative resolution", "POST", "/eSCL/ScanJobs",
         doc("<scan:XResolution>-300</scan:XResolution>"), 400},
        {"NaN resolution", "POST", "/eSCL/ScanJobs",
         doc("<scan:XResolution>NaN</scan:XResolution>"), 400},
        {"huge resolution", "POST", "/eSCL/ScanJobs",
         doc("<scan:XResolution>999999</scan:XResolution>"), 409},
        {"resolution past int", "POST", "/eSCL/ScanJobs",
         doc("<scan:XResolution>4294967296</scan:XResolution>"), 400},
        {"odd resolution", "POST", "/eSCL/ScanJobs",
         doc("<scan:XResolution>299</scan:XResolution>"), 409},
        {"huge region", "POST", "/eSCL/ScanJobs",
         doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:Width>1000000</pwg:Width><pwg:Height>1000000"
             "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"),
         409},
        {"region off the bed", "POST", "/eSCL/ScanJobs",
         doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:XOffset>999999</pwg:XOffset></pwg:ScanRegion>"
             "</pwg:ScanRegions>"),
         409},
        {"negative offset", "POST", "/eSCL/ScanJobs",
         doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:XOffset>-30</pwg:XOffset></pwg:ScanRegion>"
             "</pwg:ScanRegions>"),
         400},
        {"NaN width", "POST", "/eSCL/ScanJobs",
         doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:Width>nan</pwg:Width></pwg:ScanRegion>"
             "</pwg:ScanRegions>"),
         400},
        {"empty region", "POST", "/eSCL/ScanJobs",
         doc("<pwg:ScanRegions><pwg:ScanRegion><pwg:Width>0</pwg:Width></pwg:ScanRegion>"
             "</pwg:ScanRegions>"),
         409},
        {"unknown format", "POST", "/eSCL/ScanJobs",
         doc("<pwg:DocumentFormat>image/tiff</pwg:DocumentFormat>"), 409},
        {"unknown mode", "POST", "/eSCL/ScanJobs", doc("<scan:ColorMode>CMYK64</scan:ColorMode>"),
         409},
        {"16 bits on an 8-bit scanner", "POST", "/eSCL/ScanJobs",
         doc("<scan:ColorMode>RGB48</scan:ColorMode>"), 409},
        {"feeder", "POST", "/eSCL/ScanJobs", doc("<pwg:InputSource>Feeder</pwg:InputSource>"), 409},
        {"dot segments", "GET", "/eSCL/../../etc/passwd", "", 404},
        {"encoded dots", "GET", "/eSCL/%2e%2e/%2e%2e/etc/passwd", "", 404},
        {"job id with a path", "GET", "/eSCL/ScanJobs/../../../etc/passwd/NextDocument", "", 404},
        {"unknown job", "GET", "/eSCL/ScanJobs/00000000-0000-4000-8000-000000000000/NextDocument",
         "", 404},
        {"unknown job's info", "GET", "/eSCL/ScanJobs/zzz/ScanImageInfo", "", 404},
        {"delete unknown job", "DELETE", "/eSCL/ScanJobs/00000000-0000-4000-8000-000000000000", "",
         404},
        {"wrong method", "PUT", "/eSCL/ScanJobs", "x", 405},
        {"status by POST", "POST", "/eSCL/ScannerStatus", "", 405},
        {"long path", "GET", "/eSCL/" + std::string(100000, 'a'), "", 414},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a connection of its own, so one that the server cuts off cannot disturb
        // the next.
        const HttpAnswer a = HttpRequestOnce(m_port, c.method, c.path, c.body);
        if (c.status == 414) // past the header cap: refused, whatever the code's wording
            EXPECT_TRUE(a.status >= 400 && a.status < 500) << a.status;
        else
            EXPECT_EQ(a.status, c.status) << a.body;
        // Checked after each request, so that a refused job that kept the scanner is reported
        // under its own name.
        EXPECT_FALSE(SH_IsScanPortBusy());
    }
    // Slow headers: silent connections are closed after the idle time-out
    // (2 s here) while other clients are served.
    std::vector<std::unique_ptr<HttpConnection>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<HttpConnection>());
        ASSERT_TRUE(slow.back()->Connect(m_port));
        // The blank line that ends the headers is missing, so the server is left waiting for the
        // rest of the request.
        ASSERT_TRUE(slow.back()->Send("GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: x\r\nX-Slow:"));
    }
    // Asked while all eight are still hanging, so they must not use up what the server needs for
    // other clients.
    EXPECT_EQ(HttpRequestOnce(m_port, "GET", "/eSCL/ScannerStatus").status, 200);
    HttpAnswer never;
    EXPECT_FALSE(slow.front()->ReadHead(never, 6000)); // closed, no answer
    slow.clear();
    // A thousand connections at once: those past the caps are refused, and
    // the server serves again once they are gone.
    std::vector<std::unique_ptr<HttpConnection>> many;
    for (int i = 0; i < 1000; ++i) {
        many.push_back(std::make_unique<HttpConnection>());
        // The result is ignored, since connections past the caps may well fail; what counts is
        // that the server survives them.
        many.back()->Connect(m_port);
    }
    many.clear();
    // Gives the server a moment to notice that the connections are gone and to free their places.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(HttpRequestOnce(m_port, "GET", "/eSCL/ScannerStatus").status, 200);
    // And it still scans.
    const std::string job = Post(Settings("RGB24", 75, "image/jpeg"));
    ASSERT_FALSE(job.empty());
    Fetch(job, "after-hostile.jpg");
    EXPECT_TRUE(PortFreeWithin(std::chrono::milliseconds(1000)));
    // After all of this the server must still end on SIGTERM with status 0, which a crash or a
    // hang would spoil.
    EXPECT_EQ(Stop(), 0);
}

} // namespace
