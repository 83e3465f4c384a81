/*
 * Works on strips in parallel yet delivers them in submission order. Submit queues the current
 * slot of a ring for the workers; the submitting thread itself delivers the oldest strips, when it
 * needs a slot back or in Drain. The mutex guards the queue and slot states, but is released
 * during work and delivery. With one thread, everything runs inside Submit.
 */
#include "imageio/StripPool.h"

#include <algorithm>

namespace imageio {

int StripPool::DefaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(n, 1, kMaxThreads));
}

StripPool::StripPool(int threads, Work work, Deliver deliver)
    : m_work(std::move(work)), m_deliver(std::move(deliver)),
      m_threads(threads > 0 ? std::min(threads, kMaxThreads) : DefaultThreads()) {
    // Four threads get eight slots, so strip 8 reuses slot 0 and must wait until strip 0 is
    // delivered.
    const size_t slots = m_threads == 1 ? 1 : size_t(m_threads) * 2;
    m_slots.resize(slots);
    m_state.assign(slots, State::Free);
}

StripPool::~StripPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void StripPool::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // Stop is tested before the queue, so destruction without Drain abandons strips still
        // queued.
        if (m_stop)
            return;
        const size_t slot = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        m_work(m_slots[slot]);
        lock.lock();
        m_state[slot] = State::Done;
        m_done.notify_all();
    }
}

// Delivers strips in page order up to and including the one in `slot`.
bool StripPool::DeliverOldestIfNeeded(size_t slot, std::unique_lock<std::mutex>& lock) {
    // Strips may finish out of order; waiting on the oldest, not on any finished one, keeps the
    // output in sequence.
    while (m_state[slot] != State::Free) {
        const size_t oldest = m_delivered % m_slots.size();
        m_done.wait(lock, [&] { return m_state[oldest] == State::Done; });
        lock.unlock();
        // After a failure nothing more is delivered, but slots are still freed so the loop can
        // end.
        const bool ok = !m_failed && m_deliver(m_slots[oldest]);
        lock.lock();
        m_failed = m_failed || !ok;
        m_state[oldest] = State::Free;
        ++m_delivered;
    }
    return !m_failed;
}

bool StripPool::Submit(bool last) {
    Strip& s = Current();
    s.index = static_cast<uint32_t>(m_next);
    s.last = last;
    s.ok = true;
    const size_t slot = m_next % m_slots.size();
    ++m_next;
    if (m_threads == 1) {
        m_work(s);
        ++m_delivered;
        m_failed = m_failed || !m_deliver(s);
        return !m_failed;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_workers.empty())
        for (int i = 0; i < m_threads; ++i)
            m_workers.emplace_back([this] { WorkerLoop(); });
    m_state[slot] = State::Queued;
    m_queue.push_back(slot);
    m_wake.notify_one();
    // The next strip's buffers must be free before the caller fills them.
    return DeliverOldestIfNeeded(m_next % m_slots.size(), lock);
}

bool StripPool::Drain() {
    if (m_threads == 1)
        return !m_failed;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_delivered < m_next)
        if (!DeliverOldestIfNeeded(m_delivered % m_slots.size(), lock))
            return false;
    return !m_failed;
}

} // namespace imageio
