// The network scanner against the tool on the same page: `scankit serve`
// on the simulator, a 300 dpi colour Letter page as JPEG fetched over
// loopback as a client does (the status until idle, POST of the job, GET of
// its document, written to a file) against `scankit scan` of the same page into a JPEG file (a
// fresh process: start, connect, calibrate, scan, write). Both run the same
// binary on the same scenario with the same settings and the default JPEG
// quality, round by round in alternating order; every round checks that
// the two images agree: the same size, the same quantisation tables (the
// same quality), and pixels within JPEG's and the sensor noise's tolerance.
// Goal: the network page no later than the file plus 10 %.
//
// Then the server's memory during a 600 dpi colour Letter page: the peak
// resident size (VmHWM) of the server process, reset before each page, for
// the first page of a fresh server and the highest of the next three;
// beside it the tool's own peak for the same page, and the pages' times.
// Goal: below 32 MiB.
//
//   bench_escl_stack [benchmark flags]
//   ESCL_BENCH_SCENARIOS="lm9831 ideal" (the default) picks the scenarios,
//   ESCL_BENCH_ROUNDS (default 5) the rounds; the figures are medians.
//
// The simulator runs inside each process (server and tool alike), so both
// peaks include it; the scanner's lock namespace is the benchmark's own.
#include "support/Command.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSpeedGoal = 1.10;       // network time / file time
constexpr long kMemoryGoalKb = 32 * 1024; // VmHWM, KiB
constexpr int kLetterWidth300 = 2550;     // 8.5 in in 1/300 in
constexpr int kLetterHeight300 = 3300;    // 11 in
constexpr const char* kLetterWidthMm = "215.9";
constexpr const char* kLetterHeightMm = "279.4";

// Mean |difference| per sample allowed between the two pages. Both are
// JPEG of the same quality; on a scenario with sensor noise the two scans
// also differ by the noise of two exposures (about 1 level on average).
constexpr double kMeanTolerance = 3.0;

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

// ---- JPEG: decoded pixels and quantisation tables -------------------------

struct Decoded {
    bool ok = false;
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

Decoded DecodeJpeg(const std::string& bytes) {
    Decoded d;
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Decoded{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return d;
    }
    jpeg_start_decompress(&cinfo);
    d.width = int(cinfo.output_width);
    d.height = int(cinfo.output_height);
    d.channels = cinfo.output_components;
    const size_t row = size_t(d.width) * size_t(d.channels);
    d.samples.resize(row * size_t(d.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = d.samples.data() + row * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d.ok = true;
    return d;
}

// The DQT segments of a JPEG file, concatenated: equal tables mean the
// same quality setting.
std::string QuantTables(const std::string& f) {
    std::string tables;
    size_t i = 2;
    while (i + 4 <= f.size() && uint8_t(f[i]) == 0xFF) {
        const uint8_t marker = uint8_t(f[i + 1]);
        const size_t len = (size_t(uint8_t(f[i + 2])) << 8) | uint8_t(f[i + 3]);
        if (marker == 0xDA || len < 2 || i + 2 + len > f.size())
            break; // the scan data begins
        if (marker == 0xDB)
            tables.append(f, i + 4, len - 2);
        i += 2 + len;
    }
    return tables;
}

struct Agreement {
    bool agree = false;
    double meanDiff = 0;
    std::string why;
};

Agreement Compare(const std::string& network, const std::string& file) {
    Agreement a;
    const Decoded n = DecodeJpeg(network), f = DecodeJpeg(file);
    if (!n.ok || !f.ok) {
        a.why = !n.ok ? "the network page is no JPEG" : "the file is no JPEG";
        return a;
    }
    if (n.width != f.width || n.height != f.height || n.channels != f.channels) {
        a.why = "sizes differ: " + std::to_string(n.width) + "x" + std::to_string(n.height) +
                " against " + std::to_string(f.width) + "x" + std::to_string(f.height);
        return a;
    }
    if (QuantTables(network) != QuantTables(file) || QuantTables(file).empty()) {
        a.why = "the JPEG qualities differ";
        return a;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < n.samples.size(); ++i)
        sum += uint64_t(std::abs(int(n.samples[i]) - int(f.samples[i])));
    a.meanDiff = n.samples.empty() ? 0 : double(sum) / double(n.samples.size());
    a.agree = a.meanDiff <= kMeanTolerance;
    if (!a.agree)
        a.why = "pixels differ by " + std::to_string(a.meanDiff) + " on average";
    return a;
}

// ---- processes --------------------------------------------------------------

// The environment every child gets: private settings and state, no
// simulator or device chosen from outside; the lock namespace is the
// benchmark's (inherited).
class Sandbox {
public:
    Sandbox() {
        m_env = {"TMPDIR=" + m_dir.Path(), "SCANKIT_REGISTRY=" + m_dir.File("registry.reg"),
                 "SCANKIT_SYSTEM_DIR=" + m_dir.Path()};
    }
    const testsupport::TempDir& Dir() const { return m_dir; }

    // Starts `scankit args...` in the sandbox; its pid (the tool itself,
    // no shell between), output to `log`.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& log) const {
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        if (chdir(m_dir.Path().c_str()) != 0)
            _exit(126);
        unsetenv("SCANKIT_SIMULATOR");
        unsetenv("SCANKIT_DEVICE");
        for (const std::string& e : m_env)
            putenv(const_cast<char*>(e.c_str()));
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(in, 0) < 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(SCANKIT_TOOL)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SCANKIT_TOOL, argv.data());
        _exit(127);
    }

    // Runs `scankit args...` to its end: its success and peak resident KiB.
    bool Run(const std::vector<std::string>& args, long* maxRssKb = nullptr) const {
        const pid_t pid = Spawn(args, m_dir.File("tool.log"));
        int status = 0;
        rusage use{};
        if (pid <= 0 || wait4(pid, &status, 0, &use) != pid)
            return false;
        if (maxRssKb)
            *maxRssKb = use.ru_maxrss;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    testsupport::TempDir m_dir;
    std::vector<std::string> m_env;
};

long StatusKb(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, k.size(), k) == 0)
            return std::strtol(line.c_str() + k.size(), nullptr, 10);
    return -1;
}

// Resets the process's peak resident size to its present size.
bool ResetPeak(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    out.close();
    return bool(out);
}

class Server {
public:
    Server(const Sandbox& box, const std::string& scenario) {
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
            m_port = testsupport::FreeTcpPort();
            m_pid = box.Spawn({"--simulate=" + scenario, "serve", "--port", std::to_string(m_port),
                               "--job-timeout", "120"},
                              box.Dir().File("serve.log"));
            for (int i = 0; i < 400 && m_pid > 0; ++i) {
                if (testsupport::HttpRequestOnce(m_port, "GET", "/eSCL/ScannerStatus").status ==
                    200)
                    return;
                int status;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_pid = -1; // the port was taken meanwhile: another one
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        Stop();
    }
    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Ok() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // One job: the page's bytes, empty on a failure.
    std::string Page(int dpi) const {
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:ScanSettings "
            "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
            "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.63</pwg:Version>"
            "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>"
            "escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits><pwg:XOffset>0</pwg:XOffset>"
            "<pwg:YOffset>0</pwg:YOffset><pwg:Width>" +
            std::to_string(kLetterWidth300) + "</pwg:Width><pwg:Height>" +
            std::to_string(kLetterHeight300) +
            "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions><pwg:InputSource>Platen"
            "</pwg:InputSource><scan:ColorMode>RGB24</scan:ColorMode><scan:XResolution>" +
            std::to_string(dpi) + "</scan:XResolution><scan:YResolution>" + std::to_string(dpi) +
            "</scan:YResolution><pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
            "</scan:ScanSettings>";
        // As eSCL clients do: the job once the scanner says it is idle (the
        // last job's end may still be parking the carriage).
        for (int i = 0; i < 400; ++i) {
            const std::string status =
                testsupport::HttpRequestOnce(m_port, "GET", "/eSCL/ScannerStatus").body;
            if (status.find("<pwg:State>Idle</pwg:State>") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        const testsupport::HttpAnswer job =
            testsupport::HttpRequestOnce(m_port, "POST", "/eSCL/ScanJobs", xml);
        const auto loc = job.headers.find("location");
        if (job.status != 201 || loc == job.headers.end())
            return "";
        const size_t path = loc->second.find("/eSCL/");
        if (path == std::string::npos)
            return "";
        const testsupport::HttpAnswer doc =
            testsupport::HttpRequestOnce(m_port, "GET", loc->second.substr(path) + "/NextDocument");
        return doc.status == 200 && doc.complete ? doc.body : "";
    }

private:
    void Stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_port = 0;
};

std::vector<std::string> ToolScan(const std::string& scenario, int dpi, const std::string& out) {
    return {"--simulate=" + scenario,
            "scan",
            "--mode",
            "Color",
            "--resolution",
            std::to_string(dpi),
            "-x",
            kLetterWidthMm,
            "-y",
            kLetterHeightMm,
            "-o",
            out};
}

// ---- the benchmarks ---------------------------------------------------------

struct SpeedRow {
    std::string scenario;
    double network = 0, file = 0, meanDiff = 0;
    bool agree = true;
    std::string why;
};
struct MemoryRow {
    std::string scenario;
    long idleKb = 0, firstKb = 0, laterKb = 0, toolKb = 0;
    double firstS = 0, laterS = 0, toolS = 0; // the pages' times
};
std::vector<SpeedRow> g_speed;
std::vector<MemoryRow> g_memory;

int Rounds() {
    const char* r = std::getenv("ESCL_BENCH_ROUNDS");
    const int n = r ? std::atoi(r) : 5;
    return std::clamp(n, 1, 100);
}

// One iteration is one round: the network page and the file, in turn first.
void BM_Speed(benchmark::State& state, std::string scenario) {
    Sandbox box;
    Server server(box, scenario);
    if (!server.Ok()) {
        state.SkipWithError("scankit serve did not start");
        return;
    }
    const std::string file = box.Dir().File("tool.jpg");
    // A page on each side first: the files the first scan writes (the
    // scanner's settings, the gamma tables) exist for the timed ones.
    if (server.Page(300).empty() || !box.Run(ToolScan(scenario, 300, file))) {
        state.SkipWithError("the first page failed");
        return;
    }
    SpeedRow row;
    row.scenario = scenario;
    std::vector<double> network, tofile, diffs;
    int round = 0;
    for (auto _ : state) {
        double tn = 0, tf = 0;
        std::string page;
        bool toolOk = false;
        for (int side = 0; side < 2; ++side) {
            const bool networkNow = (side == 0) == (round % 2 == 0);
            const auto t0 = Clock::now();
            if (networkNow) {
                page = server.Page(300);
                WriteFile(box.Dir().File("network.jpg"), page);
            } else {
                toolOk = box.Run(ToolScan(scenario, 300, file));
            }
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            (networkNow ? tn : tf) = s;
        }
        ++round;
        state.SetIterationTime(tn);
        if (page.empty() || !toolOk) {
            state.SkipWithError(page.empty() ? "the network page failed" : "scankit scan failed");
            return;
        }
        const Agreement a = Compare(page, ReadFile(file));
        if (!a.agree && row.agree) {
            row.agree = false;
            row.why = a.why;
        }
        network.push_back(tn);
        tofile.push_back(tf);
        diffs.push_back(a.meanDiff);
    }
    row.network = Median(network);
    row.file = Median(tofile);
    row.meanDiff = *std::max_element(diffs.begin(), diffs.end());
    state.counters["network_s"] = row.network;
    state.counters["file_s"] = row.file;
    state.counters["ratio"] = row.network / row.file;
    state.counters["mean_diff"] = row.meanDiff;
    if (!row.agree)
        state.SkipWithError(("the pages differ: " + row.why).c_str());
    g_speed.push_back(row);
}

// One iteration: a fresh server, its first 600 dpi page, then the next
// ones (the highest peak of those), and the tool's scan of the same page.
void BM_Memory(benchmark::State& state, std::string scenario) {
    MemoryRow row;
    row.scenario = scenario;
    std::vector<double> first, later, tool, idle, firstS, laterS, toolS;
    for (auto _ : state) {
        Sandbox box;
        Server server(box, scenario);
        if (!server.Ok()) {
            state.SkipWithError("scankit serve did not start");
            return;
        }
        idle.push_back(double(StatusKb(server.Pid(), "VmHWM")));
        long highest = 0;
        for (int page = 0; page < 4; ++page) {
            if (page > 0 && !ResetPeak(server.Pid())) {
                state.SkipWithError("the peak resident size cannot be reset (clear_refs)");
                return;
            }
            const auto t0 = Clock::now();
            if (server.Page(600).empty()) {
                state.SkipWithError("the 600 dpi page failed");
                return;
            }
            (page == 0 ? firstS : laterS)
                .push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            const long hwm = StatusKb(server.Pid(), "VmHWM");
            if (page == 0)
                first.push_back(double(hwm));
            else
                highest = std::max(highest, hwm);
        }
        later.push_back(double(highest));
        long toolKb = 0;
        const auto t0 = Clock::now();
        if (!box.Run(ToolScan(scenario, 600, box.Dir().File("tool600.jpg")), &toolKb)) {
            state.SkipWithError("scankit scan failed");
            return;
        }
        toolS.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        tool.push_back(double(toolKb));
    }
    row.idleKb = long(Median(idle));
    row.firstKb = long(Median(first));
    row.laterKb = long(Median(later));
    row.toolKb = long(Median(tool));
    row.firstS = Median(firstS);
    row.laterS = Median(laterS);
    row.toolS = Median(toolS);
    state.counters["first_page_MiB"] = row.firstKb / 1024.0;
    state.counters["later_pages_MiB"] = row.laterKb / 1024.0;
    state.counters["tool_MiB"] = row.toolKb / 1024.0;
    g_memory.push_back(row);
}

std::vector<std::string> Scenarios() {
    const char* s = std::getenv("ESCL_BENCH_SCENARIOS");
    std::istringstream in(s && *s ? s : "lm9831 ideal");
    std::vector<std::string> list;
    for (std::string w; in >> w;)
        list.push_back(w);
    return list;
}

std::string LoadAverage() {
    std::string load = ReadFile("/proc/loadavg");
    load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    return load.empty() ? "unknown" : load;
}

} // namespace

int main(int argc, char** argv) {
    const std::string loadBefore = LoadAverage();
    const int rounds = Rounds();
    for (const std::string& scenario : Scenarios()) {
        benchmark::RegisterBenchmark(("escl_vs_file_300dpi/" + scenario).c_str(), BM_Speed,
                                     scenario)
            ->Iterations(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("escl_memory_600dpi/" + scenario).c_str(), BM_Memory,
                                     scenario)
            ->Iterations(rounds)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n300 dpi colour Letter page as JPEG (quality 90 on both sides), median of %d "
                "rounds in alternating order; load average %s before, %s after:\n",
                rounds, loadBefore.c_str(), LoadAverage().c_str());
    std::printf("| scenario | eSCL over loopback s | scan to a file s | ratio | goal <= %.2f | "
                "images |\n|---|---:|---:|---:|---|---|\n",
                kSpeedGoal);
    bool met = true;
    for (const SpeedRow& r : g_speed) {
        const double ratio = r.network / r.file;
        met = met && ratio <= kSpeedGoal && r.agree;
        std::printf(
            "| %s | %.3f | %.3f | %.3f | %s | %s |\n", r.scenario.c_str(), r.network, r.file, ratio,
            ratio <= kSpeedGoal ? "met" : "NOT MET",
            r.agree ? ("agree (mean diff " + std::to_string(r.meanDiff).substr(0, 4) + ")").c_str()
                    : ("DIFFERENT: " + r.why).c_str());
    }
    std::printf("\nServer peak resident size (VmHWM) during a 600 dpi colour Letter JPEG page "
                "(simulator in process):\n");
    std::printf("| scenario | server idle MiB | first page MiB | later pages MiB | scankit scan "
                "MiB | goal < 32 MiB | first page s | later pages s | scankit scan s "
                "|\n|---|---:|---:|---:|---:|---|---:|---:|---:|\n");
    for (const MemoryRow& r : g_memory) {
        const bool ok = r.firstKb < kMemoryGoalKb && r.laterKb < kMemoryGoalKb;
        met = met && ok;
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %s | %.2f | %.2f | %.2f |\n",
                    r.scenario.c_str(), r.idleKb / 1024.0, r.firstKb / 1024.0, r.laterKb / 1024.0,
                    r.toolKb / 1024.0, ok ? "met" : "NOT MET", r.firstS, r.laterS, r.toolS);
    }
    return g_speed.empty() && g_memory.empty() ? 2 : met ? 0 : 1;
}
