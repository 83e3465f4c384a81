// A system-wide named mutex ("SH_QdDrvr32", "VEZUVIV_MUTEX_", "SLEEP_MUTEX").
//
// It excludes other processes and other threads of this process, is
// recursive for the owning thread (each successful Wait needs one Release),
// waits with a time-out in milliseconds (0 = try once), and treats a mutex
// whose owner died as acquired (Abandoned), so a crashed front end never
// locks the scanner away. Built on a robust, process-shared pthread mutex in
// a POSIX shared-memory object per name, made for its owner and the scanner
// group only; a user who may not share another user's object of the name
// gets one of their own (see OpenSharedObject in IpcName.h).
#pragma once

#include "platform/Export.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class WaitResult { Acquired, Abandoned, Timeout, Failed };

class SCANPLATFORM_API NamedMutex {
public:
    // Creates or opens the mutex. `existed` (optional) tells whether it
    // existed before this call, in this or another process. Null on failure.
    static std::unique_ptr<NamedMutex> Open(const std::string& name, bool* existed = nullptr);
    ~NamedMutex();

    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    WaitResult Wait(uint32_t timeoutMs);
    // False when the calling thread does not own the mutex.
    bool Release();
    const std::string& Name() const;

    // Removes the name's shared object from the system (handles already
    // open keep working; a later Open creates a new mutex). For tests and
    // uninstallation; the product never removes a mutex another process
    // may be using.
    static bool Remove(const std::string& name);

    struct Impl;

private:
    explicit NamedMutex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
