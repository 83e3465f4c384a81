#include "hwapi/ScanPort.h"

#include "chipdrv/ConnectionSteps.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/Registers.h"
#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/Paths.h"
#include "scankit/sc.h"
#include "scankit/sh.h"
#include "transport/USBInterface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <new>

namespace hwapi {

namespace reg = chipdrv::reg;

namespace {

// One sentence per cause, for every front end to show (lower case, no
// final full stop, so that it can follow "scankit: " or take more words).
std::string FailureSentence(int32_t cause, const std::string& detail) {
    auto with = [&detail](const char* text) {
        return std::string(text) + (detail.empty() ? "" : ": " + detail);
    };
    switch (cause) {
    case SH_CONNECT_OK:
        return {};
    case SH_CONNECT_PORT_BUSY:
        return with("another program is using the scanner");
    case SH_CONNECT_NO_SCANNER:
        return with("no scanner could be connected (none is attached or registered, and no "
                    "simulator is configured)");
    case SH_CONNECT_CANNOT_OPEN:
        return with("the scanner's device could not be opened");
    case SH_CONNECT_DEVICE_GONE:
        return with("the scanner stopped answering (unplugged or switched off)");
    case SH_CONNECT_UNKNOWN_CHIP:
        return with("the scanner's controller is neither an LM9831 nor an LM9832");
    case SH_CONNECT_NOT_LISTED:
        return with("the driver settings do not describe this scanner");
    case SH_CONNECT_NOT_HOME:
        return with("the scanner's carriage did not return home");
    case SH_CONNECT_NO_SETTINGS:
        return with("the driver settings file (qddrv.ini) cannot be located");
    default:
        return with("the scanner could not be connected");
    }
}

const char* ScanFailureSentence(int32_t cause) {
    switch (cause) {
    case SH_SCAN_OK:
        return "";
    case SH_SCAN_NOT_CONNECTED:
        return "no scanner is connected";
    case SH_SCAN_BAD_REQUEST:
        return "the scanner cannot make a scan of this area and resolution";
    case SH_SCAN_DEVICE_GONE:
        return "the scanner stopped answering (unplugged or switched off)";
    case SH_SCAN_TRANSFER_FAILED:
        return "a transfer to or from the scanner failed";
    case SH_SCAN_TIMED_OUT:
        return "the scanner did not complete a transfer in time";
    case SH_SCAN_EMPTY_READ:
        return "the scanner answered a read with no data";
    case SH_SCAN_LAMP_NOT_WARM:
        return "the scanner's lamp did not warm up";
    case SH_SCAN_MEMORY_WRITE:
        return "the calibration tables could not be written to the scanner's memory";
    case SH_SCAN_NO_DATA:
        return "the scanner sent no image data";
    case SH_SCAN_DATA_STOPPED:
        return "the scanner's image data stopped before the image was complete";
    case SH_SCAN_NOT_HOME:
        return "the scanner's carriage did not return home";
    case SH_SCAN_CANCELLED:
        return "the scan was cancelled";
    case SH_SCAN_BUSY:
        return "the scanner stayed busy";
    case SH_SCAN_PARK_FAILED:
        return "the scanner's carriage could not be sent home after the last line";
    case SH_SCAN_NO_MEMORY:
        return "there is not enough memory for the scan's line buffer";
    default:
        return "the scan failed";
    }
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

} // namespace

ScanPort::ScanPort() {
    // The transport must outlive the driver object, whose destructor closes
    // it: building it first makes it the later one to be destroyed.
    transport::CUSBInterface::Instance();
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ScanPort::DriverIniPath), &info))
        m_hPort = info.dli_fbase;
}

platform::NamedMutex* ScanPort::Mutex() {
    // Opened on first use rather than at load, so that settings which
    // place the named objects (read from the environment) are in force.
    if (!m_mutex)
        m_mutex = platform::NamedMutex::Open(kScanPortMutex);
    return m_mutex.get();
}

ScanPort::~ScanPort() {
    ReleaseDriver();
}

ScanPort& ScanPort::Instance() {
    static ScanPort port;
    return port;
}

void ScanPort::DriverIniPath(char* buf) {
    buf[0] = 0;
    const std::string dir = platform::Paths::SettingsDir();
    if (dir.empty())
        return;
    const std::string path = dir + kDriverIniName;
    // A path that does not fit is no path: a truncated one would name
    // another file.
    if (path.size() >= kPathSize)
        return;
    std::memcpy(buf, path.c_str(), path.size() + 1);
}

void ScanPort::ReleaseDriver() {
    m_pDriver.reset();
    m_bConnected = 0;
}

int ScanPort::PreConnect(int32_t mode, int32_t base) {
    char ini[kPathSize];
    DriverIniPath(ini);
    if (!ini[0]) {
        Fail(SH_CONNECT_NO_SETTINGS);
        return 0;
    }
    ReleaseDriver();
    if (!SC_Open()) {
        FailOpen();
        return 0;
    }
    // A carriage still parking after the last scan (of this or another
    // process) is let home first: the stop commands of the buffer reset
    // would halt it on the bed, and the connection's own home move runs at
    // the slow power-on step size, too slow to cross the bed within its
    // time-out.
    // Until the chip has answered everything below, a failure means it
    // stopped answering.
    bool ok = WaitForPark() && chipdrv::SendConnectionFifoReset();
    if (ok) {
        // Looked up with the load-time key prefix and the driver INI: the
        // model is not known yet.
        uint8_t misc[3];
        chipdrv::ReadMiscIoSettings(ini, misc);
        ok = SC_BulkOut(reg::kMiscIo1, misc, sizeof misc, 1) != 0;
    }
    uint8_t value = 0;
    if (ok && (ok = SC_RegIn(reg::kInputs, &value) != 0))
        m_nModelID = static_cast<int16_t>(value >> reg::kModelIdShift);
    if (ok && (ok = SC_RegIn(reg::kChipType, &value) != 0)) {
        switch (value & reg::kChipTypeMask) {
        case reg::kChipTypeLM9831:
            m_nChipType = 1;
            break;
        case reg::kChipTypeLM9832:
            m_nChipType = 2;
            break;
        default:
            ok = false;
            Fail(SH_CONNECT_UNKNOWN_CHIP, "chip type code " + std::to_string(value & 7));
        }
    }
    if (ok) {
        if (m_nChipType == 2)
            m_pDriver.reset(new (std::nothrow) chipdrv::CLM9832(ini));
        else
            m_pDriver.reset(new (std::nothrow) chipdrv::CLM9831(ini));
        ok = m_pDriver && m_pDriver->IsScannerOn(mode, base);
    }
    // Whatever happened after the device opened, leave the chip stopped.
    SC_RegOut(reg::kCommand, reg::kCmdStop);
    if (!ok) {
        if (m_nFailure == SH_CONNECT_OK)
            Fail(SH_CONNECT_DEVICE_GONE);
        ReleaseDriver();
        // No driver object was left to close the device: a failed
        // connection leaves nothing open, so the next attempt looks for the
        // scanner afresh.
        SC_Close();
    }
    return ok ? 1 : 0;
}

bool ScanPort::WaitForPark() {
    const uint32_t start = platform::Clock::TickCount();
    for (;;) {
        uint8_t status = 0;
        if (!SC_RegIn(reg::kCommand, &status))
            return false;
        if (status != reg::kStatusReturningHome)
            return true;
        // Past the bound the connection goes on: its own home move then
        // reports a carriage that never arrives.
        if (platform::Clock::TickCount() - start >= kParkWaitMs)
            return true;
        platform::Clock::Sleep(kParkPollMs);
    }
}

void ScanPort::Fail(int32_t cause, const std::string& detail) {
    m_nFailure = cause;
    m_failText = FailureSentence(cause, detail);
}

void ScanPort::FailWith(int32_t cause, const std::string& sentence) {
    m_nFailure = cause;
    m_failText = sentence;
}

// SC_Open failed: no scanner listed, or one that would not open.
void ScanPort::FailOpen() {
    using Why = transport::CUSBInterface::OpenFailure;
    const transport::CUSBInterface& usb = transport::CUSBInterface::Instance();
    // The device's own words (a simulator names the scenario file and
    // line at fault) are the cause, also when they kept it off the list.
    const std::string problem = platform::DeviceFiles::LastOpenProblem();
    if (usb.LastOpenFailure() == Why::NotServed) {
        FailWith(SH_CONNECT_NOT_LISTED,
                 "the scanner \"" + usb.LastUnservedDevice() +
                     "\" is not one this driver serves (its vendor and model names are none of "
                     "the driver's scanners)");
        return;
    }
    if (usb.LastOpenFailure() != Why::CreateFailed) {
        if (problem.empty())
            Fail(SH_CONNECT_NO_SCANNER);
        else
            FailWith(SH_CONNECT_CANNOT_OPEN, problem);
        return;
    }
    const auto hr = static_cast<uint32_t>(usb.LastCreateResult());
    if (hr == (0x80070000u | platform::win32::kDeviceNotConnected)) {
        Fail(SH_CONNECT_DEVICE_GONE);
        return;
    }
    if (problem.empty())
        Fail(SH_CONNECT_CANNOT_OPEN, "error " + Hex(hr));
    else
        FailWith(SH_CONNECT_CANNOT_OPEN, problem);
}

// The driver's ConnectScanner failed; say which of its steps did.
void ScanPort::FailConnect() {
    chipdrv::CLM9831* d = m_pDriver.get();
    if (!d) {
        if (m_nFailure == SH_CONNECT_OK)
            Fail(SH_CONNECT_DEVICE_GONE);
        return;
    }
    m_nPendingErrCode = d->ErrCode();
    if (d->ErrCode() == chipdrv::kErrHomeMoveFailed) {
        Fail(SH_CONNECT_NOT_HOME);
        return;
    }
    uint8_t probe = 0;
    if (!SC_RegIn(reg::kChipType, &probe)) {
        Fail(SH_CONNECT_DEVICE_GONE);
        return;
    }
    if (d->ChipTypeCode() != reg::kChipTypeLM9831 && d->ChipTypeCode() != reg::kChipTypeLM9832) {
        Fail(SH_CONNECT_UNKNOWN_CHIP, "chip type code " + std::to_string(d->ChipTypeCode()));
        return;
    }
    if (d->ModelName()[0] == 0) {
        Fail(SH_CONNECT_NOT_LISTED, "model id " + std::to_string(d->ModelID()) + " of the " +
                                        d->Asic() + " is not listed in " + d->IniFile());
        return;
    }
    Fail(SH_CONNECT_NOT_LISTED, std::string("the settings file ") + d->IniFile() + " of model " +
                                    d->ModelName() + " is missing or is not one of this driver's");
}

void ScanPort::ScanFailed(int32_t cause, int32_t transfer) {
    m_nScanFailure = cause;
    m_scanFailText = ScanFailureSentence(cause);
    if (cause != SH_SCAN_OK && transfer != SH_SCAN_OK && transfer != cause)
        m_scanFailText += std::string(": ") + ScanFailureSentence(transfer);
}

int32_t ScanPort::TakeErrCode() {
    if (!m_pDriver) {
        const int32_t pending = m_nPendingErrCode;
        m_nPendingErrCode = 0;
        return pending != 0 ? pending : kErrNoDriver;
    }
    return m_pDriver->TakeErrCode();
}

int ScanPort::ConnectScanner2(int32_t mode, int32_t base, int32_t force) {
    Fail(SH_CONNECT_OK);
    m_nPendingErrCode = 0;
    if (!(Connected() && Connected()->ChangeScannerComm(mode, 1)))
        ReleaseDriver();
    if (!m_pDriver)
        PreConnect(mode, base);
    if (m_pDriver && m_pDriver->ConnectScanner(force)) {
        m_bConnected = 1;
        return 1;
    }
    // The driver object goes; the cause stays for the front end.
    FailConnect();
    ReleaseDriver();
    return 0;
}

int ScanPort::ConnectAuto() {
    if (m_pDriver &&
        ConnectScanner2(m_pDriver->GetConnectionMode(), m_pDriver->GetConnectionBase(), 1))
        return 1;
    return ConnectScanner2(0, 0, 1);
}

void* ScanPort::GetPort(uint32_t timeoutMs) {
    errno = 0;
    platform::NamedMutex* mutex = Mutex();
    if (!mutex) {
        // Not another program's doing: another user's lock never keeps
        // this one out (each then has a lock of their own), so only a lock
        // that cannot be made at all ends here.
        const int e = errno;
        Fail(SH_CONNECT_CANNOT_OPEN,
             std::string("its lock cannot be created") +
                 (e != 0 ? std::string(" (") + std::strerror(e) + ")" : std::string()));
        return nullptr;
    }
    const platform::WaitResult r = mutex->Wait(timeoutMs);
    if (r != platform::WaitResult::Acquired && r != platform::WaitResult::Abandoned) {
        Fail(SH_CONNECT_PORT_BUSY);
        return nullptr;
    }
    if (!ConnectAuto()) {
        mutex->Release();
        return nullptr;
    }
    return m_hPort;
}

int ScanPort::ReleasePort(void* port) {
    platform::NamedMutex* mutex = Mutex();
    if (!port || port != m_hPort || !mutex)
        return 0;
    ReleaseDriver();
    return mutex->Release() ? 1 : 0;
}

bool ScanPort::PortBusy() {
    platform::NamedMutex* mutex = Mutex();
    if (!mutex)
        return false;
    const platform::WaitResult r = mutex->Wait(0);
    if (r != platform::WaitResult::Acquired && r != platform::WaitResult::Abandoned)
        return true;
    mutex->Release();
    return false;
}

const chipdrv::ScannerCaps* ScanPort::Caps() {
    if (chipdrv::CLM9831* d = Connected()) {
        m_pDefaultCaps.reset();
        return &d->Caps();
    }
    if (!m_pDefaultCaps) {
        m_pDefaultCaps.reset(new (std::nothrow) chipdrv::ScannerCaps);
        if (m_pDefaultCaps)
            chipdrv::FillDefaultScannerCaps(*m_pDefaultCaps);
    }
    return m_pDefaultCaps.get();
}

namespace {

// The scan port (and the transport it outlives) exists from the moment the
// library is loaded, as the process-wide state of the library.
__attribute__((constructor)) void InitScanPort() {
    ScanPort::Instance();
}

} // namespace

} // namespace hwapi
