#include "platform/DeviceFile.h"

#include "platform/Paths.h"
#include "platform/UsbDeviceFile.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace platform {

IDeviceFile::~IDeviceFile() = default;

namespace {

constexpr const char* kSimPrefix = "sim:";
constexpr const char* kSimModule = "libscansim.so." SCANKIT_SOVERSION;

struct BackendTable {
    std::mutex mutex;
    std::map<std::string, DeviceFileBackend> backends;
    std::string openProblem;
};

// Deliberately never destroyed: back ends register from static
// initialisers of other libraries and may be used during their teardown.
BackendTable& Table() {
    // Real scanners are always reachable; libusb itself is loaded only
    // when a "usb:" device is listed or opened.
    static auto* table = [] {
        auto* t = new BackendTable;
        t->backends["usb:"] = UsbDevices::Backend();
        return t;
    }();
    return *table;
}

// Finds the back end for a port name; loads the simulator library the
// first time a "sim:" port is named and no simulator is registered yet.
bool FindBackend(const std::string& portName, DeviceFileBackend& backend, std::string& rest) {
    auto lookup = [&]() {
        std::lock_guard<std::mutex> lock(Table().mutex);
        for (const auto& [prefix, b] : Table().backends) {
            if (portName.compare(0, prefix.size(), prefix) == 0) {
                backend = b;
                rest = portName.substr(prefix.size());
                return true;
            }
        }
        return false;
    };
    if (lookup())
        return true;
    if (portName.compare(0, 4, kSimPrefix) != 0)
        return false;
    const std::string path =
        Paths::ModuleDirOf(reinterpret_cast<const void*>(&FindBackend)) + kSimModule;
    // The library registers its back end from a static initialiser; it
    // stays loaded for the life of the process.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) &&
        !dlopen(kSimModule, RTLD_NOW | RTLD_GLOBAL))
        return false;
    return lookup();
}

} // namespace

void DeviceFiles::RegisterBackend(const std::string& prefix, DeviceFileBackend backend) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Table().backends[prefix] = std::move(backend);
}

void DeviceFiles::ReportOpenProblem(const std::string& text) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    Table().openProblem = text;
}

std::string DeviceFiles::LastOpenProblem() {
    std::lock_guard<std::mutex> lock(Table().mutex);
    return Table().openProblem;
}

std::unique_ptr<IDeviceFile> DeviceFiles::Open(const std::string& portName, uint32_t& error) {
    ReportOpenProblem({});
    DeviceFileBackend backend;
    std::string rest;
    if (!FindBackend(portName, backend, rest) || !backend.open) {
        error = win32::kFileNotFound;
        return nullptr;
    }
    error = win32::kSuccess;
    auto file = backend.open(rest, error);
    if (!file && error == win32::kSuccess)
        error = win32::kFileNotFound;
    return file;
}

bool DeviceFiles::Describe(const std::string& portName, std::string& vendor,
                           std::string& description) {
    DeviceFileBackend backend;
    std::string rest;
    if (!FindBackend(portName, backend, rest) || !backend.describe)
        return false;
    return backend.describe(rest, vendor, description);
}

} // namespace platform
