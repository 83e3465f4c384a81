// Test fixture of the still-image driver module: a recording device control,
// a scripted "fake:" device-file back end that speaks the register command
// protocol, a private registry and system directory, and a namespace for the
// module's named objects so parallel test processes stay apart.
#pragma once

#include "platform/Clock.h"
#include "platform/Com.h"
#include "platform/DeviceFile.h"
#include "platform/IpcName.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/Sti.h"
#include "stidriver/HalcyonUsd.h"
#include "stidriver/ModuleState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace stidriver_test {

using platform::HRESULT;

// Waits (real time, bounded) until `pred` holds.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    // Uses the steady clock and not platform::Clock, so the limit still runs out when a test has
    // switched the module to virtual time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is tested before the deadline, so a condition that already holds succeeds
    // without sleeping, even with a time-out of 0, and one that comes true during the last sleep
    // still counts.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Tests keep this object on the stack or in a unique_ptr, so releasing the last reference must not
// delete it, and it has to outlive the driver objects that use it. The log is kept for Count and
// Has.
class FakeDeviceControl final
    : public platform::RefCounted<platform::IStiDeviceControl, platform::LastRelease::Keep> {
public:
    explicit FakeDeviceControl(std::string port) : m_port(std::move(port)) {}

    // Clears the output pointer and refuses each interface, so the driver has to manage with the
    // control it was given.
    HRESULT QueryInterface(const platform::GUID&, void** out) override {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    HRESULT GetMyDevicePortName(char16_t* buf, uint32_t chars) override {
        // The terminator needs room too: "fake:0" has six characters and therefore needs a buffer
        // of seven units. `chars` counts units, not bytes.
        if (m_port.size() + 1 > chars)
            return platform::E_INVALIDARG;
        for (size_t i = 0; i < m_port.size(); ++i)
            buf[i] = static_cast<char16_t>(m_port[i]);
        buf[m_port.size()] = 0;
        return platform::S_OK;
    }
    HRESULT WriteToErrorLog(uint32_t type, const char16_t* text, HRESULT) override {
        std::string line;
        // Each UTF-16 unit is cut to one byte, so only ASCII text survives and can be searched
        // for. The text must be zero-terminated.
        for (const char16_t* p = text; *p; ++p)
            line += static_cast<char>(*p);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        // The listener logs at every poll; keep memory bounded.
        if (m_lines.size() < 20000)
            m_lines.push_back({type, line});
        return platform::S_OK;
    }
    // Lines containing `part`.
    int Count(const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts matching lines, not occurrences: a line containing `part` twice adds one.
        int n = 0;
        for (const auto& l : m_lines)
            n += l.second.find(part) != std::string::npos;
        return n;
    }
    // Stricter than Count: the whole line and its type must match.
    bool Has(const std::string& line, uint32_t type) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& l : m_lines) {
            if (l.second == line && l.first == type)
                return true;
        }
        return false;
    }

private:
    std::string m_port;
    // Mutable because the const lookups lock it as well, while driver threads may be logging.
    mutable std::mutex m_mutex;
    std::vector<std::pair<uint32_t, std::string>> m_lines;
    size_t m_count = 0;
};

// One scripted device behind every "fake:..." port name ("fake:missing"
// does not open).
struct FakeDevice {
    struct Ioctl {
        uint32_t code;
        // A copy of the caller's block, whose pointer may be stale after the call, so tests should
        // look at `data` for the bytes. It stays zeroed for codes that carry no register block.
        platform::IoBlock block;
        std::vector<uint8_t> data; // block data (register commands) or in bytes
    };
    // A read header with the platform clock's tick at its arrival, which lets tests check when a
    // register was polled, in virtual time too.
    struct RegRead {
        uint8_t reg;
        uint32_t tick;
    };

    // Held by the fake file for the whole of each operation and taken by the accessors below. It
    // is not recursive, so calling an accessor while holding it deadlocks.
    std::mutex mutex;
    uint8_t regs[256] = {};
    std::vector<std::vector<uint8_t>> writes;
    std::vector<Ioctl> ioctls;
    std::vector<RegRead> regReads;
    int reads = 0;
    // The register chosen by the last read header, waiting for the next Read; -1 when none is
    // armed.
    int pendingReg = -1;
    // Failure script: Win32 codes returned by the next operations (0 = ok).
    uint32_t failWrite = 0, failRead = 0, failIoctl = 0;
    // Stays in force until Reset, whereas a failure code is used up by one operation.
    bool shortWrite = false;
    // Register 7 keeps its "reset pending" bit however often it is cleared.
    bool stickyCommand = false;
    uint32_t channelInfo[3] = {4, 0, 0};

    // There is one device per process, so the fixture calls this before each test to drop
    // registers, records and failure script left by the previous one.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        std::fill(std::begin(regs), std::end(regs), 0);
        writes.clear();
        ioctls.clear();
        regReads.clear();
        reads = 0;
        pendingReg = -1;
        failWrite = failRead = failIoctl = 0;
        shortWrite = stickyCommand = false;
        channelInfo[0] = 4;
    }
    // Forgets only the records. Registers, an armed read and the failure script stay, so a test
    // can clear between steps without losing its set-up.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        writes.clear();
        ioctls.clear();
        regReads.clear();
        reads = 0;
    }
    void Set(uint8_t reg, uint8_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        regs[reg] = value;
    }
    // Returns a copy, because a reference would be read after the lock is gone while a driver
    // thread may still append.
    std::vector<std::vector<uint8_t>> Writes() {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    std::vector<Ioctl> Ioctls() {
        std::lock_guard<std::mutex> lock(mutex);
        return ioctls;
    }
    std::vector<RegRead> RegReads() {
        std::lock_guard<std::mutex> lock(mutex);
        return regReads;
    }
    // `regReads` is left out because those headers are already counted among the writes.
    size_t Accesses() {
        std::lock_guard<std::mutex> lock(mutex);
        return writes.size() + ioctls.size() + static_cast<size_t>(reads);
    }
};

// Allocated once and never deleted, so it remains valid for driver threads that still run while
// the process shuts down.
inline FakeDevice& Fake() {
    static auto* device = new FakeDevice;
    return *device;
}

// Holds no state of its own. Each open file works on the one shared device, so a header written
// through one handle arms the read of another.
class FakeFile final : public platform::IDeviceFile {
public:
    uint32_t Read(void* buf, uint32_t len, uint32_t& got) override {
        FakeDevice& d = Fake();
        std::lock_guard<std::mutex> lock(d.mutex);
        ++d.reads;
        got = 0;
        // The exchange returns the code and clears it, so one operation fails and the next
        // succeeds. An armed register stays armed, since the reset below is not reached.
        if (d.failRead)
            return std::exchange(d.failRead, 0);
        auto* out = static_cast<uint8_t*>(buf);
        // Every byte is the same register's value; the register does not advance. Without an armed
        // register the buffer is filled with zeros.
        for (uint32_t i = 0; i < len; ++i)
            out[i] = d.pendingReg >= 0 ? d.regs[d.pendingReg] : 0;
        d.pendingReg = -1;
        got = len;
        return platform::win32::kSuccess;
    }
    uint32_t Write(const void* buf, uint32_t len, uint32_t& written) override {
        FakeDevice& d = Fake();
        std::lock_guard<std::mutex> lock(d.mutex);
        const auto* p = static_cast<const uint8_t*>(buf);
        // Recorded before the failure checks, so a transfer that fails or is cut short still
        // appears in Writes().
        d.writes.emplace_back(p, p + len);
        written = 0;
        if (d.failWrite)
            return std::exchange(d.failWrite, 0);
        // Reports success with half the length and applies nothing to the registers, so only a
        // caller that compares the counts notices.
        if (d.shortWrite) {
            written = len / 2;
            return platform::win32::kSuccess;
        }
        // Exactly four bytes with the lowest operation bit set form a read header, for instance
        // {1, 0x45, 0, 1}.
        if (len == 4 && (p[0] & 1)) {
            d.pendingReg = p[1];
            d.regReads.push_back({p[1], platform::Clock::TickCount()});
        } else if (len >= 4 && p[0] == 0) {
            // All data bytes go to the one register and the last stays: {0, 0x59, 0, 1, 0xCC}
            // leaves 0xCC in 0x59. Other operations are recorded but change no register.
            for (uint32_t i = 4; i < len; ++i)
                d.regs[p[1]] = p[i];
            // Puts the bit back after each write, so clearing with 0x00 leaves 0x20 and the
            // driver's reset loop runs to its limit.
            if (p[1] == 0x07 && d.stickyCommand)
                d.regs[0x07] |= 0x20;
        }
        written = len;
        return platform::win32::kSuccess;
    }
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                       uint32_t& returned) override {
        FakeDevice& d = Fake();
        std::lock_guard<std::mutex> lock(d.mutex);
        FakeDevice::Ioctl rec{code, {}, {}};
        if ((code == platform::kIoctlWriteRegisters || code == platform::kIoctlReadRegisters) &&
            in && inLen >= sizeof(platform::IoBlock)) {
            // Reached only after the length check, as a shorter input could not hold a whole
            // block.
            rec.block = *static_cast<const platform::IoBlock*>(in);
            if (rec.block.data)
                rec.data.assign(rec.block.data, rec.block.data + rec.block.length);
        } else if (in) {
            const auto* p = static_cast<const uint8_t*>(in);
            rec.data.assign(p, p + inLen);
        }
        // Also recorded before the failure check, so tests can inspect the request that failed.
        d.ioctls.push_back(rec);
        returned = 0;
        if (d.failIoctl)
            return std::exchange(d.failIoctl, 0);
        if (code == platform::kIoctlGetChannelAlignRqst && out && outLen >= sizeof d.channelInfo) {
            std::memcpy(out, d.channelInfo, sizeof d.channelInfo);
            returned = sizeof d.channelInfo;
        } else if (code == platform::kIoctlReadRegisters && out) {
            // A fixed pattern, not the register contents. It differs from the 0xA5 of other codes,
            // so the bytes show which path answered.
            std::memset(out, 0x5A, outLen);
            returned = outLen;
        } else if (out && outLen) {
            std::memset(out, 0xA5, outLen);
            returned = outLen;
        }
        return platform::win32::kSuccess;
    }
    // Read never waits for data, so there is nothing to cancel.
    void Cancel() override {}
};

inline void RegisterFakeBackend() {
    platform::DeviceFileBackend backend;
    backend.open = [](const std::string& rest,
                      uint32_t& error) -> std::unique_ptr<platform::IDeviceFile> {
        // `rest` is the port name after the "fake:" prefix. Any other name opens a file on the
        // same shared device.
        if (rest == "missing") {
            error = platform::win32::kFileNotFound;
            return nullptr;
        }
        return std::make_unique<FakeFile>();
    };
    platform::DeviceFiles::RegisterBackend("fake:", backend);
}

// Owns one reference to a driver object.
class UsdRef {
public:
    // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. The reference handed out by CreateInstance is the one that reset() gives back.
    UsdRef() {
        void* out = nullptr;
        EXPECT_EQ(scandev::CHalcyonUsd::CreateInstance(nullptr, platform::IID_IStiUSD, &out),
                  platform::S_OK);
        m_usd = static_cast<platform::IStiUSD*>(out);
    }
    ~UsdRef() { reset(); }
    // A copy would hold the same pointer without its own reference and release it a second time.
    UsdRef(const UsdRef&) = delete;
    UsdRef& operator=(const UsdRef&) = delete;
    // Nulling the pointer lets a test release early and leaves the destructor nothing to do.
    void reset() {
        if (m_usd)
            m_usd->Release();
        m_usd = nullptr;
    }
    platform::IStiUSD* operator->() const { return m_usd; }
    platform::IStiUSD* get() const { return m_usd; }
    // The downcast is valid because the object comes from CHalcyonUsd::CreateInstance.
    scandev::CHalcyonUsd* impl() const { return static_cast<scandev::CHalcyonUsd*>(m_usd); }

private:
    platform::IStiUSD* m_usd = nullptr;
};

constexpr const char* kParamsKey = "SYSTEM\\StillImage\\Devices\\test0";
// The subkey SetDeviceData writes to; Initialize is given the parent key above.
constexpr const char* kDataKey = "SYSTEM\\StillImage\\Devices\\test0\\DeviceData";

// Gives each test its own directory, registry file and freshly reset module state. The order in
// SetUp matters: the environment variables come first so that what follows uses the private paths.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/scandev-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("SCANKIT_SYSTEM_DIR", m_dir.c_str(), 1);
        setenv("SCANKIT_REGISTRY", (m_dir + "/registry.reg").c_str(), 1);
        m_owner = getpid();
        // TearDown unlinks the shared section, but an unlinked one lives on for whoever has it
        // mapped, so each test opens it anew.
        scandev::ModuleState::ReopenShared();
        // Process-wide settings that an earlier test may have changed, such as suppression left on
        // by an escape.
        scandev::ModuleState::SetSleepTime(scandev::ModuleState::kDefaultSleepTimeMs);
        scandev::ModuleState::SetRawIoSuppressed(false);
        RegisterFakeBackend();
        Fake().Reset();
    }
    void TearDown() override {
        // A test may have switched to virtual time, which would otherwise carry over into the next
        // one.
        platform::Clock::UseReal();
        // Only the process that created the names removes them (a forked
        // child inherits this fixture but leaves the names to its parent).
        if (m_owner == getpid()) {
            platform::NamedMutex::Remove(scandev::kDeviceMutexName);
            platform::NamedMutex::Remove(scandev::kSleepMutexName);
            shm_unlink(platform::IpcName("section", scandev::ModuleState::kSectionName).c_str());
            std::system(("rm -rf '" + m_dir + "'").c_str());
        }
    }

    static void SetDeviceData(const char* name, const std::string& value) {
        ASSERT_TRUE(
            platform::Registry::SetString(platform::RegRoot::LocalMachine, kDataKey, name, value));
    }

    // Initialises `usd` on a fake port; the button set-up writes are cleared.
    void InitFake(UsdRef& usd, const std::string& port = "fake:0") {
        // Replaces and destroys the previous control, so an object initialised with that one must
        // be finished with it before a second call. As a fixture member it outlives the test's
        // local UsdRef objects.
        m_control = std::make_unique<FakeDeviceControl>(port);
        // A failing ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(usd->Initialize(m_control.get(), platform::STI_VERSION, kParamsKey),
                  platform::S_OK);
        Fake().Clear();
    }

    // Returns an empty string when the file does not exist, so a missing file and an empty one
    // look the same.
    std::string ErrorFileText() const {
        std::ifstream in(m_dir + "/vezuviv_error.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string m_dir;
    pid_t m_owner = 0;
    std::unique_ptr<FakeDeviceControl> m_control;
};

// Gives a braced list a type, since the gtest comparison macros cannot take a bare one as an
// argument.
inline std::vector<uint8_t> Frame(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

} // namespace stidriver_test
