#include "sane/Backend.h"

#include "platform/StillImage.h"
#include "sane/BackendConfig.h"

namespace sane {

namespace {

// The build number in the version code: this backend's own revision.
constexpr SANE_Int kBuild = 1;

} // namespace

Backend& Backend::Instance() {
    static Backend backend;
    return backend;
}

SANE_Status Backend::Init(SANE_Int* versionCode) {
    if (versionCode)
        *versionCode = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, kBuild);
    return SANE_STATUS_GOOD;
}

void Backend::Exit() {
    platform::MutexLock lock(m_lock);
    // An application may exit with its scanner open: the handle goes, and
    // with it the scan port's lock, so other programs get the scanner.
    m_current.store(nullptr);
    m_device.reset();
    m_list.clear();
    m_records.clear();
    m_entries.clear();
}

std::vector<DeviceEntry> Backend::ListDevices() {
    std::vector<DeviceEntry> out;
    platform::ListStiDevices(out);
    return out;
}

SANE_Status Backend::GetDevices(const SANE_Device*** list) {
    if (!list)
        return SANE_STATUS_INVAL;
    platform::MutexLock lock(m_lock);
    m_entries = ListDevices();
    m_records.clear();
    m_list.clear();
    for (const DeviceEntry& e : m_entries)
        m_records.push_back({e.name.c_str(), e.vendor.c_str(), e.model.c_str(), "flatbed scanner"});
    for (const SANE_Device& r : m_records)
        m_list.push_back(&r);
    m_list.push_back(nullptr);
    *list = m_list.data();
    return SANE_STATUS_GOOD;
}

SANE_Status Backend::Open(SANE_String_Const name, SANE_Handle* handle) {
    if (!handle)
        return SANE_STATUS_INVAL;
    *handle = nullptr;
    platform::MutexLock lock(m_lock);
    const std::vector<DeviceEntry> entries = ListDevices();
    const DeviceEntry* chosen = nullptr;
    for (const DeviceEntry& e : entries)
        if (!name || !*name || e.name == name) {
            chosen = &e;
            break;
        }
    if (!chosen)
        return SANE_STATUS_INVAL;
    // One scan pipeline per process: a second handle would share it.
    if (m_device)
        return SANE_STATUS_DEVICE_BUSY;
    std::unique_ptr<Device> d;
    const SANE_Status s = Device::Open(*chosen, BackendConfig::Load().lockTimeoutMs, d);
    if (s != SANE_STATUS_GOOD)
        return s;
    m_device = std::move(d);
    m_current.store(m_device.get());
    *handle = m_device.get();
    return SANE_STATUS_GOOD;
}

void Backend::Close(SANE_Handle handle) {
    platform::MutexLock lock(m_lock);
    if (!Find(handle))
        return;
    m_current.store(nullptr);
    m_device.reset();
}

} // namespace sane
