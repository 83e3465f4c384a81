/*
 * Keeps a flag under a mutex; once Set, it lets every waiter through until Reset.
 */
#include "platform/Event.h"

#include <chrono>

namespace platform {

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_cond.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signalled;
}

bool Event::Wait(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate returns at once if the flag is already set, and absorbs spurious wake-ups.
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_signalled; });
}

} // namespace platform
