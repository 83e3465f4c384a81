// The "usb:" back end under the whole stack, with the libusb test double:
// the register I/O controls become the chip's vendor control transfers,
// a scan sends the very frames it sends over "sim:", and a scanner that
// vanishes in any phase gives a clear error promptly and leaks nothing.
#include "e2e/ScanSupport.h"
#include "e2e/StackFixture.h"
#include "platform/DeviceFile.h"
#include "platform/Registry.h"
#include "platform/StillImage.h"
#include "scankit/ss.h"

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace e2e;

const SH_ScanRequest kColour = ChartRequest(0, 300, 4.8f, 5.8f, 7.7f, 7.3f);

class UsbPathTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        UseRepeatableIdealScanner();
    }
    // The transfers recorded since `from`.
    std::vector<FakeUsbTransfer> TransfersFrom(size_t from) const {
        auto all = m_usb->Transfers();
        all.erase(all.begin(), all.begin() + long(std::min(from, all.size())));
        return all;
    }
};

TEST_F(UsbPathTest, TheDeviceListNamesThePluggedScannerByItsIds) {
    m_usb->plug(0x0400, 0x1001, "sim:ideal-lm9832");
    m_usb->plug(0x0400, 0x9999, "sim:ideal"); // not a supported id
    const std::vector<platform::UsbScanner> found = platform::UsbDevices::List();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].portName, "usb:1:2");
    EXPECT_EQ(found[0].model.vendor, "National Semiconductor");
    EXPECT_EQ(found[0].model.description, "LM9831 USB Scanner");
    EXPECT_EQ(found[1].portName, "usb:1:3");
    EXPECT_EQ(found[1].model.vendor, "Orvane");
    std::string vendor, description;
    ASSERT_TRUE(platform::DeviceFiles::Describe("usb:1:3", vendor, description));
    EXPECT_EQ(description, "Orvane Velmora M50C");
    EXPECT_FALSE(platform::DeviceFiles::Describe("usb:1:4", vendor, description));
}

TEST_F(UsbPathTest, RegisterControlsAreTheChipsVendorRequests) {
    uint32_t error = 1;
    auto file = platform::DeviceFiles::Open("usb:1:2", error);
    ASSERT_TRUE(file) << error;
    const size_t from = size_t(m_usb->count());
    uint8_t one = 0x17, many[3] = {0x11, 0x22, 0x33}, back[3] = {};
    uint32_t got = 0;
    platform::IoBlock w1{0x58, 1, &one, 0}, w3{0x38, 3, many, 0}, r3{0x38, 3, back, 0};
    EXPECT_EQ(file->IoControl(platform::kIoctlWriteRegisters, &w1, sizeof w1, nullptr, 0, got), 0u);
    EXPECT_EQ(file->IoControl(platform::kIoctlWriteRegisters, &w3, sizeof w3, nullptr, 0, got), 0u);
    EXPECT_EQ(file->IoControl(platform::kIoctlReadRegisters, &r3, sizeof r3, back, 3, got), 0u);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::memcmp(back, many, 3), 0);
    EXPECT_EQ(m_sim->WrittenRegister(0x58), 0x17);
    // The remote-wakeup feature travels as a write with an index.
    uint8_t none = 0;
    platform::IoBlock wake{1, 1, &none, 3};
    EXPECT_EQ(file->IoControl(platform::kIoctlWriteRegisters, &wake, sizeof wake, nullptr, 0, got),
              0u);
    struct Expected {
        uint8_t type, request;
        uint16_t value, index;
        uint32_t length;
    };
    const Expected expected[] = {{0x40, 0x0C, 0x58, 0, 1},
                                 {0x40, 0x04, 0x38, 0, 3},
                                 {0xC0, 0x04, 0x38, 0, 3},
                                 {0x40, 0x0C, 1, 3, 1}};
    const auto seen = TransfersFrom(from);
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].control, 1);
        EXPECT_EQ(seen[i].requestType, expected[i].type);
        EXPECT_EQ(seen[i].request, expected[i].request);
        EXPECT_EQ(seen[i].value, expected[i].value);
        EXPECT_EQ(seen[i].index, expected[i].index);
        EXPECT_EQ(seen[i].length, expected[i].length);
        EXPECT_EQ(seen[i].result, 0);
    }
    // The channel sizes come from the endpoint descriptors, as the sim:
    // device reports its pipes.
    uint32_t sizes[3] = {};
    EXPECT_EQ(
        file->IoControl(platform::kIoctlGetChannelAlignRqst, nullptr, 0, sizes, sizeof sizes, got),
        0u);
    EXPECT_EQ(sizes[0], 8u);
    EXPECT_EQ(sizes[1], 64u);
    EXPECT_EQ(sizes[2], 64u);
    // Unplugged: every operation says the device is gone.
    m_usb->unplug(0);
    EXPECT_EQ(file->IoControl(platform::kIoctlReadRegisters, &r3, sizeof r3, back, 3, got),
              platform::win32::kDeviceNotConnected);
    EXPECT_EQ(file->Write(many, 3, got), platform::win32::kDeviceNotConnected);
    EXPECT_EQ(file->Read(back, 3, got), platform::win32::kDeviceNotConnected);
    file.reset();
    EXPECT_EQ(m_usb->openHandles(), 0);
    EXPECT_FALSE(platform::DeviceFiles::Open("usb:1:2", error));
    EXPECT_EQ(error, platform::win32::kFileNotFound);
}

TEST_F(UsbPathTest, LibusbErrorsBecomeTheTransportsResults) {
    using platform::UsbDevices;
    namespace w = platform::win32;
    EXPECT_EQ(UsbDevices::Win32FromLibusb(LIBUSB_ERROR_NO_DEVICE), w::kDeviceNotConnected);
    EXPECT_EQ(UsbDevices::Win32FromLibusb(LIBUSB_ERROR_PIPE), w::kGenFailure);
    EXPECT_EQ(UsbDevices::Win32FromLibusb(LIBUSB_ERROR_TIMEOUT), w::kWaitTimeout);
    EXPECT_EQ(UsbDevices::Win32FromLibusb(LIBUSB_ERROR_INTERRUPTED), w::kOperationAborted);
    EXPECT_EQ(UsbDevices::Win32FromLibusb(LIBUSB_ERROR_IO), w::kGenFailure);
    // A stalled read of the simulator comes back as a time-out.
    uint32_t error = 1;
    auto file = platform::DeviceFiles::Open("usb:1:2", error);
    ASSERT_TRUE(file);
    sim::Faults f;
    f.stalledRead = true;
    m_sim->SetFaults(f);
    uint8_t buf[4];
    uint32_t got = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(file->Read(buf, sizeof buf, got), w::kWaitTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    m_sim->SetFaults(sim::Faults{});
}

// A bulk read waiting for data that never come (the double holds it) ends
// when another thread cancels it, or the scanner vanishes, with that
// result instead of the time-out's; a cancel with no read under way ends
// the next one, and only that one. Real threads on the real clock; a read
// that only its time-out ended would give kWaitTimeout.
TEST_F(UsbPathTest, CancelEndsABulkReadInProgress) {
    namespace w = platform::win32;
    uint32_t error = 1;
    auto file = platform::DeviceFiles::Open("usb:1:2", error);
    ASSERT_TRUE(file) << error;
    m_usb->holdReads(0, 1);
    // Runs a read on another thread, does `interrupt` once it is pending,
    // and gives the read's result.
    const auto readInterruptedBy = [&](const std::function<void()>& interrupt) {
        uint32_t result = 0xFFFFFFFFu;
        std::thread reader([&] {
            uint8_t buf[64];
            uint32_t got = 1;
            result = file->Read(buf, sizeof buf, got);
            EXPECT_EQ(got, 0u);
        });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_usb->pending() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_usb->pending(), 1);
        interrupt();
        reader.join();
        return result;
    };
    file->SetTimeout(10000);
    EXPECT_EQ(readInterruptedBy([&] { file->Cancel(); }), w::kOperationAborted);
    // The cancel was the read's: the next one runs to its time-out.
    file->SetTimeout(50);
    uint8_t buf[64];
    uint32_t got = 1;
    EXPECT_EQ(file->Read(buf, sizeof buf, got), w::kWaitTimeout);
    // A cancel before a read ends that read at once, and then no other.
    file->Cancel();
    EXPECT_EQ(file->Read(buf, sizeof buf, got), w::kOperationAborted);
    EXPECT_EQ(file->Read(buf, sizeof buf, got), w::kWaitTimeout);
    // Unplugged while the read waits: the device is gone.
    file->SetTimeout(10000);
    EXPECT_EQ(readInterruptedBy([&] { m_usb->unplug(0); }), w::kDeviceNotConnected);
    EXPECT_EQ(m_usb->pending(), 0);
    file.reset();
    EXPECT_EQ(m_usb->openHandles(), 0);
}

TEST_F(UsbPathTest, AScanSendsTheFramesOfTheSimPathAndGivesTheSameImage) {
    // Over "sim:" first: no USB device plugged, the simulator listed.
    m_usb->reset();
    platform::StiSetSimulatorScenario("ideal");
    // The first connection of a process sets the chip up once more than
    // every later one; both paths are compared on a later one.
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    SH_ReleaseScanPort(port);
    m_sim->Reset();
    m_sim->ClearFrames();
    port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    const Scanned viaSim = ScanAll(kColour, 64);
    SH_ReleaseScanPort(port);
    ASSERT_TRUE(viaSim.ok);
    const auto simFrames = m_sim->Frames();

    UseScenario("ideal");
    m_sim->ClearFrames();
    port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    const Scanned viaUsb = ScanAll(kColour, 64);
    SH_ReleaseScanPort(port);
    ASSERT_TRUE(viaUsb.ok);
    EXPECT_TRUE(viaUsb.data == viaSim.data);
    const auto usbFrames = m_usb->BulkOutFrames();
    ASSERT_GT(usbFrames.size(), 100u);
    EXPECT_EQ(usbFrames.size(), simFrames.size());
    EXPECT_TRUE(usbFrames == simFrames);
    EXPECT_TRUE(m_sim->Frames() == simFrames);
    EXPECT_EQ(m_usb->openHandles(), 0);
}

// A scan whose scanner stops sending, cancelled from another thread through
// either export family: the block read waiting in the double ends with the
// cancel's cause (its time-out would give SH_SCAN_TIMED_OUT), the scan end
// stops the chip and parks the carriage, and the next scan is the clean
// one byte for byte.
TEST_F(UsbPathTest, ACancelEndsAReadWaitingForTheScannerAndTheNextScanIsClean) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);
    const Scanned clean = ScanAll(kColour, 64);
    ASSERT_TRUE(clean.ok);
    struct Family {
        const char* name;
        int32_t (*cancel)();
    } families[] = {{"SH_CancelScan", SH_CancelScan}, {"SS_CancelScan", SS_CancelScan}};
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        uint8_t header[SH_SCAN_INFO_SIZE] = {};
        int32_t bpl = 0, order = 0;
        ASSERT_EQ(SH_ScanInit(&kColour, header, &bpl, &order), 1);
        std::vector<uint8_t> buf(size_t(bpl) * 64);
        ASSERT_GT(SH_Scan(buf.data(), 64), 0);
        m_usb->holdReads(0, 1);
        int32_t last = -1;
        std::thread scanner([&] {
            while ((last = SH_Scan(buf.data(), 64)) > 0) {
            }
        });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_usb->pending() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(m_usb->pending(), 1);
        EXPECT_EQ(f.cancel(), 1);
        scanner.join();
        EXPECT_EQ(last, 0);
        EXPECT_EQ(SH_GetScanFailure(), SH_SCAN_CANCELLED) << SH_GetScanFailureText();
        EXPECT_EQ(m_usb->pending(), 0);
        // A cancel between block reads ends the next one, and not the scan
        // end: that one stops the chip and sends the carriage home (the
        // next scan starts only from home).
        m_usb->holdReads(0, 0);
        EXPECT_EQ(f.cancel(), 1);
        EXPECT_EQ(SH_Scan(buf.data(), 64), 0);
        EXPECT_EQ(SH_GetScanFailure(), SH_SCAN_CANCELLED);
        EXPECT_EQ(SH_ScanEnd(), 1);
        const Scanned next = ScanAll(kColour, 64);
        ASSERT_TRUE(next.ok);
        EXPECT_TRUE(next.data == clean.data);
    }
    // A cancel without a scan is forgotten by the next scan start.
    SH_CancelScan();
    const Scanned after = ScanAll(kColour, 64);
    ASSERT_TRUE(after.ok);
    EXPECT_TRUE(after.data == clean.data);
    SH_ReleaseScanPort(port);
    EXPECT_EQ(m_usb->openHandles(), 0);
}

// Where the scanner vanishes, and what the stack must say.
enum class Phase { Open, Connect, Calibration, Streaming, Parking };

TEST_F(UsbPathTest, UnplugInAnyPhaseIsAPromptCleanError) {
    struct Case {
        const char* name;
        Phase phase;
        long after; // transfers of the phase before the device vanishes
    } cases[] = {
        {"open", Phase::Open, 0},
        {"connect", Phase::Connect, 4},
        {"calibration", Phase::Calibration, 40},
        {"streaming", Phase::Streaming, 3},
        {"parking", Phase::Parking, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseScenario("ideal");
        const auto t0 = std::chrono::steady_clock::now();
        if (c.phase <= Phase::Connect)
            m_usb->unplugAfter(0, c.after);
        void* port = SH_GetScanPort(0);
        if (c.phase <= Phase::Connect) {
            EXPECT_EQ(port, nullptr);
            const int32_t why = SH_GetConnectFailure();
            EXPECT_TRUE(why == SH_CONNECT_DEVICE_GONE || why == SH_CONNECT_CANNOT_OPEN ||
                        why == SH_CONNECT_NO_SCANNER)
                << why;
            ASSERT_NE(SH_GetConnectFailureText(), nullptr);
            EXPECT_GT(std::strlen(SH_GetConnectFailureText()), 10u);
        } else {
            ASSERT_NE(port, nullptr);
            uint8_t header[SH_SCAN_INFO_SIZE] = {};
            int32_t bpl = 0, order = 0;
            if (c.phase == Phase::Calibration)
                m_usb->unplugAfter(0, c.after);
            const int32_t started = SH_ScanInit(&kColour, header, &bpl, &order);
            if (c.phase == Phase::Calibration) {
                EXPECT_EQ(started, 0);
            } else {
                ASSERT_EQ(started, 1);
                std::vector<uint8_t> buf(size_t(bpl) * 64);
                if (c.phase == Phase::Streaming)
                    m_usb->unplugAfter(0, c.after);
                int32_t rows = 0;
                const int32_t height = HeaderWord(header, 8);
                for (int32_t n; (n = SH_Scan(buf.data(), 64)) > 0;)
                    rows += n;
                if (c.phase == Phase::Streaming)
                    EXPECT_LT(rows, height);
                else
                    EXPECT_EQ(rows, height);
                if (c.phase == Phase::Parking)
                    m_usb->unplugAfter(0, c.after);
            }
            // (Unplugged after the last line, the park was already sent:
            // SH_ScanEnd has nothing left to send. A park whose own
            // transfer fails ends with SH_ScanEnd 0 and SH_SCAN_PARK_FAILED:
            // the fault matrix's parking row.)
            SH_ScanEnd();
            // The stack knows the scanner is gone.
            EXPECT_EQ(SH_IsScannerOn(), 0);
            SH_ReleaseScanPort(port);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        EXPECT_EQ(m_usb->openHandles(), 0);
        // Plugged in again, the scanner works.
        UseScenario("ideal");
        port = SH_GetScanPort(0);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(ScanAll(kColour, 256).ok);
        SH_ReleaseScanPort(port);
    }
}

} // namespace
