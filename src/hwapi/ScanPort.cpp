#include "hwapi/ScanPort.h"

#include "chipdrv/ConnectionSteps.h"
#include "chipdrv/LM9832.h"
#include "chipdrv/Registers.h"
#include "platform/Paths.h"
#include "scankit/sc.h"
#include "transport/USBInterface.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <new>

namespace hwapi {

namespace reg = chipdrv::reg;

namespace {} // namespace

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
    const std::string dir =
        platform::Paths::ModuleDirOf(reinterpret_cast<const void*>(&ScanPort::DriverIniPath));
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
    if (!ini[0])
        return 0;
    ReleaseDriver();
    bool ok = SC_Open() != 0;
    ok = ok && chipdrv::SendConnectionFifoReset();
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
    if (!ok)
        ReleaseDriver();
    return ok ? 1 : 0;
}

int ScanPort::ConnectScanner2(int32_t mode, int32_t base, int32_t force) {
    if (!(Connected() && Connected()->ChangeScannerComm(mode, 1)))
        ReleaseDriver();
    if (!m_pDriver)
        PreConnect(mode, base);
    if (m_pDriver && m_pDriver->ConnectScanner(force)) {
        m_bConnected = 1;
        return 1;
    }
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
    platform::NamedMutex* mutex = Mutex();
    if (!mutex)
        return nullptr;
    const platform::WaitResult r = mutex->Wait(timeoutMs);
    if (r != platform::WaitResult::Acquired && r != platform::WaitResult::Abandoned)
        return nullptr;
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
