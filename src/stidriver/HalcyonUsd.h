// CHalcyonUsd: the scanner's still-image driver object. The still-image
// service drives it through IStiUSD: raw transfers and register commands go
// to the kernel scanner driver's device file, the system-wide device mutex
// serialises every user of the scanner, failures are logged to the
// service's error log and the driver's error file. A listener thread polls
// the front-panel buttons and signals them as device events; the
// system-wide sleep service switches the lamps off after inactivity.
#pragma once

#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/NamedMutex.h"
#include "platform/Sti.h"
#include "platform/ThreadSafety.h"
#include "scankit/scandev.h"
#include "stidriver/DeviceData.h"
#include "stidriver/SleepService.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace scandev {

// Result codes of the driver.
constexpr platform::HRESULT kHrNotReady = static_cast<platform::HRESULT>(0x80070015);
constexpr platform::HRESULT kHrLockTimeout = static_cast<platform::HRESULT>(0x80070021);
constexpr platform::HRESULT kHrNoMoreItems = static_cast<platform::HRESULT>(0x80070103);

// Escape codes: CTL_CODE(0x8000, 0x840 / 0x841, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr uint32_t kEscapeSuppressRawIo = 0;
constexpr uint32_t kEscapeRemoteWakeupOn = (0x8000u << 16) | (0x840u << 2);
constexpr uint32_t kEscapeRemoteWakeupOff = (0x8000u << 16) | (0x841u << 2);

constexpr const char* kDeviceMutexName = "VEZUVIV_MUTEX_";
constexpr const char* kSleepMutexName = "SLEEP_MUTEX";

class CHalcyonUsd final : public platform::IStiUSD, public IHalcyonUsd {
public:
    static constexpr uint32_t kLockTimeoutMs = 1000;
    static constexpr uint32_t kPollIntervalMs = 500;
    static constexpr uint32_t kListenerStopWaitMs = 5000;
    static constexpr uint32_t kPortNameChars = 260;
    static constexpr int kCommandResetAttempts = 20;

    // The class factory's creation: `outer` non-null creates the object
    // aggregated (then `iid` must be IUnknown).
    static platform::HRESULT CreateInstance(platform::IUnknown* outer, const platform::GUID& iid,
                                            void** out);

    // IUnknown (delegates to the controlling unknown when aggregated).
    platform::HRESULT QueryInterface(const platform::GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IStiUSD, in slot order.
    platform::HRESULT Initialize(platform::IStiDeviceControl* helper, uint32_t stiVersion,
                                 const char* parametersKey) override;
    platform::HRESULT GetCapabilities(platform::STI_USD_CAPS* caps) override;
    platform::HRESULT GetStatus(platform::STI_DEVICE_STATUS* status) override;
    platform::HRESULT DeviceReset() override;
    platform::HRESULT Diagnostic(platform::STI_DIAG* diag) override;
    platform::HRESULT Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                             uint32_t* returned) override;
    platform::HRESULT GetLastError(uint32_t* error) override;
    platform::HRESULT LockDevice() override;
    platform::HRESULT UnLockDevice() override;
    platform::HRESULT RawReadData(void* buf, uint32_t* len, platform::OVERLAPPED* ov) override;
    platform::HRESULT RawWriteData(const void* buf, uint32_t len,
                                   platform::OVERLAPPED* ov) override;
    platform::HRESULT RawReadCommand(void* block, uint32_t* returned,
                                     platform::OVERLAPPED* ov) override;
    platform::HRESULT RawWriteCommand(void* block, uint32_t len, platform::OVERLAPPED* ov) override;
    platform::HRESULT SetNotificationHandle(platform::Event* event) override;
    platform::HRESULT GetNotificationData(platform::STINOTIFY* notify) override;
    platform::HRESULT GetLastErrorInfo(platform::STI_ERROR_INFO* info) override;

    // IHalcyonUsd.
    platform::HRESULT GetModelNumber(uint32_t* dwModelNo) override;

    // Internal operations (also used by the threads).
    platform::HRESULT OpenDevice();
    platform::HRESULT CloseDevice();
    bool IsDeviceOpen() const;
    // One-register helpers over the object's own raw methods; they do not
    // take the device mutex.
    platform::HRESULT WriteDeviceRegister(uint8_t reg, uint8_t value);
    platform::HRESULT ReadDeviceRegister(uint8_t reg, uint8_t& value);
    platform::HRESULT ResetCommandRegister();
    platform::HRESULT SetRemoteWakeup(bool enable);

    // Whether this object runs the system's sleep service.
    bool RunsSleepService() const { return m_sleep.Running(); }
    uint32_t SleepServiceTurns() const { return m_sleep.Turns(); }
    // Copy of the device data in use.
    DeviceData CurrentDeviceData() const;

private:
    // The listener thread with its own stop and finished signals.
    struct Listener {
        platform::Event shutdown;
        platform::Event finished;
        std::thread thread;
    };

    // The object's own IUnknown, which owns the reference count.
    class InnerUnknown final : public platform::IUnknown {
    public:
        explicit InnerUnknown(CHalcyonUsd& owner) : m_owner(owner) {}
        platform::HRESULT QueryInterface(const platform::GUID& iid, void** out) override;
        uint32_t AddRef() override;
        uint32_t Release() override;

    private:
        CHalcyonUsd& m_owner;
    };

    explicit CHalcyonUsd(platform::IUnknown* outer);
    ~CHalcyonUsd();
    platform::HRESULT FinalConstruct();
    void FinalRelease();

    platform::HRESULT Complete(uint32_t code);
    platform::HRESULT ReadButtonRegister(uint8_t& value);
    // Runs op on the open device file, under the state lock (shared) so
    // that the file is not replaced meanwhile; false without an open file.
    template <class Op> bool WithFile(Op op);
    bool Polling() const;
    void SetUpButtonInputs();
    void SwitchLampsOff();
    void SleepTurn();
    void ListenForInterrupts(Listener& run);
    // One poll; true when a stop was requested during it.
    bool Poll(Listener& run);
    void StopListener(std::unique_ptr<Listener> run);

    void Log(uint32_t type, const char* name, const char* text, uint32_t number);
    void LogLine(uint32_t type, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    InnerUnknown m_inner{*this};
    platform::IUnknown* const m_outer;
    std::atomic<int32_t> m_refs{0};
    // Aggregated WIA mini driver; there is no WIA device manager on this
    // platform, so it stays null.
    platform::IUnknown* m_innerWia = nullptr;

    // Guards the device file, the port name and the device mutex handle
    // (shared for use, exclusive for replacement).
    mutable platform::SharedMutex m_stateLock;
    std::unique_ptr<platform::IDeviceFile> m_file SCANKIT_GUARDED_BY(m_stateLock);
    std::string m_portName SCANKIT_GUARDED_BY(m_stateLock);
    std::unique_ptr<platform::NamedMutex> m_deviceMutex SCANKIT_GUARDED_BY(m_stateLock);
    std::atomic<platform::IStiDeviceControl*> m_helper{nullptr};

    // The notification lock: notification event, listener, pending event,
    // device data.
    mutable platform::Mutex m_notifyLock;
    platform::Event* m_notifyEvent SCANKIT_GUARDED_BY(m_notifyLock) = nullptr;
    std::unique_ptr<Listener> m_listener SCANKIT_GUARDED_BY(m_notifyLock);
    // Listeners that did not stop in time.
    std::vector<std::unique_ptr<Listener>> m_lingering SCANKIT_GUARDED_BY(m_notifyLock);
    platform::GUID m_pending SCANKIT_GUARDED_BY(m_notifyLock) = platform::GUID_NULL;
    DeviceData m_data SCANKIT_GUARDED_BY(m_notifyLock);

    std::atomic<uint32_t> m_lastError{0};
    uint32_t m_modelNumber = 0;

    SleepService m_sleep;
};

} // namespace scandev
