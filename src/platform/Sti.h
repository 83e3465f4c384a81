// Interfaces and records of the still-image (STI) service: what the
// transport calls (IStillImage, IStiDevice), what a driver module
// implements (IStiUSD) and what the service hands the driver
// (IStiDeviceControl). Only the calls the system relies on are declared.
// Wide strings are UTF-16 (char16_t) as on the original platform.
#pragma once

#include "platform/Com.h"
#include "platform/Export.h"

#include <cstdint>

namespace platform {

constexpr GUID IID_IStillImage = {
    0x641BD880, 0x2DC8, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
constexpr GUID IID_IStiDevice = {
    0x6CFA5A80, 0x2DC8, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
constexpr GUID IID_IStiUSD = {
    0x0C9BB460, 0x51AC, 0x11D0, {0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C}};
constexpr GUID IID_IStiDeviceControl = {
    0x128A9860, 0x52DC, 0x11D0, {0x9E, 0xDF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

constexpr uint32_t STI_VERSION = 2;
constexpr uint32_t STI_DEVICE_CREATE_DATA = 2; // data-transfer mode
constexpr uint32_t STI_MAX_INTERNAL_NAME_LENGTH = 128;

constexpr uint32_t STI_DEVSTATUS_ONLINE_STATE = 0x1;
constexpr uint32_t STI_DEVSTATUS_EVENTS_STATE = 0x2;
constexpr uint32_t STI_ONLINESTATE_OPERATIONAL = 0x1;
constexpr uint32_t STI_ONLINESTATE_BUSY = 0x100;
constexpr uint32_t STI_ONLINESTATE_WARMING_UP = 0x2000;
constexpr uint32_t STI_EVENTHANDLING_ENABLED = 0x1;
constexpr uint32_t STI_EVENTHANDLING_PENDING = 0x4;
constexpr uint32_t STI_GENCAP_NOTIFICATIONS = 0x1;
constexpr uint32_t STI_ERROR_NO_ERROR = 0;
constexpr uint32_t STI_TRACE_INFORMATION = 1;
constexpr uint32_t STI_TRACE_ERROR = 4;

// One device of the list. Holds pointers, so it has this platform's natural
// layout (the 32-bit original was 292 bytes).
struct STI_DEVICE_INFORMATION {
    uint32_t dwSize;
    uint32_t DeviceType;
    char16_t szDeviceInternalName[STI_MAX_INTERNAL_NAME_LENGTH];
    uint32_t DeviceCapabilities;
    uint32_t dwHardwareConfiguration;
    const char16_t* pszVendorDescription;
    const char16_t* pszDeviceDescription;
    const char16_t* pszPortName;
    const char16_t* pszPropProvider;
    const char16_t* pszLocalName;
};

struct STI_USD_CAPS {
    uint32_t dwVersion;
    uint32_t dwGenericCaps;
};

struct STI_DEVICE_STATUS {
    uint32_t dwSize;
    uint32_t StatusMask;
    uint32_t dwOnlineState;
    uint32_t dwHardwareStatusCode;
    uint32_t dwEventHandlingState;
    uint32_t dwPollingInterval;
};

struct STI_ERROR_INFO {
    uint32_t dwSize;
    uint32_t dwGenericError;
    uint32_t dwVendorError;
    char16_t szExtendedErrorText[255];
};

struct STI_DIAG {
    uint32_t dwSize;
    uint32_t dwBasicDiagCode;
    uint32_t dwVendorDiagCode;
    uint32_t dwStatusMask;
    STI_ERROR_INFO sErrorInfo;
};

#pragma pack(push, 1)
struct STINOTIFY {
    uint32_t dwSize;
    GUID guidNotificationCode;
    uint8_t abNotificationData[64];
};
#pragma pack(pop)
static_assert(sizeof(STINOTIFY) == 84, "STINOTIFY is 84 bytes");

// Stands in for a Win32 event handle given to SetNotificationHandle.
class Event;
// Transfers complete synchronously here; the OVERLAPPED argument is kept
// for slot compatibility and is always null.
struct OVERLAPPED;

class IStiDeviceControl : public IUnknown {
public:
    // Copies the device file name (zero-terminated, at most `chars`
    // characters including the zero).
    virtual HRESULT GetMyDevicePortName(char16_t* buf, uint32_t chars) = 0;
    virtual HRESULT WriteToErrorLog(uint32_t type, const char16_t* text, HRESULT hr) = 0;

protected:
    ~IStiDeviceControl() = default;
};

// The driver's escape that reaches the device file's cancel (see
// IStiDevice::CancelIo): one input byte, 1 to cancel, 0 to withdraw.
// CTL_CODE(0x8000, 0x842, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr uint32_t kStiEscapeCancelIo = (0x8000u << 16) | (0x842u << 2);

// The driver interface a still-image driver module implements, in slot
// order after the IUnknown methods.
class IStiUSD : public IUnknown {
public:
    // `parametersKey` is the device's registry key, a path under
    // HKEY_LOCAL_MACHINE (it holds the "DeviceData" subkey).
    virtual HRESULT Initialize(IStiDeviceControl* helper, uint32_t stiVersion,
                               const char* parametersKey) = 0; // 3
    virtual HRESULT GetCapabilities(STI_USD_CAPS* caps) = 0;   // 4
    virtual HRESULT GetStatus(STI_DEVICE_STATUS* status) = 0;  // 5
    virtual HRESULT DeviceReset() = 0;                         // 6
    virtual HRESULT Diagnostic(STI_DIAG* diag) = 0;            // 7
    virtual HRESULT Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t* returned) = 0;                                      // 8
    virtual HRESULT GetLastError(uint32_t* error) = 0;                                   // 9
    virtual HRESULT LockDevice() = 0;                                                    // 10
    virtual HRESULT UnLockDevice() = 0;                                                  // 11
    virtual HRESULT RawReadData(void* buf, uint32_t* len, OVERLAPPED* ov) = 0;           // 12
    virtual HRESULT RawWriteData(const void* buf, uint32_t len, OVERLAPPED* ov) = 0;     // 13
    virtual HRESULT RawReadCommand(void* block, uint32_t* returned, OVERLAPPED* ov) = 0; // 14
    virtual HRESULT RawWriteCommand(void* block, uint32_t len, OVERLAPPED* ov) = 0;      // 15
    virtual HRESULT SetNotificationHandle(Event* event) = 0;                             // 16
    virtual HRESULT GetNotificationData(STINOTIFY* notify) = 0;                          // 17
    virtual HRESULT GetLastErrorInfo(STI_ERROR_INFO* info) = 0;                          // 18

protected:
    ~IStiUSD() = default;
};

// The device object the service gives the transport.
class IStiDevice : public IUnknown {
public:
    virtual HRESULT LockDevice(uint32_t timeoutMs) = 0;
    virtual HRESULT UnLockDevice() = 0;
    virtual HRESULT RawReadData(void* buf, uint32_t* len, OVERLAPPED* ov) = 0;
    virtual HRESULT RawWriteData(const void* buf, uint32_t len, OVERLAPPED* ov) = 0;
    virtual HRESULT DeviceReset() = 0;
    // Device events (front-panel buttons): the driver sets `event` when it
    // has one, and GetLastNotificationData hands it out (S_OK) until none
    // is left. Subscribe(nullptr) ends them. Devices without events answer
    // E_NOTIMPL.
    virtual HRESULT Subscribe(Event* event) {
        (void)event;
        return E_NOTIMPL;
    }
    virtual HRESULT GetLastNotificationData(STINOTIFY* notify) {
        (void)notify;
        return E_NOTIMPL;
    }
    // From another thread: `cancel` ends the device file's transfer in
    // progress (or the next one, when it comes before that one starts)
    // with ERROR_OPERATION_ABORTED; !cancel withdraws a cancel that found
    // no transfer. Devices that cannot cancel answer E_NOTIMPL.
    virtual HRESULT CancelIo(bool cancel) {
        (void)cancel;
        return E_NOTIMPL;
    }

protected:
    ~IStiDevice() = default;
};

class IStillImage : public IUnknown {
public:
    // A buffer of `count` STI_DEVICE_INFORMATION records (with their
    // strings), freed with StiFreeBuffer.
    virtual HRESULT GetDeviceList(uint32_t type, uint32_t flags, uint32_t* count,
                                  void** buffer) = 0;
    virtual HRESULT CreateDevice(const char16_t* internalName, uint32_t mode, IStiDevice** device,
                                 IUnknown* outer) = 0;

protected:
    ~IStillImage() = default;
};

} // namespace platform
