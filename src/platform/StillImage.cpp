/*
 * Finds the scanners a front end can open and connects an opened one to its driver module.
 * StiCreateInstance hands out the service object; its list call and its create call each run
 * ListDevices afresh, so no device table is kept between them. Creating a device goes from the
 * matching entry through the driver's class factory to Initialize, and then into a wrapper that
 * forwards calls to the driver. The state shared across calls is the simulator choice and its last
 * problem text, both under one mutex. A scenario has to be set before the list or create call that
 * should see it.
 */
#include "platform/StillImage.h"
#include "platform/ThreadSafety.h"

#include "platform/Com.h"
#include "platform/DeviceFile.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/UsbDeviceFile.h"
#include "platform/Utf16.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr const char* kSimInternalName = "sim0";
// A bare file name, so LoadDriverModule tries the directory of this library first.
// SCANKIT_SOVERSION has to be a string literal for the two parts to join.
constexpr const char* kDefaultDriver = "libscandev.so." SCANKIT_SOVERSION;
constexpr const char* kLogFile = "stillimage.log";

// One device as gathered by ListDevices. CreateDevice matches on internalName; driver,
// parametersKey and usdClass serve the creation of the driver object and do not appear in the
// records given to callers.
struct DeviceEntry {
    std::string internalName;
    std::string vendor;
    std::string description;
    std::string portName;
    std::string driver;
    std::string parametersKey;
    GUID usdClass = kDefaultUsdClass;
};

Mutex g_simMutex;
// Nothing sets this back to false: after the first StiSetSimulatorScenario the environment
// variable no longer counts, even when the scenario set is empty.
bool g_simOverride SCANKIT_GUARDED_BY(g_simMutex) = false;
std::string g_simScenario SCANKIT_GUARDED_BY(g_simMutex);
std::string g_simProblem SCANKIT_GUARDED_BY(g_simMutex);

// Returns a copy, so the caller can go on without the lock.
std::string SimulatorScenario() {
    MutexLock lock(g_simMutex);
    if (g_simOverride)
        return g_simScenario;
    const char* env = std::getenv("SCANKIT_SIMULATOR");
    // A std::string must not be built from a null pointer, so an unset variable becomes the empty
    // text, which means no simulator.
    return env ? env : "";
}

// A missing value, one of another type and an empty one all come back as empty text; callers
// cannot tell them apart.
std::string RegText(const std::string& key, const char* name) {
    char buf[512];
    uint32_t size = sizeof buf;
    RegType type = RegType::None;
    if (!Registry::QueryValue(RegRoot::LocalMachine, key, name, type, buf, size) ||
        type != RegType::String || size == 0)
        return {};
    // The size check above keeps this index from wrapping below zero, and the minimum keeps it
    // inside the buffer. For "abc" stored with its terminator, size is 4 and buf[3] is set to
    // zero.
    buf[std::min<uint32_t>(size, sizeof buf) - 1] = 0;
    return buf;
}

// The order is registry, simulator, USB. It matters twice: CreateDevice takes the first entry with
// a matching name, and the USB step compares its ports with the entries already added.
std::vector<DeviceEntry> ListDevices() {
    std::vector<DeviceEntry> devices;
    for (const std::string& name : Registry::SubKeys(RegRoot::LocalMachine, kStiDevicesKey)) {
        DeviceEntry d;
        d.internalName = name;
        d.parametersKey = std::string(kStiDevicesKey) + "\\" + name;
        d.vendor = RegText(d.parametersKey, "Vendor");
        d.description = RegText(d.parametersKey, "Description");
        d.portName = RegText(d.parametersKey, "PortName");
        d.driver = RegText(d.parametersKey, "Driver");
        if (d.driver.empty())
            d.driver = kDefaultDriver;
        // Without a UsdClass value the entry keeps kDefaultUsdClass from its initializer; only a
        // value that is present and does not parse drops the entry.
        const std::string cls = RegText(d.parametersKey, "UsdClass");
        if (!cls.empty() && !GuidFromString(cls, d.usdClass))
            continue; // an entry naming no usable driver class is no device
        // The name must fit the fixed array of the device record with its terminator. A cut name
        // would be listed but never found again by CreateDevice. The length is counted in UTF-8
        // bytes, which are never fewer than the UTF-16 units stored there.
        if (d.portName.empty() || name.size() >= STI_MAX_INTERNAL_NAME_LENGTH)
            continue;
        devices.push_back(std::move(d));
    }
    const std::string scenario = SimulatorScenario();
    if (!scenario.empty()) {
        DeviceEntry d;
        d.internalName = kSimInternalName;
        d.parametersKey = std::string(kStiDevicesKey) + "\\" + kSimInternalName;
        d.portName = "sim:" + scenario;
        d.driver = kDefaultDriver;
        // A scenario the simulator cannot run is no scanner (its back end
        // says why, for the front end and the connection to report).
        const bool runs = DeviceFiles::Describe(d.portName, d.vendor, d.description);
        {
            // Describe has already run without the lock; a scenario that runs clears the text left
            // by an earlier failure.
            MutexLock lock(g_simMutex);
            g_simProblem = runs ? std::string() : DeviceFiles::LastOpenProblem();
        }
        if (runs)
            devices.push_back(std::move(d));
    }
    // Then plugged-in scanners (after a simulator that was asked for by
    // name, so that choice wins), by vendor and product id; the internal name
    // follows the bus position, so it stays the same while it stays plugged.
    for (const UsbScanner& scanner : UsbDevices::List()) {
        // The port name decides, not the internal name, since a registry entry may call the same
        // scanner anything.
        bool registered = false; // an installation named it already
        for (const DeviceEntry& known : devices)
            registered = registered || known.portName == scanner.portName;
        if (registered)
            continue;
        DeviceEntry d;
        // Needs a port name of at least four characters, as substr throws past the end. A port of
        // the form "usb:1:4" would give "usb1:4" here and "usb1-4" after the loop.
        d.internalName = "usb" + scanner.portName.substr(4);
        for (char& c : d.internalName)
            if (c == ':')
                c = '-';
        d.parametersKey = std::string(kStiDevicesKey) + "\\" + d.internalName;
        d.portName = scanner.portName;
        d.driver = kDefaultDriver;
        d.vendor = scanner.model.vendor;
        d.description = scanner.model.description;
        devices.push_back(std::move(d));
    }
    return devices;
}

// A reference-counted object with one interface (besides IUnknown); it
// starts with one reference, owned by whoever created it.
template <class Interface, const GUID& kIid> class ComObject : public RefCounted<Interface> {
public:
    // Success adds a reference that the caller must release; an unknown interface leaves a null
    // pointer in *out.
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == kIid) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

// The service's device-control object handed to the driver.
class DeviceControl final : public ComObject<IStiDeviceControl, IID_IStiDeviceControl> {
public:
    explicit DeviceControl(std::string portName) : m_portName(std::move(portName)) {}

    // chars counts UTF-16 units including the terminator: "sim:a" needs 6. With less room the
    // buffer stays untouched.
    HRESULT GetMyDevicePortName(char16_t* buf, uint32_t chars) override {
        if (!buf || chars == 0)
            return E_INVALIDARG;
        const std::u16string w = Utf8ToUtf16(m_portName);
        if (w.size() + 1 > chars)
            return HresultFromWin32(122); // ERROR_INSUFFICIENT_BUFFER
        std::memcpy(buf, w.c_str(), (w.size() + 1) * sizeof(char16_t));
        return S_OK;
    }

    // Logging is best effort: a log file that cannot be opened still yields S_OK, so the driver's
    // own call does not fail over it. Every type other than STI_TRACE_ERROR is written as "info".
    HRESULT WriteToErrorLog(uint32_t type, const char16_t* text, HRESULT hr) override {
        const std::string line = Utf16ToUtf8(text);
        const char* kind = type == STI_TRACE_ERROR ? "error" : "info";
        const std::string path = Paths::SystemDir() + "/" + kLogFile;
        if (FILE* f = Paths::OpenStateFile(path, true)) {
            std::fprintf(f, "%s: %s (0x%X)\n", kind, line.c_str(), static_cast<unsigned>(hr));
            std::fclose(f);
        }
        const char* echo = std::getenv("SCANKIT_STI_LOG");
        if (echo && std::strcmp(echo, "stderr") == 0)
            std::fprintf(stderr, "sti %s: %s (0x%X)\n", kind, line.c_str(),
                         static_cast<unsigned>(hr));
        return S_OK;
    }

private:
    ~DeviceControl() override = default;
    std::string m_portName;
};

// The device object of the service: every call goes to the driver's
// IStiUSD. The device lock is the driver's own (its cross-process mutex),
// so the service adds none.
class StiDevice final : public ComObject<IStiDevice, IID_IStiDevice> {
public:
    // Takes over the caller's reference to each object without adding one; the destructor gives
    // them back.
    StiDevice(IStiUSD* usd, DeviceControl* control) : m_usd(usd), m_control(control) {}

    HRESULT LockDevice(uint32_t) override { return m_usd->LockDevice(); }
    HRESULT UnLockDevice() override { return m_usd->UnLockDevice(); }
    HRESULT RawReadData(void* buf, uint32_t* len, OVERLAPPED* ov) override {
        if (!len)
            return E_INVALIDARG;
        return m_usd->RawReadData(buf, len, ov);
    }
    HRESULT RawWriteData(const void* buf, uint32_t len, OVERLAPPED* ov) override {
        return m_usd->RawWriteData(buf, len, ov);
    }
    HRESULT DeviceReset() override { return m_usd->DeviceReset(); }
    // The service's event monitoring: the driver signals the event and
    // keeps the notification until it is read.
    HRESULT Subscribe(Event* event) override { return m_usd->SetNotificationHandle(event); }
    HRESULT GetLastNotificationData(STINOTIFY* notify) override {
        return m_usd->GetNotificationData(notify);
    }
    // The flag travels as a one-byte input of the driver's escape call, 1 to cancel and 0
    // otherwise; no output is asked for.
    HRESULT CancelIo(bool cancel) override {
        uint8_t byte = cancel ? 1 : 0;
        return m_usd->Escape(kStiEscapeCancelIo, &byte, 1, nullptr, 0, nullptr);
    }

private:
    // The driver object goes first: it was given the control object in Initialize and may still
    // use it while it shuts down.
    ~StiDevice() override {
        m_usd->Release();
        m_control->Release();
    }
    IStiUSD* m_usd;
    DeviceControl* m_control;
};

// Loads a driver module once; modules stay loaded for the life of the
// process, as the service keeps a registered driver loaded.
void* LoadDriverModule(const std::string& driver) {
    // A name with a slash is used as it stands. A bare name is tried beside this library, which
    // needs ModuleDirOf to end in a separator, and then through the loader's own search.
    std::string path = driver;
    if (driver.find('/') == std::string::npos)
        path = Paths::ModuleDirOf(reinterpret_cast<const void*>(&LoadDriverModule)) + driver;
    // Loading the same module again returns the same handle. RTLD_NOW makes unresolved symbols
    // fail here instead of in the middle of a scan.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && path != driver)
        module = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror tells of the latest failure, so after two attempts the message is about the second.
    if (!module)
        std::fprintf(stderr, "scankit: cannot load the scanner driver %s: %s\n", driver.c_str(),
                     dlerror());
    return module;
}

class StillImage final : public ComObject<IStillImage, IID_IStillImage> {
public:
    // The caller frees the block with StiFreeBuffer, once; the text pointers in the records point
    // into it and end with it.
    HRESULT GetDeviceList(uint32_t, uint32_t, uint32_t* count, void** buffer) override {
        if (!count || !buffer)
            return E_INVALIDARG;
        const std::vector<DeviceEntry> devices = ListDevices();
        // One block: the records, then their strings.
        std::vector<std::u16string> texts;
        size_t stringBytes = 0;
        for (const DeviceEntry& d : devices) {
            // The fill loop below reads texts back by a running index, so this order must stay
            // that of its fields array.
            for (const std::string* s : {&d.vendor, &d.description, &d.portName}) {
                texts.push_back(Utf8ToUtf16(*s));
                stringBytes += (texts.back().size() + 1) * sizeof(char16_t);
            }
        }
        const size_t recordBytes = devices.size() * sizeof(STI_DEVICE_INFORMATION);
        // The two extra bytes keep the size above zero when there are no devices, so a null result
        // always means lack of memory. One device with the texts "A", "B" and "C" needs 12 string
        // bytes after its record.
        auto* block = static_cast<uint8_t*>(std::calloc(1, recordBytes + stringBytes + 2));
        if (!block)
            return E_OUTOFMEMORY;
        auto* records = reinterpret_cast<STI_DEVICE_INFORMATION*>(block);
        auto* strings = reinterpret_cast<char16_t*>(block + recordBytes);
        size_t t = 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            STI_DEVICE_INFORMATION& r = records[i];
            r.dwSize = sizeof(STI_DEVICE_INFORMATION);
            r.DeviceType = 1; // scanner
            const std::u16string name = Utf8ToUtf16(devices[i].internalName);
            std::memcpy(r.szDeviceInternalName, name.c_str(),
                        std::min<size_t>(name.size() + 1, STI_MAX_INTERNAL_NAME_LENGTH) *
                            sizeof(char16_t));
            r.szDeviceInternalName[STI_MAX_INTERNAL_NAME_LENGTH - 1] = 0;
            const char16_t** fields[] = {&r.pszVendorDescription, &r.pszDeviceDescription,
                                         &r.pszPortName};
            for (const char16_t** field : fields) {
                const std::u16string& s = texts[t++];
                std::memcpy(strings, s.c_str(), (s.size() + 1) * sizeof(char16_t));
                *field = strings;
                // Steps over the terminator too; after the last text exactly stringBytes have been
                // used.
                strings += s.size() + 1;
            }
        }
        *count = static_cast<uint32_t>(devices.size());
        *buffer = block;
        return S_OK;
    }

    // The name is compared exactly against a fresh list, so a scanner unplugged since it was
    // listed gives the file-not-found code.
    HRESULT CreateDevice(const char16_t* internalName, uint32_t, IStiDevice** device,
                         IUnknown* outer) override {
        if (!device || !internalName)
            return E_INVALIDARG;
        *device = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        const std::string wanted = Utf16ToUtf8(internalName);
        for (const DeviceEntry& d : ListDevices()) {
            if (d.internalName == wanted)
                return Create(d, device);
        }
        return HresultFromWin32(win32::kFileNotFound);
    }

private:
    ~StillImage() override = default;

    // On success *device holds one reference for the caller. Each failure releases what was
    // created so far, while the driver module stays loaded.
    static HRESULT Create(const DeviceEntry& d, IStiDevice** device) {
        void* module = LoadDriverModule(d.driver);
        if (!module)
            return CLASS_E_CLASSNOTAVAILABLE;
        auto getClassObject =
            reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
        if (!getClassObject)
            return CLASS_E_CLASSNOTAVAILABLE;
        IClassFactory* factory = nullptr;
        HRESULT hr =
            getClassObject(d.usdClass, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        // A driver that reports success but returns no object is turned into E_FAIL, so the null
        // pointer is never used.
        if (Failed(hr) || !factory)
            return Failed(hr) ? hr : E_FAIL;
        IStiUSD* usd = nullptr;
        hr = factory->CreateInstance(nullptr, IID_IStiUSD, reinterpret_cast<void**>(&usd));
        factory->Release();
        if (Failed(hr) || !usd)
            return Failed(hr) ? hr : E_FAIL;
        auto* control = new (std::nothrow) DeviceControl(d.portName);
        if (!control) {
            usd->Release();
            return E_OUTOFMEMORY;
        }
        // Runs before the wrapper exists, so no caller can reach a driver object that is not
        // initialized.
        hr = usd->Initialize(control, STI_VERSION, d.parametersKey.c_str());
        if (Failed(hr)) {
            usd->Release();
            control->Release();
            return hr;
        }
        // From here the wrapper owns both references; only when its allocation fails are they
        // released by hand.
        auto* dev = new (std::nothrow) StiDevice(usd, control);
        if (!dev) {
            usd->Release();
            control->Release();
            return E_OUTOFMEMORY;
        }
        *device = dev;
        return S_OK;
    }
};

} // namespace

// Each call makes a new object, and the version is not checked.
HRESULT StiCreateInstance(uint32_t, IStillImage** out, IUnknown* outer) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* sti = new (std::nothrow) StillImage;
    if (!sti)
        return E_OUTOFMEMORY;
    *out = sti;
    return S_OK;
}

// Pairs with the calloc in GetDeviceList; null is allowed, as free ignores it.
void StiFreeBuffer(void* buffer) {
    std::free(buffer);
}

std::string StiSimulatorProblem() {
    MutexLock lock(g_simMutex);
    return g_simProblem;
}

// Only stores the choice. The scenario is tried at the next device list, and StiSimulatorProblem
// has its result after that.
void StiSetSimulatorScenario(const std::string& scenario) {
    MutexLock lock(g_simMutex);
    g_simOverride = true;
    g_simScenario = scenario;
}

// Once the service object exists the result is true, even if the list call fails and out stays
// empty.
bool ListStiDevices(std::vector<StiDeviceEntry>& out) {
    out.clear();
    IStillImage* sti = nullptr;
    if (Failed(StiCreateInstance(STI_VERSION, &sti, nullptr)) || !sti)
        return false;
    uint32_t count = 0;
    void* buffer = nullptr;
    if (Succeeded(sti->GetDeviceList(0, 0, &count, &buffer)) && buffer) {
        const auto* rec = static_cast<const STI_DEVICE_INFORMATION*>(buffer);
        // The texts are copied into strings here, before the block they point into is freed.
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(
                {Utf16ToUtf8(rec[i].szDeviceInternalName), Utf16ToUtf8(rec[i].pszVendorDescription),
                 Utf16ToUtf8(rec[i].pszDeviceDescription), Utf16ToUtf8(rec[i].pszPortName)});
        StiFreeBuffer(buffer);
    }
    sti->Release();
    return true;
}

// Only the exact text "1" turns a button on. With EventMask1 and EventMask3 set, bits 0 and 2 give
// a mask of 5; a missing key reads as empty and leaves its bit off.
uint8_t DefaultButtonMask() {
    const std::string ini = Paths::SettingsDir() + "qddrv.ini";
    uint8_t mask = 0;
    for (int b = 0; b < 4; ++b) {
        const std::string name = "EventMask" + std::to_string(b + 1);
        char value[8] = {};
        Profile::GetString("Buttons", name.c_str(), "", value, sizeof value, ini.c_str());
        if (std::strcmp(value, "1") == 0)
            mask = static_cast<uint8_t>(mask | (1u << b));
    }
    return mask;
}

} // namespace platform
