// The system-wide lamp sleep service: one thread among all driver objects
// of all processes switches the lamps off after a period without device
// activity.
//
// "First one wins" is decided by ownership of the named mutex
// "SLEEP_MUTEX", taken by the service thread itself with a zero wait: a
// mutex owned by another thread (of this or another process) means the
// service runs elsewhere. The thread holds the mutex for as long as the
// service runs and releases it when it stops; if its process dies, the
// mutex is abandoned and the next object to start takes it over. (Mere
// existence of the named object would not do: it outlives its processes.)
#pragma once

#include "platform/Event.h"
#include "platform/NamedMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace scandev {

class SleepService {
public:
    static constexpr uint32_t kLoopMs = 5000;

    SleepService() = default;
    ~SleepService() { Stop(); }
    SleepService(const SleepService&) = delete;
    SleepService& operator=(const SleepService&) = delete;

    // Starts the service unless it already runs somewhere. `lampsOff` is
    // called on the service thread when the sleep time has passed since the
    // shared activity time. True when this object now runs the service.
    bool Start(const std::string& mutexName, std::function<void()> lampsOff);
    // Stops the thread (waits for it without limit) and gives the mutex up.
    void Stop();

    bool Running() const { return m_running; }
    // Loop turns completed by the service thread.
    uint32_t Turns() const { return m_turns.load(); }

private:
    void Run(std::function<void(bool)> reportOwner);

    std::unique_ptr<platform::NamedMutex> m_mutex;
    std::function<void()> m_lampsOff;
    platform::Event m_stop;
    std::thread m_thread;
    bool m_running = false;
    std::atomic<uint32_t> m_turns{0};
};

} // namespace scandev
