// The process-wide state of the backend between sane_init and sane_exit:
// the device list handed to front ends and the open handle (the scan
// pipeline is one per process, so there is at most one). A handle is
// compared with the open one before use, so a stale or foreign handle is
// refused instead of followed; the comparison takes no lock, so that
// sane_cancel may run in a signal handler.
#pragma once

#include "platform/ThreadSafety.h"
#include "sane/Device.h"
#include "sane/SaneAbi.h"

#include <atomic>
#include <memory>
#include <vector>

namespace sane {

class Backend {
public:
    static Backend& Instance();

    SANE_Status Init(SANE_Int* versionCode);
    void Exit();
    SANE_Status GetDevices(const SANE_Device*** list);
    SANE_Status Open(SANE_String_Const name, SANE_Handle* handle);
    void Close(SANE_Handle handle);
    // The open device of a handle, or null.
    Device* Find(SANE_Handle handle) const {
        Device* d = m_current.load();
        return d && handle == d ? d : nullptr;
    }

private:
    Backend() = default;
    std::vector<DeviceEntry> ListDevices();

    platform::Mutex m_lock;
    std::vector<DeviceEntry> m_entries SCANKIT_GUARDED_BY(m_lock);
    std::vector<SANE_Device> m_records SCANKIT_GUARDED_BY(m_lock);
    std::vector<const SANE_Device*> m_list SCANKIT_GUARDED_BY(m_lock);
    std::unique_ptr<Device> m_device SCANKIT_GUARDED_BY(m_lock);
    std::atomic<Device*> m_current{nullptr};
};

} // namespace sane
