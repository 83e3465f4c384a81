// Where the scan goes, for every writer of images: the tool's -o, the
// measurement's -o, SS_Scan2File and IQ_Scan2File, each given the same
// kinds of target (a new name, a private file, links, a private device
// node, a FIFO with a reader, a directory, the longest name, a file system
// that fills up). A regular file is replaced whole or left as it was, a
// link's target is replaced and the link stays, a device or FIFO is written
// as a stream by the tool and refused by the exports (their bitmaps are
// written by positions), and nothing else is destroyed or left behind.
#include "support/Command.h"
#include "support/StackSession.h"
#include "support/TempDir.h"
#include "tools/ToolRun.h"

#include "Failure.h"
#include "RunTool.h"
#include "platform/Clock.h"
#include "platform/StillImage.h"
#include "scankit/iq.h"
#include "scankit/ss.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The seam for a fault the disk reports only at write-back: fsync of a
// descriptor whose file name contains g_failFsyncOf fails with EIO. It
// stands in for the C library's fsync in this whole test program (the
// platform library's calls included); unset, it is the real one.
std::atomic<const char*> g_failFsyncOf{nullptr};

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    if (const char* part = g_failFsyncOf.load()) {
        char name[4096];
        const ssize_t n =
            readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
        if (n > 0 && std::string(name, size_t(n)).find(part) != std::string::npos) {
            errno = EIO;
            return -1;
        }
    }
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

using testsupport::ReadText;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteText;

constexpr const char* kOld = "the earlier image";
// A file size limit far below any of the scans (bytes).
constexpr rlim_t kSmallLimit = 4096;

enum class Target { New, Private, Link, Dangling, Device, Fifo, Directory, LongName, Full };

struct Case {
    Target target;
    const char* name;
    bool streamOk; // the tool and the measurement succeed
    bool apiOk;    // SS_Scan2File and IQ_Scan2File succeed
};

const Case kCases[] = {
    {Target::New, "new name", true, true},
    {Target::Private, "existing file of mode 0600", true, true},
    {Target::Link, "symbolic link to a file", true, true},
    {Target::Dangling, "dangling symbolic link", false, false},
    {Target::Device, "private character device", true, false},
    {Target::Fifo, "FIFO with a reader", true, false},
    {Target::Directory, "directory", false, false},
    {Target::LongName, "name of 255 bytes", true, true},
    {Target::Full, "full file system (RLIMIT_FSIZE)", false, false},
};

// A reader at the far end of a FIFO, draining it while the writer runs.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : m_fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (m_fd >= 0)
            m_thread = std::thread([this] { Drain(); });
    }
    ~FifoReader() { Stop(); }
    bool Ok() const { return m_fd >= 0; }
    // Everything the writer sent.
    const std::string& Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        return m_got;
    }

private:
    void Drain() {
        char buf[65536];
        for (;;) {
            const bool last = m_stop.load();
            const ssize_t n = read(m_fd, buf, sizeof buf);
            if (n > 0) {
                m_got.append(buf, size_t(n));
                continue;
            }
            if (last)
                return;
            usleep(1000);
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::string m_got;
    std::thread m_thread;
};

struct Outcome {
    int code = -1; // 0 written; else the exit status or SS_GetErrCode
    std::string err;
};

struct Writer {
    const char* name;
    const char* ext;   // the file name's ending
    const char* magic; // the first bytes of what it writes
    int failCode;      // exit status or error code of a refused target
    // Writes to `path`; `fileSizeLimit` (bytes, 0 = none) caps the files
    // the writer may make.
    std::function<Outcome(const std::string& path, rlim_t fileSizeLimit)> run;
    bool inProcess;
};

// The tool run with a file size limit: the shell lowers it (its unit is
// 512 bytes for /bin/sh) and ignores SIGXFSZ, so a write past it fails
// with EFBIG as on a full disk instead of killing the tool.
Outcome RunTool(const std::vector<std::string>& args, rlim_t limit) {
    tooltest::ToolRun run;
    if (limit)
        run.SetShellPrefix("trap '' XFSZ; ulimit -f " + std::to_string(limit / 512) + "; ");
    const tooltest::Result r = run.Run(args);
    return {r.status, r.err};
}

// An export run in this process with a file size limit for its length.
Outcome RunLimited(rlim_t limit, const std::function<bool()>& write) {
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    void (*oldHandler)(int) = SIG_DFL;
    if (limit) {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit low = {limit, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &low);
    }
    Outcome o;
    const bool ok = write();
    if (limit) {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    o.code = ok ? 0 : SS_GetErrCode();
    return o;
}

SSScanStruct SmallScan() {
    SSScanStruct s{};
    int16_t reserved = 0;
    SS_GetDefaultScanStruct(&reserved, &s);
    s.request.imageType = 0;
    s.request.resolution = 100;
    s.request.left = 1.0f;
    s.request.top = 1.0f;
    s.request.right = 2.0f;
    s.request.bottom = 2.0f;
    return s;
}

const Writer kWriters[] = {
    {"scankit scan -o", ".pnm", "P6", 3,
     [](const std::string& path, rlim_t limit) {
         return RunTool(
             {"--simulate=ideal", "scan", "--resolution", "50", "-x", "50", "-y", "50", "-o", path},
             limit);
     },
     false},
    {"scankit measure -o", ".bmp", "BM", 3,
     [](const std::string& path, rlim_t limit) {
         return RunTool({"--simulate=ideal", "measure", "noise", "-o", path}, limit);
     },
     false},
    {"SS_Scan2File", ".bmp", "BM", 2,
     [](const std::string& path, rlim_t limit) {
         return RunLimited(limit, [&] {
             SSScanStruct s = SmallScan();
             return SS_Scan2File(path.c_str(), &s, 0) == 1;
         });
     },
     true},
    {"IQ_Scan2File", ".bmp", "BM", 2,
     [](const std::string& path, rlim_t limit) {
         return RunLimited(limit,
                           [&] { return IQ_Scan2File(path.c_str(), 0, 100, 1, 1, 2, 2) == 0; });
     },
     true},
};

struct stat LStat(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Every entry of `dir` but "." and "..", hidden ones included.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

class OutputTargetTest : public ::testing::Test {
protected:
    // One writer over every case.
    void RunCases(const Writer& w) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            TempDir dir;
            const bool ok = w.inProcess ? c.apiOk : c.streamOk;
            std::string path = dir.File("out" + std::string(w.ext));
            std::vector<std::string> left = {"out" + std::string(w.ext)};
            std::unique_ptr<FifoReader> reader;
            switch (c.target) {
            case Target::New:
                break;
            case Target::Private:
            case Target::Full:
                WriteText(path, kOld);
                ASSERT_EQ(chmod(path.c_str(), 0600), 0);
                break;
            case Target::Link:
                ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
                WriteText(dir.File("real/target.bmp"), kOld);
                ASSERT_EQ(symlink("real/target.bmp", path.c_str()), 0);
                left.push_back("real");
                break;
            case Target::Dangling:
                ASSERT_EQ(symlink("nothing-here", path.c_str()), 0);
                break;
            case Target::Device:
                if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                    GTEST_SKIP() << "cannot make a private device node here (" << strerror(errno)
                                 << "); needs CAP_MKNOD";
                break;
            case Target::Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                reader = std::make_unique<FifoReader>(path);
                ASSERT_TRUE(reader->Ok());
                break;
            case Target::Directory:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                break;
            case Target::LongName: {
                std::string name(255 - std::strlen(w.ext), 'n');
                name += w.ext;
                path = dir.File(name);
                left = {name};
                break;
            }
            }
            const Outcome o = w.run(path, c.target == Target::Full ? kSmallLimit : 0);
            const std::string fifoGot = reader ? reader->Stop() : "";
            EXPECT_EQ(o.code, ok ? 0 : w.failCode) << o.err;
            std::printf("%-20s %-34s -> %d %s", w.name, c.name, o.code,
                        o.err.empty() ? "\n" : o.err.c_str());

            // What is on disk afterwards.
            const struct stat st = LStat(path);
            // (A FIFO or device is never opened again: a FIFO would wait.)
            const std::string text = S_ISREG(LStat(path).st_mode) ? ReadText(path) : "";
            switch (c.target) {
            case Target::New:
            case Target::LongName:
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(text.rfind(w.magic, 0), 0u);
                break;
            case Target::Private:
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file's permission bits stay";
                EXPECT_EQ(text.rfind(w.magic, 0), 0u);
                break;
            case Target::Full:
                EXPECT_EQ(text, kOld) << "a failed write keeps the earlier file";
                break;
            case Target::Link:
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
                EXPECT_EQ(ReadText(dir.File("real/target.bmp")).rfind(w.magic, 0), 0u);
                EXPECT_EQ(Entries(dir.File("real")).size(), 1u) << "nothing else beside it";
                break;
            case Target::Dangling:
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_NE(access(dir.File("nothing-here").c_str(), F_OK), 0);
                break;
            case Target::Device:
                EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device node is never replaced";
                EXPECT_EQ(st.st_rdev, makedev(1, 3));
                break;
            case Target::Fifo:
                EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a FIFO is never replaced";
                if (ok)
                    EXPECT_EQ(fifoGot.rfind(w.magic, 0), 0u)
                        << "the reader got " << fifoGot.size() << " bytes";
                else
                    EXPECT_EQ(fifoGot.size(), 0u);
                break;
            case Target::Directory:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_TRUE(Entries(path).empty());
                break;
            }
            // No temporary file, no lock, nothing but the target.
            std::vector<std::string> now = Entries(dir.Path());
            std::sort(now.begin(), now.end());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(now, left);
        }
    }
};

TEST_F(OutputTargetTest, TheTool) {
    RunCases(kWriters[0]);
}

TEST_F(OutputTargetTest, TheMeasurement) {
    RunCases(kWriters[1]);
}

// A file system that fills up is told as such in every format, whatever
// the writer was doing when the write failed (a bitmap's seek writes out
// what the stream buffered, and had been told as a pipe's refusal).
TEST_F(OutputTargetTest, AFullFileSystemIsTheCauseInEveryFormat) {
    for (const char* format : {"bmp", "pnm", "png", "tiff", "jpeg", "pdf"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const Outcome o = RunTool({"--simulate=ideal", "scan", "--resolution", "100", "-x", "50",
                                   "-y", "50", "--format", format, "-o", dir.File("out")},
                                  kSmallLimit);
        EXPECT_EQ(o.code, 3) << o.err;
        EXPECT_NE(o.err.find("could not be written: it is larger than the file system or the "
                             "file size limit allows"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(o.err.find("seek"), std::string::npos) << o.err;
    }
}

// A flush to disk that fails at the commit: exit 3, the earlier file kept,
// no temporary file left. The tool runs in this process (RunTool) for the
// seam above to reach it.
TEST_F(OutputTargetTest, AFlushThatFailsAtTheCommitKeepsTheEarlierFile) {
    TempDir dir;
    setenv("SCANKIT_REGISTRY", dir.File("registry.reg").c_str(), 1);
    setenv("SCANKIT_SYSTEM_DIR", dir.File("state").c_str(), 1);
    platform::Clock::UseVirtual(1000, 1);
    ASSERT_NE(sim::Simulator::Instance("ideal"), nullptr);
    TempDir out;
    const std::string path = out.File("out.png");
    WriteText(path, kOld);
    const std::vector<std::string> args = {
        "scankit", "--simulate=ideal", "scan", "--resolution", "50", "-x", "20", "-y", "20", "-o",
        path};
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    scankit_tool::ToolCommands commands = scankit_tool::DefaultCommands();
    commands.prepare = [] {}; // no signal handlers in a test process
    const auto run = [&](std::string& err) {
        std::ostringstream o, e;
        const int rc = scankit_tool::RunTool(int(args.size()), argv.data(), o, e, commands);
        err = e.str();
        return rc;
    };
    std::string err;
    g_failFsyncOf = "/.out.png.";
    const int rc = run(err);
    g_failFsyncOf = nullptr;
    EXPECT_EQ(rc, scankit_tool::kExitFile) << err;
    EXPECT_NE(err.find("Input/output error"), std::string::npos) << err;
    EXPECT_EQ(ReadText(path), kOld);
    EXPECT_EQ(Entries(out.Path()), std::vector<std::string>{"out.png"});
    // The same run without the fault replaces the file.
    EXPECT_EQ(run(err), scankit_tool::kExitOk) << err;
    EXPECT_EQ(ReadText(path).substr(1, 3), "PNG");
    platform::StiSetSimulatorScenario("");
    unsetenv("SCANKIT_REGISTRY");
    unsetenv("SCANKIT_SYSTEM_DIR");
}

TEST_F(OutputTargetTest, TheExports) {
    testsupport::StackSession session("ideal");
    ASSERT_TRUE(session.Ok());
    RunCases(kWriters[2]);
    RunCases(kWriters[3]);
}

} // namespace
