// Every fault the simulated scanner can show, injected in every phase of a
// scan through the SH_ exports: the failing call says so and names its
// cause (the connection's, or the scan's: SH_GetScanFailure), it returns
// within the driver's time-outs on the virtual clock, the scanner's locks
// are free afterwards, and the next scan without the fault gives the bytes
// of a clean scan. The matrix is printed to the test log.
//
// Faults in the middle of the scan start (the calibration's scans, the
// upload of the calibration tables) are armed by a device file between the
// driver and the simulator, which watches the wire for the transfer that
// opens the phase and switches the simulator's fault on right there.
//
// Built into test_e2e_usb (SCANKIT_E2E_OVER_USB) the same matrix runs over
// the "usb:" back end: the arming file sits behind the libusb test double,
// so each simulated fault reaches the driver as libusb reports it (no
// device, time-out, stall, short transfer), and one more row pulls the
// cable: the double's unplug, after which libusb itself answers every call.
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/StillImage.h"
#include "scankit/ss.h"
#include "sim/RegisterMap.h"
#include "transport/USBInterface.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;

enum class Phase { Open, Connect, Calibration, TableUpload, Streaming, Parking };
constexpr Phase kPhases[] = {Phase::Open,        Phase::Connect,   Phase::Calibration,
                             Phase::TableUpload, Phase::Streaming, Phase::Parking};

const char* PhaseName(Phase p) {
    switch (p) {
    case Phase::Open:
        return "open";
    case Phase::Connect:
        return "connect";
    case Phase::Calibration:
        return "calibration";
    case Phase::TableUpload:
        return "table upload";
    case Phase::Streaming:
        return "streaming";
    case Phase::Parking:
        return "parking";
    }
    return "?";
}

// What the arming device file watches for and what it switches on.
struct Trigger {
    Phase phase = Phase::Open;
    sim::Faults faults;
    bool active = false; // watching
    bool fired = false;  // the fault is on
    // Table upload: the memory-port write after this many scan starts.
    int calibrationScans = 0;
    int scanStarts = 0;
    int memoryWritesAfterCalibration = 0;
    bool chipTypeRead = false;
    // Streaming: on with the user's scan start (faults the simulator
    // decides once per scan), else after the scan start returned.
    bool atScanStart = false;
    bool unplug = false; // pull the cable instead of a simulator fault
};
Trigger g_trigger;
sim::Simulator* g_sim = nullptr;
// Pulls the cable (the usb: path only).
void (*g_unplug)() = nullptr;

void Inject(const Trigger& t) {
    if (t.unplug && g_unplug)
        g_unplug();
    else
        g_sim->SetFaults(t.faults);
}

void Fire() {
    if (g_trigger.active && !g_trigger.fired) {
        g_trigger.fired = true;
        Inject(g_trigger);
    }
}

// The packets of a write transfer: does it start a scan, write the memory
// port, read the chip type?
struct WireWrite {
    bool startsScan = false, sendsHome = false, writesMemory = false, readsChipType = false;
};
WireWrite Inspect(const uint8_t* buf, uint32_t len) {
    WireWrite w;
    uint32_t at = 0;
    while (at + transport::kHeaderSize <= len) {
        const uint8_t op = buf[at], r = buf[at + 1];
        const uint32_t count = (uint32_t(buf[at + 2]) << 8) | buf[at + 3];
        const bool inc = op & transport::kOpIncrement;
        auto covers = [&](uint8_t reg) {
            return count > 0 && (inc ? r <= reg && r + count > reg : r == reg);
        };
        at += transport::kHeaderSize;
        if (op & transport::kOpRead) {
            w.readsChipType |= covers(sim::reg::kChipType);
            break;
        }
        if (covers(sim::reg::kMemData))
            w.writesMemory = true;
        if (covers(sim::reg::kCommand)) {
            const uint32_t i = inc ? uint32_t(sim::reg::kCommand - r) : count - 1;
            if (at + i < len && buf[at + i] == sim::reg::kCmdScan)
                w.startsScan = true;
            if (at + i < len && buf[at + i] == sim::reg::kCmdHome)
                w.sendsHome = true;
        }
        at += count;
    }
    return w;
}

class ArmingFile final : public platform::IDeviceFile {
public:
    explicit ArmingFile(std::unique_ptr<platform::IDeviceFile> inner) : m_inner(std::move(inner)) {}
    uint32_t Read(void* buf, uint32_t len, uint32_t& got) override {
        BeforeTransfer();
        const uint32_t rc = m_inner->Read(buf, len, got);
        if (m_chipTypeArmed) {
            g_trigger.chipTypeRead = true;
            m_chipTypeArmed = false;
        }
        return rc;
    }
    uint32_t Write(const void* buf, uint32_t len, uint32_t& written) override {
        BeforeTransfer();
        const WireWrite w = Inspect(static_cast<const uint8_t*>(buf), len);
        if (g_trigger.active && w.writesMemory &&
            g_trigger.scanStarts >= g_trigger.calibrationScans) {
            ++g_trigger.memoryWritesAfterCalibration;
            if (g_trigger.phase == Phase::TableUpload)
                Fire();
        }
        if (w.startsScan && g_trigger.phase == Phase::Streaming && g_trigger.atScanStart &&
            g_trigger.scanStarts == g_trigger.calibrationScans)
            Fire();
        // Parking: from the home command after the user's scan started.
        if (w.sendsHome && g_trigger.phase == Phase::Parking &&
            g_trigger.scanStarts > g_trigger.calibrationScans)
            Fire();
        const uint32_t rc = m_inner->Write(buf, len, written);
        m_chipTypeArmed = w.readsChipType;
        if (g_trigger.active && w.startsScan && ++g_trigger.scanStarts == 1 &&
            g_trigger.phase == Phase::Calibration)
            Fire();
        return rc;
    }
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                       uint32_t& returned) override {
        BeforeTransfer();
        const uint32_t rc = m_inner->IoControl(code, in, inLen, out, outLen, returned);
        if (code == platform::kIoctlReadRegisters && in && inLen >= sizeof(platform::IoBlock)) {
            const auto* b = static_cast<const platform::IoBlock*>(in);
            if (b->offset <= sim::reg::kChipType && b->offset + b->length > sim::reg::kChipType)
                g_trigger.chipTypeRead = true;
        }
        return rc;
    }
    void Cancel() override { m_inner->Cancel(); }

private:
    void BeforeTransfer() {
        if (g_trigger.phase == Phase::Connect && g_trigger.chipTypeRead)
            Fire();
    }
    std::unique_ptr<platform::IDeviceFile> m_inner;
    bool m_chipTypeArmed = false;
};

// A colour scan of the chart, long enough that the chip has not made all
// its lines when the host starts reading; every scan recalibrates.
const SH_ScanRequest kRequest = ChartRequest(0, 150, 4.8f, 5.8f, 6.3f, 8.3f);
constexpr int32_t kBlock = 16;

// The driver's longest wait is the home move's (the carriage's full travel
// at the slowest speed, about a minute); no failing call may take longer
// than a few of them on the virtual clock.
constexpr uint32_t kMaxCallMs = 240000;
constexpr uint32_t kMaxCaseRealMs = 30000;

#if SCANKIT_E2E_OVER_USB
constexpr const char* kPath = "usb:";
#else
constexpr const char* kPath = "sim:";
#endif

struct Kind {
    const char* name;
    sim::Faults faults;
    bool unplug;             // the cable pulled (usb: only)
    int32_t connectCause[2]; // SH_GetConnectFailure when the open or connection fails
    // One transfer fails, the next may work: the driver may retry and
    // ride it out, provided the image is right.
    bool oneShot;
    const char* impossible[6]; // per phase: why it cannot occur there, or null
    // Per phase from calibration on: SH_GetScanFailure of the failing scan
    // call (the scan start, the short block read, the scan end after a
    // complete image, or the next scan start after a failed park).
    int32_t scanCause[6];
};

sim::Faults With(void (*set)(sim::Faults&)) {
    sim::Faults f;
    set(f);
    return f;
}

constexpr const char* kNoImageData = "no image data are read in this phase";
constexpr const char* kChipTypeOnce = "the chip type is read only while connecting";
constexpr const char* kNoMemory = "nothing is written to the memory port in this phase";
constexpr const char* kNoLamp = "the lamp is not waited for in this phase";
[[maybe_unused]] constexpr const char* kNoCable =
    "the sim: path has no cable (its 'device gone' row); test_e2e_usb pulls it";
constexpr const char* kKilledHolder =
    "needs a second process: ContentionTest kills the lock holder at random points";
constexpr const char* kNoHomeWait =
    "nothing waits for the home sensor here (the park after the last line "
    "does not wait: the parking row)";

const Kind kKinds[] = {
    {"failed transfer",
     With([](sim::Faults& f) { f.failAfterBytes = 0; }),
     false,
     {SH_CONNECT_DEVICE_GONE, SH_CONNECT_DEVICE_GONE},
     true,
     {},
     {0, 0, SH_SCAN_TRANSFER_FAILED, SH_SCAN_MEMORY_WRITE, SH_SCAN_TRANSFER_FAILED,
      SH_SCAN_PARK_FAILED}},
    {"short transfer",
     With([](sim::Faults& f) {
         f.failAfterBytes = 2;
         f.shortInsteadOfFail = true;
     }),
     false,
     {SH_CONNECT_DEVICE_GONE, SH_CONNECT_DEVICE_GONE},
     true,
     {},
     {0, 0, SH_SCAN_TRANSFER_FAILED, SH_SCAN_MEMORY_WRITE, SH_SCAN_TRANSFER_FAILED,
      SH_SCAN_PARK_FAILED}},
    {"zero-length read",
     With([](sim::Faults& f) { f.readReturnsZero = true; }),
     false,
     {SH_CONNECT_DEVICE_GONE, SH_CONNECT_DEVICE_GONE},
     false,
     {},
     {0, 0, SH_SCAN_NO_DATA, SH_SCAN_EMPTY_READ, SH_SCAN_EMPTY_READ, SH_SCAN_EMPTY_READ}},
    {"stalled read",
     With([](sim::Faults& f) { f.stalledRead = true; }),
     false,
     {SH_CONNECT_DEVICE_GONE, SH_CONNECT_DEVICE_GONE},
     false,
     {},
     {0, 0, SH_SCAN_TIMED_OUT, SH_SCAN_TIMED_OUT, SH_SCAN_TIMED_OUT, SH_SCAN_TIMED_OUT}},
    {"no data ever",
     With([](sim::Faults& f) { f.noDataEver = true; }),
     false,
     {SH_CONNECT_OK, SH_CONNECT_OK},
     false,
     {kNoImageData, kNoImageData, nullptr, kNoImageData, nullptr, kNoImageData},
     {0, 0, SH_SCAN_NO_DATA, 0, SH_SCAN_NO_DATA, 0}},
    {"carriage never home",
     With([](sim::Faults& f) { f.neverHome = true; }),
     false,
     {SH_CONNECT_NOT_HOME, SH_CONNECT_NOT_HOME},
     false,
     {nullptr, nullptr, nullptr, kNoHomeWait, kNoHomeWait, nullptr},
     {0, 0, SH_SCAN_NOT_HOME, 0, 0, SH_SCAN_NOT_HOME}},
    {"device gone",
     With([](sim::Faults& f) { f.disappeared = true; }),
     false,
     {SH_CONNECT_DEVICE_GONE, SH_CONNECT_DEVICE_GONE},
     false,
     {},
     {0, 0, SH_SCAN_DEVICE_GONE, SH_SCAN_DEVICE_GONE, SH_SCAN_DEVICE_GONE, SH_SCAN_PARK_FAILED}},
    {"wrong chip type",
     With([](sim::Faults& f) { f.wrongChipType = 5; }),
     false,
     {SH_CONNECT_UNKNOWN_CHIP, SH_CONNECT_UNKNOWN_CHIP},
     false,
     {nullptr, nullptr, kChipTypeOnce, kChipTypeOnce, kChipTypeOnce, kChipTypeOnce},
     {}},
    {"lamp never warm",
     With([](sim::Faults& f) { f.lampNeverWarm = true; }),
     false,
     {SH_CONNECT_OK, SH_CONNECT_OK},
     false,
     {kNoLamp, kNoLamp, nullptr, kNoLamp, kNoLamp, kNoLamp},
     {0, 0, SH_SCAN_LAMP_NOT_WARM, 0, 0, 0}},
    {"memory-port write fails",
     With([](sim::Faults& f) { f.memoryWriteFails = true; }),
     false,
     {SH_CONNECT_OK, SH_CONNECT_OK},
     false,
     {kNoMemory, kNoMemory, nullptr, nullptr, kNoMemory, kNoMemory},
     {0, 0, SH_SCAN_MEMORY_WRITE, SH_SCAN_MEMORY_WRITE, 0, 0}},
    {"truncated frame",
     With([](sim::Faults& f) { f.truncateAfterLines = 3; }),
     false,
     {SH_CONNECT_OK, SH_CONNECT_OK},
     false,
     {kNoImageData, kNoImageData, nullptr, kNoImageData, nullptr, kNoImageData},
     {0, 0, SH_SCAN_DATA_STOPPED, 0, SH_SCAN_DATA_STOPPED, 0}},
#if SCANKIT_E2E_OVER_USB
    // Pulled before the open, there is no scanner to list. The cable goes
    // just after the transfer that opens the phase has passed the double,
    // so the park's own command still arrives: the next scan start finds
    // the scanner gone (a park whose transfer fails: the "device gone"
    // row).
    {"cable pulled",
     sim::Faults{},
     true,
     {SH_CONNECT_NO_SCANNER, SH_CONNECT_DEVICE_GONE},
     false,
     {},
     {0, 0, SH_SCAN_DEVICE_GONE, SH_SCAN_DEVICE_GONE, SH_SCAN_DEVICE_GONE, SH_SCAN_DEVICE_GONE}},
#else
    {"cable pulled",
     sim::Faults{},
     true,
     {SH_CONNECT_OK, SH_CONNECT_OK},
     false,
     {kNoCable, kNoCable, kNoCable, kNoCable, kNoCable, kNoCable},
     {}},
#endif
    {"lock holder killed",
     sim::Faults{},
     false,
     {SH_CONNECT_OK, SH_CONNECT_OK},
     false,
     {kKilledHolder, kKilledHolder, kKilledHolder, kKilledHolder, kKilledHolder, kKilledHolder},
     {}},
};

// The scan cause as the table shows it: code and sentence.
std::string ScanCause() {
    return std::to_string(SH_GetScanFailure()) + " " + SH_GetScanFailureText();
}

struct Row {
    std::string kind, phase, outcome, cause, note;
    int32_t scanCause = -1; // SH_GetScanFailure of the failing scan call
    std::string scanText;   // and SH_GetScanFailureText
    uint32_t ms = 0;
    bool lockFree = false, nextIdentical = false;
    uint32_t realMs = 0; // the faulty case in real time
};

class FaultMatrixTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        UseRepeatableIdealScanner();
        g_sim = m_sim;
        // The scanner reached through the arming device file.
        platform::DeviceFileBackend backend;
        backend.open = [](const std::string& rest,
                          uint32_t& error) -> std::unique_ptr<platform::IDeviceFile> {
            auto inner = platform::DeviceFiles::Open("sim:" + rest, error);
            if (!inner)
                return nullptr;
            return std::make_unique<ArmingFile>(std::move(inner));
        };
        platform::DeviceFiles::RegisterBackend("armed:", std::move(backend));
#if SCANKIT_E2E_OVER_USB
        s_usb = m_usb.get();
        g_unplug = [] { s_usb->unplug(0); };
        Replug();
#else
        std::string vendor, description;
        ASSERT_TRUE(platform::DeviceFiles::Describe("sim:ideal", vendor, description));
        const std::string key = std::string(platform::kStiDevicesKey) + "\\armed0";
        using platform::RegRoot;
        ASSERT_TRUE(platform::Registry::CreateKey(RegRoot::LocalMachine, key));
        platform::Registry::SetString(RegRoot::LocalMachine, key, "Vendor", vendor);
        platform::Registry::SetString(RegRoot::LocalMachine, key, "Description", description);
        platform::Registry::SetString(RegRoot::LocalMachine, key, "PortName", "armed:ideal");
        platform::StiSetSimulatorScenario("");
#endif
    }
    // A fresh plug into the libusb double: the cable back in, and the
    // double's transfer records dropped (they would grow over the matrix).
    void Replug() {
#if SCANKIT_E2E_OVER_USB
        m_usb->reset();
        m_usb->plug(0x0400, 0x1000, "armed:ideal");
#endif
    }
    void TearDown() override {
        g_unplug = nullptr;
        g_trigger = Trigger{};
        m_sim->SetFaults(sim::Faults{});
        StackFixture::TearDown();
    }

    // Nobody holds the scan port's or the device's mutex: another thread
    // takes each at once.
    static bool LocksFree() {
        bool free = true;
        std::thread t([&] {
            for (const char* name : {"SH_QdDrvr32", "VEZUVIV_MUTEX_"}) {
                auto m = platform::NamedMutex::Open(name);
                if (!m) {
                    free = false;
                    continue;
                }
                const auto r = m->Wait(0);
                if (r == platform::WaitResult::Acquired || r == platform::WaitResult::Abandoned)
                    m->Release();
                else
                    free = false;
            }
        });
        t.join();
        return free;
    }

    Scanned CleanScan() {
        void* port = SH_GetScanPort(0);
        if (!port) {
            ADD_FAILURE() << "no port after the fault: " << SH_GetConnectFailureText();
            return {};
        }
        Scanned s = ScanAll(kRequest, kBlock);
        EXPECT_EQ(SH_ReleaseScanPort(port), 1);
        return s;
    }

    template <class Call> auto Timed(Call&& call) {
        const uint32_t a = platform::Clock::Now();
        auto r = call();
        m_callMs = std::max(m_callMs, platform::Clock::Now() - a);
        return r;
    }

    // One scan's calls with the fault armed for `phase`. Returns whether
    // a call reported the failure; `image` gets what a complete scan
    // delivered.
    bool ScanWithFault(Phase phase, Row& row, Scanned& image) {
        uint8_t header[SH_SCAN_INFO_SIZE] = {};
        int32_t bpl = 0, order = 0;
        g_trigger.active = true;
        const int32_t started = Timed([&] { return SH_ScanInit(&kRequest, header, &bpl, &order); });
        if (!started) {
            g_trigger.active = false;
            row.scanCause = SH_GetScanFailure();
            row.scanText = SH_GetScanFailureText();
            row.cause = "SH_ScanInit 0: " + ScanCause();
            SH_ScanEnd();
            EXPECT_EQ(SH_GetScanFailure(), row.scanCause) << "the scan end keeps the start's cause";
            return true;
        }
        image.height = HeaderWord(header, 8);
        image.bpl = bpl;
        if (phase == Phase::Streaming && !g_trigger.atScanStart)
            Inject(g_trigger);
        std::vector<uint8_t> buf(size_t(kBlock) * size_t(bpl));
        for (;;) {
            const int32_t n = Timed([&] { return SH_Scan(buf.data(), kBlock); });
            if (n <= 0)
                break;
            image.data.insert(image.data.end(), buf.begin(), buf.begin() + size_t(n) * bpl);
            image.rows += n;
        }
        const int32_t readCause = SH_GetScanFailure();
        const std::string readText = SH_GetScanFailureText();
        const int32_t ended = Timed([] { return SH_ScanEnd(); });
        g_trigger.active = false;
        EXPECT_LE(image.rows, image.height);
        if (image.rows < image.height) {
            row.scanCause = readCause;
            row.scanText = readText;
            row.cause = "SH_Scan short: " + std::to_string(image.rows) + "/" +
                        std::to_string(image.height) + " lines: " + std::to_string(readCause) +
                        " " + readText;
            return true;
        }
        image.ok = true;
        if (!ended) {
            row.scanCause = SH_GetScanFailure();
            row.scanText = SH_GetScanFailureText();
            row.cause = "image complete, SH_ScanEnd 0: " + ScanCause();
            return true;
        }
        if (phase == Phase::Parking) {
            // The park does not wait for the carriage; the next scan start
            // waits for it and is the call that sees a failed park.
            const int32_t again =
                Timed([&] { return SH_ScanInit(&kRequest, header, &bpl, &order); });
            if (!again) {
                row.scanCause = SH_GetScanFailure();
                row.scanText = SH_GetScanFailureText();
                row.cause = "image complete, next SH_ScanInit 0: " + ScanCause();
                SH_ScanEnd();
                return true;
            }
            SH_ScanEnd();
        }
        row.cause = "image complete";
        return false;
    }

    Row RunCase(const Kind& k, Phase phase, const Scanned& reference) {
        Row row;
        row.kind = k.name;
        row.phase = PhaseName(phase);
        if (const char* impossible = k.impossible[int(phase)]) {
            row.outcome = "cannot occur";
            row.note = impossible;
            return row;
        }
        Replug();
        const auto realStart = std::chrono::steady_clock::now();
        g_trigger = Trigger{};
        g_trigger.phase = phase;
        g_trigger.faults = k.faults;
        g_trigger.unplug = k.unplug;
        g_trigger.calibrationScans = m_calibrationScans;
        g_trigger.atScanStart = k.faults.noDataEver || k.faults.truncateAfterLines >= 0;
        m_callMs = 0;

        bool failed = false;
        bool corrupt = false;
        void* port = nullptr;
        if (phase == Phase::Open || phase == Phase::Connect) {
            if (phase == Phase::Open)
                Inject(g_trigger);
            g_trigger.active = phase == Phase::Connect;
            port = Timed([] { return SH_GetScanPort(0); });
            g_trigger.active = false;
            failed = port == nullptr;
            row.cause = std::to_string(SH_GetConnectFailure()) + " " + SH_GetConnectFailureText();
            if (failed) {
                EXPECT_EQ(SH_GetConnectFailure(), k.connectCause[int(phase)])
                    << SH_GetConnectFailureText();
                EXPECT_NE(std::string(SH_GetConnectFailureText()), "")
                    << "a failed connection names its cause";
            } else {
                // A fault the connection rode out: the scan through it
                // must be right.
                Scanned s = ScanAll(kRequest, kBlock);
                corrupt = !s.ok || s.data != reference.data;
            }
        } else {
            port = SH_GetScanPort(0);
            EXPECT_NE(port, nullptr) << SH_GetConnectFailureText();
            Scanned image;
            failed = ScanWithFault(phase, row, image);
            // A complete image is right even when the scan end failed
            // after it (a park that failed past the last line).
            corrupt = (!failed || image.ok) && image.data != reference.data;
        }
        const bool reached = phase == Phase::Open ||
                             (phase == Phase::Streaming && !g_trigger.atScanStart) ||
                             g_trigger.fired;
        row.ms = m_callMs;
        m_sim->SetFaults(sim::Faults{});
        g_trigger = Trigger{};
        if (port) {
            EXPECT_EQ(SH_ReleaseScanPort(port), 1);
        }
#if SCANKIT_E2E_OVER_USB
        // The device handle went with the port (or with the failed open).
        EXPECT_EQ(m_usb->openHandles(), 0);
#endif

        row.lockFree = LocksFree();
        row.realMs = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - realStart)
                                  .count());
        Replug();
        const Scanned next = CleanScan();
        row.nextIdentical = next.ok && next.data == reference.data;

        EXPECT_TRUE(reached) << "the phase was never reached";
        row.outcome = failed ? "fails" : corrupt ? "CORRUPT" : "rode it out";
        EXPECT_FALSE(corrupt) << "a call succeeded with a wrong image";
        if (!k.oneShot) {
            EXPECT_TRUE(failed) << "a lasting fault went unreported: " << row.cause;
        }
        // A failed scan names its own cause, not a generic failure.
        if (failed && phase != Phase::Open && phase != Phase::Connect) {
            EXPECT_EQ(row.scanCause, k.scanCause[int(phase)]) << row.cause;
            EXPECT_FALSE(row.scanText.empty()) << "a failed scan's cause has a sentence";
        }
        EXPECT_LE(row.ms, kMaxCallMs);
        // Real time too: the virtual clock must not hide a wait on a real
        // one (a generous bound, for loaded and sanitizer runs).
        EXPECT_LT(row.realMs, kMaxCaseRealMs);
        EXPECT_TRUE(row.lockFree);
        EXPECT_TRUE(row.nextIdentical) << "the next clean scan differs";
        return row;
    }

    uint32_t m_callMs = 0;
    int m_calibrationScans = 0;
#if SCANKIT_E2E_OVER_USB
    static inline testsupport::FakeUsb* s_usb = nullptr;
#endif
};

TEST_F(FaultMatrixTest, EveryFaultInEveryPhase) {
    // The clean scan, and how many scans its start makes before the
    // user's (the calibration's).
    g_trigger = Trigger{};
    g_trigger.phase = Phase::Streaming; // watch only
    g_trigger.active = true;
    g_trigger.calibrationScans = 1 << 30;
    const Scanned reference = CleanScan();
    ASSERT_TRUE(reference.ok);
#if SCANKIT_E2E_OVER_USB
    ASSERT_GT(m_usb->count(), 0) << "the scans go through the libusb double";
#endif
    const int starts = g_trigger.scanStarts;
    g_trigger = Trigger{};
    ASSERT_GE(starts, 2) << "calibration scans, then the user's";
    m_calibrationScans = starts - 1;
    // The tables are uploaded after the last calibration scan.
    g_trigger.active = true;
    g_trigger.phase = Phase::Streaming;
    g_trigger.calibrationScans = m_calibrationScans;
    const Scanned again = CleanScan();
    const int uploads = g_trigger.memoryWritesAfterCalibration;
    g_trigger = Trigger{};
    ASSERT_TRUE(again.ok);
    ASSERT_TRUE(again.data == reference.data) << "clean scans repeat byte for byte";
    ASSERT_GT(uploads, 0) << "the calibration tables go to the memory port after calibrating";

    std::vector<Row> rows;
    for (const Kind& k : kKinds)
        for (Phase p : kPhases) {
            SCOPED_TRACE(std::string(k.name) + " / " + PhaseName(p));
            rows.push_back(RunCase(k, p, reference));
        }
    std::printf("fault matrix over the %s path\n", kPath);
    std::printf("%-24s %-13s %-13s %8s %6s %-5s %-5s %s\n", "fault", "phase", "outcome", "ms",
                "real", "lock", "next", "cause / why it cannot occur");
    for (const Row& r : rows) {
        if (!r.note.empty()) {
            std::printf("%-24s %-13s %-13s %8s %6s %-5s %-5s %s\n", r.kind.c_str(), r.phase.c_str(),
                        r.outcome.c_str(), "-", "-", "-", "-", r.note.c_str());
            continue;
        }
        std::printf("%-24s %-13s %-13s %8u %6u %-5s %-5s %s\n", r.kind.c_str(), r.phase.c_str(),
                    r.outcome.c_str(), r.ms, r.realMs, r.lockFree ? "free" : "HELD",
                    r.nextIdentical ? "same" : "DIFF", r.cause.c_str());
    }
}

// The scan pipeline carries the hardware's cause: SS_GetErrCode -1 and
// SS_GetScanFailure name what failed in the scan start, a block read and
// the scan end; an error of the pipeline's own has no hardware cause.
TEST_F(FaultMatrixTest, ThePipelineCarriesTheScanCause) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(SS_ConnectScannerAuto(), 0);
    int16_t reserved = 0;
    SSScanStruct desc{};
    ASSERT_EQ(SS_GetDefaultScanStruct(&reserved, &desc), 1);
    desc.request = kRequest;
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0, order = 0;
    // A clean scan counts the scans its start makes before the user's.
    int32_t readCause = 0; // SS_GetScanFailure after the reads
    auto scan = [&](int32_t& rows) {
        std::vector<uint8_t> buf(size_t(kBlock) * size_t(stride));
        for (int32_t n; (n = SS_Scan(buf.data(), int16_t(kBlock))) > 0;)
            rows += n;
        readCause = SS_GetScanFailure();
        return SS_ScanEnd();
    };
    g_trigger = Trigger{};
    g_trigger.phase = Phase::Streaming; // watch only
    g_trigger.active = true;
    g_trigger.calibrationScans = 1 << 30;
    ASSERT_EQ(SS_ScanInit(&desc, info, &stride, &order), 1);
    int32_t cleanRows = 0;
    ASSERT_EQ(scan(cleanRows), 1);
    ASSERT_EQ(cleanRows, HeaderWord(info, 8));
    const int calibrationScans = g_trigger.scanStarts - 1;
    ASSERT_GE(calibrationScans, 1);

    EXPECT_EQ(SS_ScanInit(nullptr, info, &stride, &order), 0);
    EXPECT_EQ(SS_GetErrCode(), 1);
    EXPECT_EQ(SS_GetScanFailure(), 0);
    EXPECT_STREQ(SS_GetScanFailureText(), "");

    struct Case {
        const char* name;
        Phase phase;
        sim::Faults faults;
        int32_t cause;
    };
    const Case cases[] = {
        {"lamp never warm", Phase::Calibration,
         With([](sim::Faults& f) { f.lampNeverWarm = true; }), SH_SCAN_LAMP_NOT_WARM},
        {"device gone", Phase::Streaming, With([](sim::Faults& f) { f.disappeared = true; }),
         SH_SCAN_DEVICE_GONE},
        {"device gone", Phase::Parking, With([](sim::Faults& f) { f.disappeared = true; }),
         SH_SCAN_PARK_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + PhaseName(c.phase));
        g_trigger = Trigger{};
        g_trigger.phase = c.phase;
        g_trigger.faults = c.faults;
        g_trigger.calibrationScans = calibrationScans;
        g_trigger.active = true;
        const int32_t started = SS_ScanInit(&desc, info, &stride, &order);
        int32_t rows = 0;
        int32_t ended = 1;
        if (started) {
            if (c.phase == Phase::Streaming)
                Inject(g_trigger);
            ended = scan(rows);
        } else {
            SS_ScanEnd();
        }
        g_trigger = Trigger{};
        m_sim->SetFaults(sim::Faults{});
        EXPECT_EQ(started != 0, c.phase != Phase::Calibration);
        if (started) {
            // Only the park's failure leaves the image whole; either way
            // the scan end reports the chip it could not stop or park.
            EXPECT_EQ(rows == HeaderWord(info, 8), c.phase == Phase::Parking) << rows;
            // A short read says so by itself, before the scan end.
            if (c.phase == Phase::Streaming) {
                EXPECT_EQ(readCause, c.cause);
            }
            EXPECT_EQ(ended, 0);
        }
        EXPECT_EQ(SS_GetErrCode(), -1);
        EXPECT_EQ(SS_GetScanFailure(), c.cause) << SS_GetScanFailureText();
        EXPECT_STREQ(SS_GetScanFailureText(), SH_GetScanFailureText());
        EXPECT_NE(std::string(SS_GetScanFailureText()), "");
        // The scanner is back for the next case.
        ASSERT_NE(SS_ConnectScannerAuto(), 0);
    }
    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
}

} // namespace
