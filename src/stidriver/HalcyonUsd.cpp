/*
 * Drives one scanner for the still-image service: it opens the port's device file, carries raw
 * transfers and register commands, polls the front-panel buttons and switches the lamps off from a
 * sleep thread. Client calls, the listener thread and the sleep thread share the same register
 * helpers. The named device mutex keeps the steps of one register exchange together, the state
 * lock keeps the file open during a transfer, and the notification lock guards the settings, the
 * pending event and the listener. Initialize has to come before device access, since it supplies
 * the mutex, the helper and the file.
 */
#include "stidriver/HalcyonUsd.h"

#include "platform/StillImage.h"

#include "platform/Clock.h"
#include "platform/StillImage.h"
#include "platform/Utf16.h"
#include "stidriver/ButtonDecoder.h"
#include "stidriver/ChipRegisters.h"
#include "stidriver/ErrorFile.h"
#include "stidriver/ErrorText.h"
#include "stidriver/ModuleState.h"
#include "stidriver/ThreadSleep.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace scandev {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::Failed;
using platform::GUID;
using platform::GUID_NULL;
using platform::HRESULT;
using platform::S_OK;
using platform::Succeeded;
namespace win32 = platform::win32;

namespace {

constexpr size_t kMaxLogLine = 511;

// The last failing platform call of this thread (GetLastError's role).
thread_local uint32_t t_platformError = 0;

uint32_t ThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// The all-ones pointer, in the role of Win32's INVALID_HANDLE_VALUE. SetNotificationHandle takes
// it like null, as a request to stop notifications, so it must never be dereferenced.
platform::Event* const kInvalidEvent =
    reinterpret_cast<platform::Event*>(~static_cast<uintptr_t>(0));

// What the logs show as a handle: the low 32 bits of the object's address.
uint32_t HandleValue(const void* p) {
    // Null shows as FFFFFFFF, so a failed open is logged as "Device handle = FFFFFFFF".
    return p ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) : 0xFFFFFFFFu;
}

} // namespace

// --- creation, identity, lifetime -------------------------------------------

HRESULT CHalcyonUsd::CreateInstance(platform::IUnknown* outer, const GUID& iid, void** out) {
    if (!out)
        return platform::E_POINTER;
    *out = nullptr;
    // COM's aggregation rule: the outer object has to ask for IUnknown, because that is the one
    // interface that yields the inner, non-delegating object it needs to control this one's
    // lifetime.
    if (outer && iid != platform::IID_IUnknown)
        return platform::CLASS_E_NOAGGREGATION;
    auto* obj = new (std::nothrow) CHalcyonUsd(outer);
    if (!obj)
        return platform::E_OUTOFMEMORY;
    obj->m_inner.AddRef(); // keeps the object alive through FinalConstruct
    HRESULT hr = obj->FinalConstruct();
    if (Succeeded(hr))
        hr = obj->m_inner.QueryInterface(iid, out);
    // Gives back the temporary reference. After a successful QueryInterface the caller's reference
    // keeps the object alive; after a failure in either step this is the last one and deletes the
    // object, with *out still null.
    obj->m_inner.Release();
    return hr;
}

// The sleep thread starts here, before Initialize has run. A turn that comes this early does
// nothing, because LockDevice answers kHrNotReady while there is no device mutex. Clearing the
// ready flag makes the next Initialize configure the button inputs again.
CHalcyonUsd::CHalcyonUsd(platform::IUnknown* outer) : m_outer(outer) {
    ModuleState::ObjectCreated();
    m_sleep.Start(kSleepMutexName, [this] { SleepTurn(); });
    ModuleState::SetButtonInputsReady(false);
}

// Shuts down in order of dependence: first the listener, then the sleep thread, then the file and
// the mutex that both use. The helper goes after them, because the earlier steps still log through
// it.
CHalcyonUsd::~CHalcyonUsd() {
    bool notifying;
    {
        platform::MutexLock lock(m_notifyLock);
        // The event is tested as well as the listener, since an event given before the device was
        // open is stored without a thread. The lock ends with this block because
        // SetNotificationHandle takes it again.
        notifying = m_notifyEvent != nullptr || m_listener != nullptr;
    }
    if (notifying)
        SetNotificationHandle(nullptr);
    std::vector<std::unique_ptr<Listener>> lingering;
    {
        platform::MutexLock lock(m_notifyLock);
        // Moved out so that the joins below run without the lock; a lingering listener may need
        // that lock to finish its poll and would otherwise never end.
        lingering.swap(m_lingering);
    }
    // A listener that did not stop in time still uses this object: wait.
    for (auto& run : lingering) {
        if (run->thread.joinable())
            run->thread.join();
    }
    // The sleep thread calls into this object; it stops before the device
    // closes.
    m_sleep.Stop();
    CloseDevice();
    {
        platform::WriteLock lock(m_stateLock);
        m_deviceMutex.reset();
        m_portName.clear();
    }
    FinalRelease();
    if (auto* helper = m_helper.exchange(nullptr))
        helper->Release();
    ModuleState::ObjectDestroyed();
}

HRESULT CHalcyonUsd::FinalConstruct() {
    // The WIA device manager does not exist on this platform: the object
    // works without the aggregated mini driver.
    m_innerWia = nullptr;
    return S_OK;
}

void CHalcyonUsd::FinalRelease() {
    if (m_innerWia) {
        m_innerWia->Release();
        m_innerWia = nullptr;
    }
}

// The non-delegating side of the object. For IUnknown it returns itself and counts on the object's
// own counter. The other interfaces are those of the owner, whose calls go to the outer object
// when there is one, so their reference is taken through m_owner.AddRef and lands on the same
// counter that their Release will use.
HRESULT CHalcyonUsd::InnerUnknown::QueryInterface(const GUID& iid, void** out) {
    if (!out)
        return platform::E_POINTER;
    *out = nullptr;
    if (iid == platform::IID_IUnknown) {
        *out = static_cast<platform::IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    if (iid == platform::IID_IStiUSD) {
        *out = static_cast<platform::IStiUSD*>(&m_owner);
    } else if (iid == IID_IHalcyonUsd) {
        *out = static_cast<IHalcyonUsd*>(&m_owner);
    } else if (iid == IID_IWiaMiniDrv) {
        // The inner object's QueryInterface takes the reference itself, so this branch returns
        // without reaching the AddRef below.
        return m_owner.m_innerWia ? m_owner.m_innerWia->QueryInterface(iid, out)
                                  : platform::E_NOINTERFACE;
    } else {
        return platform::E_NOINTERFACE;
    }
    m_owner.AddRef();
    return S_OK;
}

uint32_t CHalcyonUsd::InnerUnknown::AddRef() {
    return static_cast<uint32_t>(++m_owner.m_refs);
}

uint32_t CHalcyonUsd::InnerUnknown::Release() {
    // Kept in a local because the counter is part of the owner and is gone after the delete.
    const int32_t left = --m_owner.m_refs;
    if (left == 0)
        delete &m_owner;
    return static_cast<uint32_t>(left);
}

// Clients see one identity: in an aggregate the outer object answers and counts, otherwise the
// inner unknown does. AddRef and Release follow the same choice, so the three have to be changed
// together.
HRESULT CHalcyonUsd::QueryInterface(const GUID& iid, void** out) {
    return m_outer ? m_outer->QueryInterface(iid, out) : m_inner.QueryInterface(iid, out);
}

uint32_t CHalcyonUsd::AddRef() {
    return m_outer ? m_outer->AddRef() : m_inner.AddRef();
}

uint32_t CHalcyonUsd::Release() {
    return m_outer ? m_outer->Release() : m_inner.Release();
}

// --- logging -----------------------------------------------------------------

void CHalcyonUsd::Log(uint32_t type, const char* name, const char* text, uint32_t number) {
    LogLine(type, "%s : %s : 0x%X", name, text, number);
}

// Drops the message while no helper is set, that is before Initialize. Longer text is cut to
// kMaxLogLine characters, since vsnprintf never writes past the buffer and always ends it with a
// zero.
void CHalcyonUsd::LogLine(uint32_t type, const char* fmt, ...) {
    platform::IStiDeviceControl* helper = m_helper.load();
    if (!helper)
        return;
    char line[kMaxLogLine + 1];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    helper->WriteToErrorLog(type, platform::Utf8ToUtf16(line).c_str(), 0);
}

// --- set-up ------------------------------------------------------------------

HRESULT CHalcyonUsd::Initialize(platform::IStiDeviceControl* helper, uint32_t /*stiVersion*/,
                                const char* parametersKey) {
    if (!helper)
        return E_INVALIDARG;
    // The platform's named mutex is created with access for every local
    // user of the scanner, which is the security descriptor's purpose.
    auto mutex = platform::NamedMutex::Open(kDeviceMutexName);
    if (!mutex) {
        m_lastError = win32::kGenFailure;
        return platform::HresultFromWin32(win32::kGenFailure);
    }
    {
        platform::WriteLock lock(m_stateLock);
        m_deviceMutex = std::move(mutex);
    }
    // The new reference is taken before the old one is released, so passing the same helper twice
    // cannot bring its count to zero in between.
    helper->AddRef();
    if (auto* old = m_helper.exchange(helper))
        old->Release();

    // Needs the helper stored above, which it asks for the port name. A failure ends the set-up
    // here, with the mutex and the helper kept.
    const HRESULT hr = OpenDevice();
    if (Failed(hr))
        return hr;

    // Load fills a copy, so the registry is read without holding the notification lock and the
    // listener sees either the old settings or the complete new ones. Starting from the current
    // values keeps those that the registry does not give.
    DeviceData data = CurrentDeviceData();
    uint32_t sleepTime = ModuleState::SleepTime();
    uint32_t error = 0;
    if (data.Load(parametersKey, sleepTime, error)) {
        ModuleState::SetSleepTime(sleepTime);
        platform::MutexLock lock(m_notifyLock);
        m_data = data;
    } else if (const uint8_t mask = platform::DefaultButtonMask();
               error == platform::win32::kFileNotFound && mask != 0) {
        // No settings of this device's own (it is named by its port): the
        // buttons the installation enables for every scanner.
        data.UseDefaults(mask);
        platform::MutexLock lock(m_notifyLock);
        m_data = data;
    } else {
        // Initialize still succeeds. Settings that were never loaded make Poll return early, so
        // the device works for scanning but reports no buttons.
        Log(platform::STI_TRACE_ERROR,
            "CHalcyonUsd::Loading Device Data Failed - No Events will be fired",
            "Registry Read Error", error);
    }

    if (!ModuleState::ButtonInputsReady())
        SetUpButtonInputs();
    return hr;
}

// Without the mutex nothing is sent and the ready flag stays false, so the next Initialize tries
// again.
void CHalcyonUsd::SetUpButtonInputs() {
    // Under the device mutex, so the read of register 0x02 cannot interleave
    // with another process's transfer (a header of ours between its read
    // header and its data would hand it our byte).
    if (Failed(LockDevice()))
        return;
    uint8_t discard = 0;
    WriteDeviceRegister(reg::kMiscIoConfig, kMiscIoConfigValue);
    ReadDeviceRegister(reg::kButtons, discard);
    WriteDeviceRegister(reg::kMiscIo1, kMiscIo1Value);
    WriteDeviceRegister(reg::kMiscIo2, kMiscIo2Value);
    WriteDeviceRegister(reg::kMiscIo3, kMiscIo3Value);
    UnLockDevice();
    ModuleState::SetButtonInputsReady(true);
}

HRESULT CHalcyonUsd::OpenDevice() {
    ModuleState::SetRawIoSuppressed(false);
    platform::IStiDeviceControl* helper = m_helper.load();
    if (!helper)
        return kHrNotReady;
    char16_t name[kPortNameChars] = {};
    const HRESULT hr = helper->GetMyDevicePortName(name, kPortNameChars);
    if (Failed(hr))
        return hr;
    // Ends the name even if the helper filled the whole buffer.
    name[kPortNameChars - 1] = 0;
    // An empty port name passes on the helper's success code with no file opened, so success from
    // here does not prove that the device is open; IsDeviceOpen tells.
    if (name[0] == 0)
        return hr;
    std::string port = platform::Utf16ToUtf8(name);
    if (port.empty())
        return E_INVALIDARG;

    uint32_t error = win32::kSuccess;
    auto file = platform::DeviceFiles::Open(port, error);
    const bool opened = file != nullptr;
    uint32_t handle;
    {
        // The write lock waits for transfers under way, which hold the read lock in WithFile. A
        // file that was open before is destroyed by the assignment, when nobody uses it any more.
        platform::WriteLock lock(m_stateLock);
        m_portName = std::move(port);
        m_file = std::move(file);
        handle = HandleValue(m_file.get());
    }
    LogLine(platform::STI_TRACE_INFORMATION, "Device handle = %X", handle);
    m_lastError = opened ? win32::kSuccess : error;
    if (!opened) {
        t_platformError = error;
        // Wraps the Win32 code as an HRESULT: error 2, file not found, becomes 0x80070002.
        return static_cast<HRESULT>(0x80070000u | error);
    }
    return S_OK;
}

HRESULT CHalcyonUsd::CloseDevice() {
    ModuleState::SetRawIoSuppressed(false);
    // Waits until a running transfer has let go of its read lock, so the file is never closed
    // under it. A long transfer therefore delays the close unless it is cancelled first.
    platform::WriteLock lock(m_stateLock);
    m_file.reset();
    return S_OK;
}

bool CHalcyonUsd::IsDeviceOpen() const {
    platform::ReadLock lock(m_stateLock);
    return m_file != nullptr;
}

DeviceData CHalcyonUsd::CurrentDeviceData() const {
    platform::MutexLock lock(m_notifyLock);
    return m_data;
}

bool CHalcyonUsd::Polling() const {
    platform::MutexLock lock(m_notifyLock);
    return m_data.polling;
}

// --- simple queries ----------------------------------------------------------

HRESULT CHalcyonUsd::GetCapabilities(platform::STI_USD_CAPS* caps) {
    if (!caps)
        return E_INVALIDARG;
    caps->dwVersion = platform::STI_VERSION;
    caps->dwGenericCaps = platform::STI_GENCAP_NOTIFICATIONS;
    return S_OK;
}

HRESULT CHalcyonUsd::GetLastError(uint32_t* error) {
    if (!error)
        return E_INVALIDARG;
    platform::MutexLock lock(m_notifyLock);
    *error = m_lastError.load();
    return S_OK;
}

HRESULT CHalcyonUsd::GetLastErrorInfo(platform::STI_ERROR_INFO* info) {
    if (!info)
        return E_INVALIDARG;
    platform::MutexLock lock(m_notifyLock);
    const uint32_t error = m_lastError.load();
    info->dwGenericError = error;
    info->dwVendorError = 0;
    ErrorText::Format(error, info->szExtendedErrorText,
                      sizeof info->szExtendedErrorText / sizeof info->szExtendedErrorText[0]);
    return S_OK;
}

HRESULT CHalcyonUsd::GetModelNumber(uint32_t* dwModelNo) {
    if (!dwModelNo)
        return E_INVALIDARG;
    *dwModelNo = m_modelNumber;
    return S_OK;
}

// --- device lock -------------------------------------------------------------

HRESULT CHalcyonUsd::LockDevice() {
    // Stamped before the wait and even if the lock is not obtained. The listener puts the earlier
    // time back after its polls for this reason.
    ModuleState::SetLastActivity(platform::Clock::TickCount());
    // Held during the whole wait, so the mutex object cannot be replaced or dropped meanwhile.
    // Opening and closing, which need the write lock, may have to wait as long as the time-out.
    platform::ReadLock lock(m_stateLock);
    if (!m_deviceMutex)
        return kHrNotReady;
    switch (m_deviceMutex->Wait(kLockTimeoutMs)) {
    case platform::WaitResult::Acquired:
    // An abandoned mutex counts as obtained, so the caller owns it and has to call UnLockDevice as
    // usual.
    case platform::WaitResult::Abandoned:
        return S_OK;
    case platform::WaitResult::Timeout:
        m_lastError = static_cast<uint32_t>(kHrLockTimeout);
        return kHrLockTimeout;
    case platform::WaitResult::Failed:
        m_lastError = win32::kGenFailure;
        t_platformError = win32::kGenFailure;
        return platform::HresultFromWin32(win32::kGenFailure);
    }
    return E_FAIL;
}

HRESULT CHalcyonUsd::UnLockDevice() {
    platform::ReadLock lock(m_stateLock);
    if (!m_deviceMutex)
        return kHrNotReady;
    return m_deviceMutex->Release() ? S_OK : E_FAIL;
}

// --- data path ---------------------------------------------------------------

HRESULT CHalcyonUsd::Complete(uint32_t code) {
    if (code == win32::kSuccess)
        return S_OK;
    if (code == win32::kWaitTimeout) {
        // The transfer stayed pending past the overlapped wait.
        m_lastError = win32::kIoPending;
        t_platformError = win32::kIoPending;
        return E_FAIL;
    }
    m_lastError = code;
    t_platformError = code;
    return platform::HresultFromWin32(code);
}

// Runs `op` on the open file under the read lock and returns false, without calling it, when no
// file is open. Since the lock is shared, a cancel from another thread gets through while a
// transfer is blocked here. `op` must not open or close the device, which would wait for this very
// lock.
template <class Op> bool CHalcyonUsd::WithFile(Op op) {
    platform::ReadLock lock(m_stateLock);
    if (!m_file)
        return false;
    op(*m_file);
    return true;
}

// Reads up to *len bytes and stores the number received in *len. While raw I/O is suppressed it
// reports success and leaves both the buffer and *len as they were.
HRESULT CHalcyonUsd::RawReadData(void* buf, uint32_t* len, platform::OVERLAPPED*) {
    if (ModuleState::RawIoSuppressed())
        return S_OK;
    if (!len || (!buf && *len))
        return E_INVALIDARG;
    uint32_t code = 0;
    uint32_t got = 0;
    if (!WithFile([&](platform::IDeviceFile& f) {
            m_lastError = 0;
            code = f.Read(buf, *len, got);
        }))
        return kHrNotReady;
    // Callers can rely on *len never growing: for a request of 64 bytes a reported 70 becomes 64,
    // and a failed read gives 0 even if some bytes arrived.
    if (got > *len)
        got = *len;
    *len = code == win32::kSuccess ? got : 0;
    const HRESULT hr = Complete(code);
    if (Failed(hr)) {
        // The exchange that failed is identified by the write that asked
        // for the data.
        const RawWriteRecord rec = ModuleState::LastRawWrite();
        ErrorFile::Append("RawWriteData", rec.length, rec.bytes, 0);
    }
    return hr;
}

HRESULT CHalcyonUsd::RawWriteData(const void* buf, uint32_t len, platform::OVERLAPPED*) {
    if (ModuleState::RawIoSuppressed())
        return S_OK;
    if (!buf && len)
        return E_INVALIDARG;
    // Recorded before the transfer, so that a failure of this write, or of the read that follows
    // it, can be logged with the bytes that asked for it.
    ModuleState::RecordRawWrite(buf, len);
    uint32_t code = 0;
    uint32_t written = 0;
    if (!WithFile([&](platform::IDeviceFile& f) { code = f.Write(buf, len, written); }))
        return kHrNotReady;
    // A write that carried only part of the bytes lost the rest; the caller
    // has no count to notice it by, so it is a failure.
    if (code == win32::kSuccess && written < len)
        code = win32::kGenFailure;
    const HRESULT hr = Complete(code);
    if (Failed(hr)) {
        const RawWriteRecord rec = ModuleState::LastRawWrite();
        ErrorFile::Append("RawWriteData", rec.length, rec.bytes, static_cast<uint32_t>(hr));
    }
    return hr;
}

HRESULT CHalcyonUsd::RawReadCommand(void* block, uint32_t* returned, platform::OVERLAPPED*) {
    if (ModuleState::RawIoSuppressed())
        return S_OK;
    auto* io = static_cast<platform::IoBlock*>(block);
    if (!io || (!io->data && io->length))
        return E_INVALIDARG;
    uint32_t code = 0;
    uint32_t got = 0;
    if (!WithFile([&](platform::IDeviceFile& f) {
            m_lastError = 0;
            // The block goes in as the request, and the register values come back into the memory
            // that it points to, at most io->length bytes.
            code = f.IoControl(platform::kIoctlReadRegisters, io, sizeof *io, io->data, io->length,
                               got);
        }))
        return kHrNotReady;
    if (returned)
        *returned = got;
    const HRESULT hr = Complete(code);
    if (Failed(hr)) {
        const uint8_t none[5] = {};
        ErrorFile::Append("RawReadCommand", got, none, static_cast<uint32_t>(hr));
    }
    return hr;
}

HRESULT CHalcyonUsd::RawWriteCommand(void* block, uint32_t len, platform::OVERLAPPED*) {
    if (ModuleState::RawIoSuppressed())
        return S_OK;
    auto* io = static_cast<platform::IoBlock*>(block);
    if (!io || (!io->data && io->length))
        return E_INVALIDARG;
    uint32_t code = 0;
    uint32_t got = 0;
    if (!WithFile([&](platform::IDeviceFile& f) {
            // The values to write travel through the pointer inside the block, so there is no
            // output buffer. `len` plays no part in the transfer and appears in the error file
            // alone.
            code = f.IoControl(platform::kIoctlWriteRegisters, io, sizeof *io, nullptr, 0, got);
        }))
        return kHrNotReady;
    const HRESULT hr = Complete(code);
    if (Failed(hr)) {
        const uint8_t none[5] = {};
        ErrorFile::Append("RawWriteCommand", len, none, static_cast<uint32_t>(hr));
    }
    return hr;
}

HRESULT CHalcyonUsd::Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                            uint32_t* returned) {
    if (code == platform::kStiEscapeCancelIo) {
        // Comes from another thread while a transfer may be under way: it
        // leaves the last error and the raw I/O state to that transfer.
        if (!in || inSize < 1)
            return E_INVALIDARG;
        const bool cancel = *static_cast<const uint8_t*>(in) != 0;
        if (!WithFile([cancel](platform::IDeviceFile& f) {
                if (cancel)
                    f.Cancel();
                else
                    f.WithdrawCancel();
            }))
            return kHrNotReady;
        return S_OK;
    }
    if (!IsDeviceOpen())
        return kHrNotReady;
    m_lastError = 0;
    // Suppression lasts until the next escape other than a cancel, or until the device is opened
    // or closed. It has to be cleared before the test below, which may switch it on again.
    ModuleState::SetRawIoSuppressed(false);
    if (code == kEscapeSuppressRawIo) {
        ModuleState::SetRawIoSuppressed(true);
        return S_OK;
    }
    if (code == kEscapeRemoteWakeupOn)
        return SetRemoteWakeup(true);
    if (code == kEscapeRemoteWakeupOff)
        return SetRemoteWakeup(false);
    // Checked after the driver's own codes, which use no buffers. What remains goes to the device
    // file unchanged as an I/O control.
    if ((!in && inSize) || (!out && outSize))
        return E_INVALIDARG;
    uint32_t result = 0;
    uint32_t got = 0;
    if (!WithFile([&](platform::IDeviceFile& f) {
            result = f.IoControl(code, in, inSize, out, outSize, got);
        }))
        return kHrNotReady;
    if (got > outSize)
        got = outSize;
    if (returned)
        *returned = got;
    return Complete(result);
}

// --- register helpers --------------------------------------------------------

HRESULT CHalcyonUsd::WriteDeviceRegister(uint8_t reg, uint8_t value) {
    if (!IsDeviceOpen())
        return E_FAIL;
    // A 4-byte header followed by the value, sent as one transfer: writing 0 to register 0x07
    // sends 00 07 00 01 00.
    const uint8_t frame[5] = {kOpWrite, reg, 0, 1, value};
    return RawWriteData(frame, sizeof frame, nullptr);
}

HRESULT CHalcyonUsd::ReadDeviceRegister(uint8_t reg, uint8_t& value) {
    if (!IsDeviceOpen())
        return E_FAIL;
    // Reading takes two transfers, this header and then the data; register 0x02 is asked for with
    // 01 02 00 01. The caller must hold the device mutex across both, or another process could get
    // in between and receive the byte.
    const uint8_t header[4] = {kOpRead, reg, 0, 1};
    HRESULT hr = RawWriteData(header, sizeof header, nullptr);
    if (Failed(hr))
        return hr;
    // Starts at 0 because suppressed raw I/O reports success without touching it; the caller then
    // gets 0 and not a random value.
    uint8_t byte = 0;
    uint32_t len = 1;
    hr = RawReadData(&byte, &len, nullptr);
    if (Succeeded(hr))
        value = byte;
    return hr;
}

// --- status, diagnostic, reset -----------------------------------------------

HRESULT CHalcyonUsd::GetStatus(platform::STI_DEVICE_STATUS* status) {
    if (!status)
        return E_INVALIDARG;
    const uint32_t mask = status->StatusMask;
    LogLine(platform::STI_TRACE_INFORMATION,
            "In CHalcyonUsd::GetStatus - Online Status : %d, Event Status : %d\n",
            static_cast<int>(mask & platform::STI_DEVSTATUS_ONLINE_STATE),
            static_cast<int>(mask & platform::STI_DEVSTATUS_EVENTS_STATE));
    HRESULT hr = S_OK;
    if (mask & platform::STI_DEVSTATUS_ONLINE_STATE) {
        status->dwOnlineState = 0;
        hr = LockDevice();
        if (Failed(hr))
            return hr;
        uint8_t value = 0;
        hr = ReadDeviceRegister(reg::kCommand, value);
        // A failed read leaves the online state at 0, and the event part below is still filled in
        // before the error is returned. Warming up takes precedence over busy: 0x13 gives
        // operational and warming up, 0x03 operational and busy, 0x00 operational alone.
        if (Succeeded(hr)) {
            status->dwOnlineState |= platform::STI_ONLINESTATE_OPERATIONAL;
            if (value & kStatusWarmingUp)
                status->dwOnlineState |= platform::STI_ONLINESTATE_WARMING_UP;
            else if (value & kStatusBusyMask)
                status->dwOnlineState |= platform::STI_ONLINESTATE_BUSY;
        }
        UnLockDevice();
    }
    status->dwEventHandlingState = 0;
    if (mask & platform::STI_DEVSTATUS_EVENTS_STATE) {
        platform::MutexLock lock(m_notifyLock);
        if (m_pending != GUID_NULL)
            status->dwEventHandlingState |= platform::STI_EVENTHANDLING_PENDING;
        if (m_notifyEvent)
            status->dwEventHandlingState |= platform::STI_EVENTHANDLING_ENABLED;
    }
    return hr;
}

HRESULT CHalcyonUsd::Diagnostic(platform::STI_DIAG* diag) {
    if (!diag)
        return E_INVALIDARG;
    Log(platform::STI_TRACE_INFORMATION, "CHalcyonUsd::Diagnostic", "testing", 0);
    if (!IsDeviceOpen())
        return kHrNotReady;
    uint32_t channelInfo[3] = {}; // event channel size first
    uint32_t count = 0;
    HRESULT hr = Escape(platform::kIoctlGetChannelAlignRqst, nullptr, 0, channelInfo,
                        sizeof channelInfo, &count);
    // An answer alone is not enough: an event channel size of 0 also fails the test.
    if (Succeeded(hr) && channelInfo[0] != 0) {
        m_lastError = 0;
    } else {
        hr = E_FAIL;
        // The calling thread's own last failure, since other threads may have changed m_lastError
        // in the meantime. It has to be set before GetLastErrorInfo, which builds the report from
        // it.
        m_lastError = t_platformError;
    }
    GetLastErrorInfo(&diag->sErrorInfo);
    return hr;
}

HRESULT CHalcyonUsd::DeviceReset() {
    if (!IsDeviceOpen())
        return kHrNotReady;
    return ResetCommandRegister();
}

// Clears a pending reset and then enables remote wakeup. Each round reads the register and writes
// 0 while bit 0x20 is set: a first read of 0x20 causes a write, and a second read of 0x00 ends the
// loop. A bit that stays set through all attempts is not an error. With polling switched off
// nothing is sent at all.
HRESULT CHalcyonUsd::ResetCommandRegister() {
    if (!Polling())
        return S_OK;
    HRESULT hr = LockDevice();
    // Remembered separately, because a failed transfer in the loop changes hr while the mutex is
    // still held and has to be released.
    const bool locked = Succeeded(hr);
    for (int attempt = 0; attempt < kCommandResetAttempts && Succeeded(hr) && IsDeviceOpen();
         ++attempt) {
        uint8_t value = 0;
        hr = ReadDeviceRegister(reg::kCommand, value);
        if (Failed(hr))
            break;
        LogLine(platform::STI_TRACE_INFORMATION, "%s=0x%X,0x%X", "Reg7,Retry", value, attempt);
        if (!(value & kCommandResetPending))
            break;
        hr = WriteDeviceRegister(reg::kCommand, 0);
    }
    if (locked)
        UnLockDevice();
    if (Failed(hr))
        return hr;
    // Called after the release because it takes the device mutex itself.
    return SetRemoteWakeup(true);
}

HRESULT CHalcyonUsd::SetRemoteWakeup(bool enable) {
    HRESULT hr = LockDevice();
    if (Failed(hr))
        return hr;
    uint8_t data = 0;
    // The request is told apart by the last field, 3 to enable and 1 to disable; the single data
    // byte is 0 in both cases.
    platform::IoBlock block{kRemoteWakeupOffset, 1, &data,
                            enable ? kRemoteWakeupEnableIndex : kRemoteWakeupDisableIndex};
    hr = RawWriteCommand(&block, 1, nullptr);
    UnLockDevice();
    return hr;
}

// --- notifications and the listener ------------------------------------------

HRESULT CHalcyonUsd::SetNotificationHandle(platform::Event* event) {
    std::unique_ptr<Listener> stopping;
    {
        platform::MutexLock lock(m_notifyLock);
        if (event && event != kInvalidEvent) {
            m_notifyEvent = event;
            // Takes the state lock while the notification lock is held. Code that holds the state
            // lock must therefore not ask for the notification lock, or the two could block each
            // other. The event is kept, but no thread starts until this method is called again
            // with the device open.
            if (!IsDeviceOpen()) {
                Log(platform::STI_TRACE_INFORMATION, "CHalcyonUsd::Device not initialized",
                    "Deferring notification monitoring", 0);
                return S_OK;
            }
            m_pending = GUID_NULL;
            // A running listener is kept and uses the new event from its next poll on, since Poll
            // reads m_notifyEvent afresh under the lock.
            if (!m_listener) {
                auto run = std::make_unique<Listener>();
                // The reference stays good after the move into m_listener, because moving the
                // pointer does not move the Listener. The thread may start at once, but its first
                // poll has to wait for the notification lock held here.
                Listener& r = *run;
                run->thread = std::thread([this, &r] { ListenForInterrupts(r); });
                Log(platform::STI_TRACE_INFORMATION,
                    "CHalcyonUsd::Enabling notification monitoring", "Created Thread (handle) ",
                    HandleValue(run.get()));
                m_listener = std::move(run);
            }
            return S_OK;
        }
        m_notifyEvent = nullptr;
        Log(platform::STI_TRACE_INFORMATION, "CHalcyonUsd::Disabling notification monitoring",
            "Closing Thread (handle)", m_listener ? HandleValue(m_listener.get()) : 0);
        // Taken out under the lock, so of two callers that disable notifications at the same time
        // just one gets the listener to stop.
        stopping = std::move(m_listener);
    }
    // Waited for outside the notification lock, which the listener needs to
    // finish its poll.
    if (stopping)
        StopListener(std::move(stopping));
    return S_OK;
}

void CHalcyonUsd::StopListener(std::unique_ptr<Listener> run) {
    run->shutdown.Set();
    // The listener sets `finished` as its last act, so the join after a successful wait is short.
    // Joining without this wait could block the caller for as long as a stuck transfer lasts.
    const bool finished = run->finished.Wait(kListenerStopWaitMs);
    if (finished && run->thread.joinable())
        run->thread.join();
    platform::MutexLock lock(m_notifyLock);
    m_pending = GUID_NULL;
    // A listener stuck in a transfer keeps running; it is joined when the
    // object goes, never left running on a destroyed object.
    if (!finished)
        m_lingering.push_back(std::move(run));
}

HRESULT CHalcyonUsd::GetNotificationData(platform::STINOTIFY* notify) {
    if (!notify)
        return E_INVALIDARG;
    platform::MutexLock lock(m_notifyLock);
    if (m_pending == GUID_NULL)
        return kHrNoMoreItems;
    notify->guidNotificationCode = m_pending;
    notify->dwSize = sizeof(platform::STINOTIFY);
    // Each event is handed out once; a second call gets kHrNoMoreItems until another button press
    // is polled.
    m_pending = GUID_NULL;
    return S_OK;
}

void CHalcyonUsd::ListenForInterrupts(Listener& run) {
    const uint32_t tid = ThreadId();
    Log(platform::STI_TRACE_INFORMATION, "CHalcyonUsd::Listening for Interrupts Started",
        "In Thread (id)", tid);
    if (!IsDeviceOpen()) {
        Log(platform::STI_TRACE_ERROR, "CHalcyonUsd::Listening for Interrupts Aborted",
            "Device not Initialized in Thread (id)", tid);
        run.finished.Set();
        return;
    }
    ModuleState::SetLastActivity(platform::Clock::TickCount());
    for (;;) {
        // Sleeps for one poll interval, or until shutdown is signalled, which returns true and
        // ends the loop without another access to the device.
        if (ThreadSleep::Active(kPollIntervalMs, run.shutdown))
            break;
        // Polling is not device activity: the lock it takes must not keep
        // the lamps on.
        const uint32_t saved = ModuleState::LastActivity();
        const bool stop = Poll(run);
        ModuleState::SetLastActivity(saved);
        if (stop)
            break;
    }
    Log(platform::STI_TRACE_INFORMATION, "CHalcyonUsd::Listening for Interrupts Aborted",
        "Shutdown Request", 0);
    run.finished.Set();
}

// One round of the listener. It returns true just when shutdown arrives during the debounce wait;
// a failed lock or transfer gives false, so the next round tries again.
bool CHalcyonUsd::Poll(Listener& run) {
    DeviceData data;
    {
        platform::MutexLock lock(m_notifyLock);
        if (!m_notifyEvent)
            return false;
        // Copied so that the transfers and the debounce wait below run without the lock, which
        // other threads need in order to change settings or disable notifications.
        data = m_data;
    }
    if (!data.loaded)
        return false;
    if (Failed(ResetCommandRegister()))
        return false;
    uint8_t value = 0;
    if (Failed(ReadButtonRegister(value)))
        return false;

    const uint8_t matched = ButtonDecoder::Matches(value);
    for (int b = 0; b < ButtonDecoder::kButtons; ++b) {
        if (matched & ButtonDecoder::MaskBit(b))
            LogLine(platform::STI_TRACE_INFORMATION, "***************** %s=0x%X, reg02=0x%X", "Key",
                    b, value);
    }
    // The value 0xC8 matches button 1, whose bit is 0x02: an event mask of 0x03 gives events[1], a
    // mask of 0x01 gives no event. Buttons 2 and 3 have GUID_NULL as their event, so enabling them
    // in the mask still signals nothing.
    const int button = ButtonDecoder::EnabledButton(value, data.eventMask);
    const GUID event = button >= 0 ? data.events[button] : GUID_NULL;
    {
        platform::MutexLock lock(m_notifyLock);
        // Overwritten in every poll that gets this far, also with GUID_NULL: an event not fetched
        // before the next poll without a button is lost.
        m_pending = event;
        // Signalled under the lock: once notifications are disabled the
        // service may destroy its event.
        if (event != GUID_NULL && m_notifyEvent)
            m_notifyEvent->Set();
    }
    if (event == GUID_NULL)
        return false;
    // Keeps a button that is held down from being reported again at every poll interval. The wait
    // ends early on shutdown.
    if (ThreadSleep::Active(data.debounceMs, run.shutdown))
        return true;
    uint8_t discard = 0;
    ReadButtonRegister(discard);
    return false;
}

HRESULT CHalcyonUsd::ReadButtonRegister(uint8_t& value) {
    if (!Polling()) {
        // Stands for no button. The value 0 matches the second code of buttons 2 and 3 together,
        // mask 0x0C, and EnabledButton refuses anything but a single match.
        value = 0;
        return S_OK;
    }
    HRESULT hr = LockDevice();
    if (Failed(hr))
        return hr;
    hr = ReadDeviceRegister(reg::kButtons, value);
    if (Succeeded(hr))
        LogLine(platform::STI_TRACE_INFORMATION, "%s=0x%X", "Reg2", value);
    UnLockDevice();
    return hr;
}

// --- sleep service -----------------------------------------------------------

void CHalcyonUsd::SleepTurn() {
    if (Failed(LockDevice()))
        return;
    SwitchLampsOff();
    UnLockDevice();
}

void CHalcyonUsd::SwitchLampsOff() {
    if (!IsDeviceOpen())
        return;
    // Each 16-bit time goes into two 8-bit registers, high byte first: a time of 0x1234 would be
    // written as 0x12 and 0x34.
    const uint8_t onHigh = kLampOffOnTime >> 8, onLow = kLampOffOnTime & 0xFF;
    const uint8_t offHigh = kLampOffOffTime >> 8, offLow = kLampOffOffTime & 0xFF;
    const uint8_t writes[][2] = {
        {reg::kLamp1OnHigh, onHigh},          {reg::kLamp1OnLow, onLow},
        {reg::kLamp1OffHigh, offHigh},        {reg::kLamp1OffLow, offLow},
        {reg::kLamp2OnHigh, onHigh},          {reg::kLamp2OnLow, onLow},
        {reg::kLamp2OffHigh, offHigh},        {reg::kLamp2OffLow, offLow},
        {reg::kLampControl, kLampControlOff},
    };
    // Needs the device mutex, which SleepTurn holds, so the nine writes stay together. Results are
    // not checked: a failed write does not keep the remaining ones from being tried.
    for (const auto& w : writes)
        WriteDeviceRegister(w[0], w[1]);
}

} // namespace scandev
