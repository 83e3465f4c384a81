// Sleeps of the module's own threads that end early on a stop event.
//
// On the real clock both forms wait on the event, so a stop takes effect at
// once instead of after the rest of the sleep. On the virtual clock:
//  - Active advances virtual time by the sleep (the listener's polls and
//    debounce, which tests run at virtual speed);
//  - Passive waits until the virtual time has moved on by the sleep, driven
//    by whoever else uses the clock; it never pushes time forward itself.
//    The sleep service uses it, so that a test or a scan running on the
//    virtual clock never sees its idle time inflated by a background thread.
#pragma once

#include "platform/Event.h"

#include <cstdint>

namespace scandev {

class ThreadSleep {
public:
    // Both return true when `stop` is set (at the end of or during the sleep).
    static bool Active(uint32_t ms, const platform::Event& stop);
    static bool Passive(uint32_t ms, const platform::Event& stop);
};

} // namespace scandev
