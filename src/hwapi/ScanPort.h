// The scan port: the process-wide state that owns the one chip driver
// object, and the named mutex "SH_QdDrvr32" that gives one caller at a time
// (in any process) the scanner.
//
// States: idle (no driver) -> pre-connected (driver object exists, not
// connected) -> connected -> idle after a release, a failed connection or
// library unload. The connection functions do not take the mutex; callers
// that use them directly are expected to hold it.
#pragma once

#include "chipdrv/LM9831.h"
#include "chipdrv/ScannerCaps.h"
#include "platform/NamedMutex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hwapi {

constexpr const char* kScanPortMutex = "SH_QdDrvr32";
constexpr const char* kDriverIniName = "qddrv.ini";
constexpr uint32_t kPathSize = 260;

// Error codes of SH_GetErrCode.
constexpr int32_t kErrNoDriver = 2;

class ScanPort {
public:
    static ScanPort& Instance();

    // Builds the driver INI path into `buf` (kPathSize bytes): the module's
    // directory + "qddrv.ini", or an empty text when the module's path is
    // unknown or the result would not fit.
    static void DriverIniPath(char* buf);

    int PreConnect(int32_t mode, int32_t base);
    int ConnectScanner2(int32_t mode, int32_t base, int32_t force);
    int ConnectAuto();
    void ReleaseDriver();

    void* GetPort(uint32_t timeoutMs);
    int ReleasePort(void* port);
    // Whether another holder (a process, or another thread of this one)
    // has the port's lock now; takes nothing and connects nothing.
    bool PortBusy();

    // The driver object only while connected.
    chipdrv::CLM9831* Connected() const { return m_bConnected ? m_pDriver.get() : nullptr; }
    chipdrv::CLM9831* Driver() const { return m_pDriver.get(); }
    const chipdrv::ScannerCaps* Caps();

    // SH_GetErrCode: the driver's code while it exists; after a failed
    // connection the code that made it fail (7), once, then 2.
    int32_t TakeErrCode();
    // Why the last connection attempt failed (SH_CONNECT_* of sh.h) and
    // one sentence naming it; kept until the next attempt.
    int32_t Failure() const { return m_nFailure; }
    const char* FailureText() const { return m_failText.c_str(); }

    // Why the last scan failed (SH_SCAN_* of sh.h) and its sentence; kept
    // until a scan start succeeds.
    void ScanFailed(int32_t cause, int32_t transfer = 0);
    void ClearScanFailure() { ScanFailed(0); }
    int32_t ScanFailure() const { return m_nScanFailure; }
    const char* ScanFailureText() const { return m_scanFailText.c_str(); }

    void* m_hPort = nullptr;
    int16_t m_nModelID = 0;
    int16_t m_nChipType = 0;

private:
    ScanPort();
    ~ScanPort();
    platform::NamedMutex* Mutex();
    void Fail(int32_t cause, const std::string& detail = {});
    // A cause whose whole sentence comes from the device.
    void FailWith(int32_t cause, const std::string& sentence);
    void FailOpen();
    void FailConnect();
    // Waits (bounded) while the chip reports the carriage returning home.
    // False only when the chip stops answering.
    bool WaitForPark();
    // Longer than a park from the far end of any supported bed at the
    // slowest fast-feed speed.
    static constexpr uint32_t kParkWaitMs = 30000;
    static constexpr uint32_t kParkPollMs = 20;

    std::unique_ptr<chipdrv::CLM9831> m_pDriver;
    std::unique_ptr<chipdrv::ScannerCaps> m_pDefaultCaps;
    int32_t m_bConnected = 0;
    std::unique_ptr<platform::NamedMutex> m_mutex;
    int32_t m_nFailure = 0;
    int32_t m_nPendingErrCode = 0;
    std::string m_failText;
    int32_t m_nScanFailure = 0;
    std::string m_scanFailText;
};

} // namespace hwapi
