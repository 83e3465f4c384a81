// The SH_ exports of the scan port: connection and the small queries. Each
// answers from the driver object only while a scanner is connected, and
// gives the listed "not connected" result otherwise without touching the
// device.
#include "hwapi/ScanPort.h"
#include "scankit/sc.h"
#include "scankit/sh.h"

#include "chipdrv/Registers.h"

#include <cstring>

using chipdrv::CLM9831;
using hwapi::ScanPort;

namespace {

// The exports share one ScanPort, so a connection made, dropped or failed through one of them
// changes what the others answer for the whole process. SH_IsScannerHot and SH_Beep go straight to
// the SC_ layer instead and need no driver object.
ScanPort& Port() {
    return ScanPort::Instance();
}
CLM9831* Connected() {
    return Port().Connected();
}

} // namespace

extern "C" {

// The buffer must hold kPathSize (260) bytes. A path of 259 characters still fits with its
// terminating zero; a longer one gives an empty text and 0.
int32_t SH_GetDrviniFname(char* buffer) {
    if (!buffer)
        return 0;
    ScanPort::DriverIniPath(buffer);
    return buffer[0] ? 1 : 0;
}

// On success the port's mutex stays held until SH_ReleaseScanPort gets the returned handle back.
// After a null result nothing is held and there is nothing to release.
void* SH_GetScanPort(uint32_t timeoutMs) {
    return Port().GetPort(timeoutMs);
}

int32_t SH_ReleaseScanPort(void* port) {
    return Port().ReleasePort(port);
}

int32_t SH_IsScanPortBusy(void) {
    return Port().PortBusy() ? 1 : 0;
}

// An existing driver's mode and base are tried first, then mode 0 and base 0, so the failure kept
// is that of the last try.
int32_t SH_ConnectScannerAuto(void) {
    return Port().ConnectAuto();
}

int32_t SH_ConnectScanner(int32_t mode, int32_t force) {
    return Port().ConnectScanner2(mode, 0, force);
}

int32_t SH_ConnectScanner2(int32_t mode, int32_t base, int32_t force) {
    return Port().ConnectScanner2(mode, base, force);
}

// More than a query: if no driver object exists or it answers no, PreConnect drops it and builds a
// new one. That leaves the port pre-connected at best, so the exports that need a connection
// answer "not connected" until a connect call succeeds.
int32_t SH_IsScannerOn(void) {
    if (CLM9831* d = Port().Driver(); d && d->IsScannerOn(0, 0))
        return 1;
    return Port().PreConnect(0, 0);
}

int32_t SH_ChangeScannerComm(int32_t mode) {
    CLM9831* d = Connected();
    return d ? d->ChangeScannerComm(mode, 1) : 0;
}

int32_t SH_GetConnectionMode(void) {
    CLM9831* d = Connected();
    return d ? static_cast<int32_t>(d->GetConnectionMode()) : -1;
}

int32_t SH_GetConnectionBase(void) {
    CLM9831* d = Connected();
    // Going through uint16_t keeps a high base from turning negative: 0xFFF0 comes back as 65520,
    // not -16.
    return d ? static_cast<int32_t>(static_cast<uint16_t>(d->GetConnectionBase())) : 0;
}

int32_t SH_ResetScanner(int32_t hot) {
    CLM9831* d = Connected();
    return d ? d->ResetScanner(hot, 1) : 0;
}

int32_t SH_GetErrCode(void) {
    // The one query that asks whether a driver object exists rather than
    // whether a scanner is connected.
    return Port().TakeErrCode();
}

int32_t SH_GetConnectFailure(void) {
    return Port().Failure();
}

// The text belongs to the port and is replaced by the next connection attempt, so copy it to keep
// it.
const char* SH_GetConnectFailureText(void) {
    return Port().FailureText();
}

int32_t SH_GetScanFailure(void) {
    return Port().ScanFailure();
}

const char* SH_GetScanFailureText(void) {
    return Port().ScanFailureText();
}

void SH_Beep(int32_t, int32_t) {
    SC_Beep(0);
}

// Do not keep this pointer: the default record is freed by the first call made once connected, and
// the driver's record goes with the driver.
const uint8_t* SH_GetCaps(void) {
    return reinterpret_cast<const uint8_t*>(Port().Caps());
}

int32_t SH_GetScannerCaps(uint8_t* caps) {
    const uint8_t* record = SH_GetCaps();
    // Having no scanner is not a failure here, as the default record is then copied. A null record
    // means that its allocation failed.
    if (!caps || !record)
        return 0;
    std::memcpy(caps, record, SH_SCANNER_CAPS_SIZE);
    return 1;
}

int32_t SH_GetScannerCap(int32_t, int32_t def) {
    return Connected() ? 0 : def;
}

int32_t SH_CanScanner(int32_t id) {
    CLM9831* d = Connected();
    return d ? d->CanScanner(static_cast<int16_t>(id)) : 0;
}

int32_t SH_GetPreviewExp(void) {
    CLM9831* d = Connected();
    return d ? d->GetPreviewExp() : 0;
}

int32_t SH_GetLampID(int32_t flag) {
    CLM9831* d = Connected();
    // Every other case gives 1, a missing scanner included.
    return (d && flag && d->ModelID() == 5) ? 2 : 1;
}

int32_t SH_IsScannerHot(void) {
    if (!SC_Open())
        return 0;
    uint8_t value = 0;
    if (!SC_RegIn(chipdrv::reg::kIllumination, &value))
        return 0;
    // The masked register bits are returned as they are, so test for nonzero rather than for 1.
    return value & chipdrv::reg::kIlluminationMask;
}

const char* SH_GetInitFname(void) {
    CLM9831* d = Connected();
    return d ? d->IniFile() : nullptr;
}

const char* SH_GetInitKey(void) {
    CLM9831* d = Connected();
    return d ? d->ModelName() : nullptr;
}

int32_t SH_GetModelID(void) {
    CLM9831* d = Connected();
    return d ? d->ModelID() : -1;
}

} // extern "C"
