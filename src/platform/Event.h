// A manual-reset event shared between threads of one process.
#pragma once

#include "platform/Export.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class SCANPLATFORM_API Event {
public:
    explicit Event(bool signalled = false) : m_signalled(signalled) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until set or until `timeoutMs` of real time passed; true when
    // set. Waits are real-time even on the virtual clock: they stand for
    // another thread's progress, not for the device.
    bool Wait(uint32_t timeoutMs) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    bool m_signalled;
};

} // namespace platform
