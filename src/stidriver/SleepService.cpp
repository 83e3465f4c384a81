#include "stidriver/SleepService.h"

#include "platform/Clock.h"
#include "stidriver/ModuleState.h"
#include "stidriver/ThreadSleep.h"

#include <chrono>
#include <future>

namespace scandev {

namespace {
// The service thread reports whether it got the mutex at once; this bounds
// the wait for that report should the thread never get to run.
constexpr auto kOwnerReportWait = std::chrono::seconds(30);
} // namespace

bool SleepService::Start(const std::string& mutexName, std::function<void()> lampsOff) {
    if (m_thread.joinable())
        return m_running;
    m_mutex = platform::NamedMutex::Open(mutexName);
    if (!m_mutex)
        return false;
    m_lampsOff = std::move(lampsOff);
    m_stop.Reset();

    auto owner = std::make_shared<std::promise<bool>>();
    std::future<bool> reported = owner->get_future();
    m_thread = std::thread([this, owner] { Run([owner](bool own) { owner->set_value(own); }); });
    if (reported.wait_for(kOwnerReportWait) != std::future_status::ready) {
        m_stop.Set();
        m_thread.join();
        m_mutex.reset();
        return false;
    }
    m_running = reported.get();
    if (!m_running) {
        m_thread.join();
        m_mutex.reset();
    }
    return m_running;
}

void SleepService::Stop() {
    if (!m_thread.joinable())
        return;
    m_stop.Set();
    m_thread.join();
    m_running = false;
    m_mutex.reset();
}

void SleepService::Run(std::function<void(bool)> reportOwner) {
    const platform::WaitResult got = m_mutex->Wait(0);
    const bool own =
        got == platform::WaitResult::Acquired || got == platform::WaitResult::Abandoned;
    reportOwner(own);
    if (!own)
        return;
    while (!ThreadSleep::Passive(kLoopMs, m_stop)) {
        // Another thread may stamp an activity between the clock read and
        // the read of the stamp: the stamp then lies "after" now, and the
        // unsigned difference would be a wrapped idle time of 49 days.
        // Watching only (Now, not TickCount): a read that advanced the
        // virtual clock would let this thread's scheduling change the time
        // a scan sees.
        const uint32_t now = platform::Clock::Now();
        const auto idle = static_cast<int32_t>(now - ModuleState::LastActivity());
        if (idle > 0 && static_cast<uint32_t>(idle) > ModuleState::SleepTime()) {
            if (m_lampsOff)
                m_lampsOff();
            ModuleState::SetLastActivity(platform::Clock::Now());
        }
        ++m_turns;
    }
    // Released by the thread that owns it.
    m_mutex->Release();
}

} // namespace scandev
