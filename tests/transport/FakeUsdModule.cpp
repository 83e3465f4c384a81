// A driver module for the still-image service stand-in that records what
// reaches it. Tests find its log with dlsym("FakeUsdLog").
#include "platform/Com.h"
#include "platform/Sti.h"

#include <atomic>
#include <string>
#include <vector>

using namespace platform;

namespace {

// DllGetClassObject refuses any other class id, so a caller of the module has to ask for exactly
// this value.
constexpr GUID kFakeClass = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// One record shared by every driver object in the module. FakeUsdLog hands it out as an untyped
// pointer, so a reader must declare the same members in the same order.
struct Log {
    std::string portName;
    std::string parametersKey;
    std::vector<std::string> calls;
    // Raised by FakeUsd's constructor and lowered by its destructor, so a value above zero means a
    // driver object still holds a reference somewhere.
    int liveObjects = 0;
};

// The log is allocated once and never deleted, so a driver object destroyed late, during exit, can
// still count itself down in it.
Log& TheLog() {
    static Log* log = new Log;
    return *log;
}

// Keeps the low byte of each UTF-16 unit up to the terminating zero, which preserves ASCII names
// only.
std::string Narrow(const char16_t* w) {
    std::string s;
    for (; *w; ++w)
        s.push_back(static_cast<char>(*w));
    return s;
}

class FakeUsd final : public platform::RefCounted<IStiUSD> {
public:
    FakeUsd() { ++TheLog().liveObjects; }
    ~FakeUsd() override {
        if (m_control)
            m_control->Release();
        --TheLog().liveObjects;
    }
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IStiUSD || iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Initialize(IStiDeviceControl* helper, uint32_t, const char* key) override {
        char16_t port[260];
        if (Failed(helper->GetMyDevicePortName(port, 260)))
            return E_FAIL;
        // Port and key are recorded before the failure check, so a refused open still leaves its
        // trace in the log.
        TheLog().portName = Narrow(port);
        TheLog().parametersKey = key ? key : "";
        // A port named "fail" stands for a device file that does not open.
        if (TheLog().portName == "fake:fail")
            return HresultFromWin32(2);
        // The helper is kept only on success. This reference is paired with the Release in the
        // destructor, which skips it when m_control is still null.
        m_control = helper;
        helper->AddRef();
        return S_OK;
    }
    HRESULT GetCapabilities(STI_USD_CAPS*) override { return S_OK; }
    HRESULT GetStatus(STI_DEVICE_STATUS*) override { return S_OK; }
    HRESULT DeviceReset() override { return Note("reset"); }
    HRESULT Diagnostic(STI_DIAG*) override { return S_OK; }
    HRESULT Escape(uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return S_OK; }
    HRESULT GetLastError(uint32_t*) override { return S_OK; }
    HRESULT LockDevice() override { return Note("lock"); }
    HRESULT UnLockDevice() override { return Note("unlock"); }
    // Fills the whole request and leaves *len as it came, so each read counts as complete; asking
    // for 64 bytes logs "read 64".
    HRESULT RawReadData(void* buf, uint32_t* len, OVERLAPPED*) override {
        auto* p = static_cast<uint8_t*>(buf);
        for (uint32_t i = 0; i < *len; ++i)
            p[i] = 0x5A;
        return Note("read " + std::to_string(*len));
    }
    HRESULT RawWriteData(const void*, uint32_t len, OVERLAPPED*) override {
        return Note("write " + std::to_string(len));
    }
    HRESULT RawReadCommand(void*, uint32_t*, OVERLAPPED*) override { return S_OK; }
    HRESULT RawWriteCommand(void*, uint32_t, OVERLAPPED*) override { return S_OK; }
    HRESULT SetNotificationHandle(Event*) override { return S_OK; }
    HRESULT GetNotificationData(STINOTIFY*) override { return S_OK; }
    HRESULT GetLastErrorInfo(STI_ERROR_INFO*) override { return S_OK; }

private:
    HRESULT Note(const std::string& call) {
        TheLog().calls.push_back(call);
        return S_OK;
    }
    IStiDeviceControl* m_control = nullptr;
};

// The counts are constants because the one factory is a static object that no Release may delete.
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(const GUID&, void** out) override {
        *out = this;
        return S_OK;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* usd = new FakeUsd;
        const HRESULT hr = usd->QueryInterface(iid, out);
        // Drops the creator's own reference: after a successful query the caller's is the one
        // left, and after a refused iid the object is destroyed here.
        usd->Release();
        return hr;
    }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT
DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
    static Factory factory;
    if (clsid != kFakeClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}

// C linkage and default visibility keep the plain name findable by dlsym.
extern "C" __attribute__((visibility("default"))) void* FakeUsdLog() {
    return &TheLog();
}
