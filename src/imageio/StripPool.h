// Compresses the strips of a page on worker threads and hands the results
// back in page order on the caller's thread. The caller fills a strip,
// submits it and fills the next; a bounded ring of strips (two per
// thread) keeps the memory to a few strips per thread, never the page:
// when the ring is full, the caller waits for the oldest strip and
// delivers it before reusing its buffers. With one thread the work runs
// inline, with no thread started.
//
// The strips' boundaries depend only on the page, never on the number of
// threads, so the file's bytes are the same for any thread count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imageio {

class StripPool {
public:
    struct Strip {
        std::vector<uint8_t> in;      // filled by the caller
        std::vector<uint8_t> dict;    // optional context for the work (e.g. the rows before)
        bool contextFromTop = false;  // dict starts at the page's top
        std::vector<uint8_t> out;     // made by the work
        std::vector<uint8_t> scratch; // the work's own, kept for the next strip
        uint32_t index = 0;           // in page order
        bool last = false;
        uint32_t check = 0;  // a checksum the work computes of `in`
        uint32_t check2 = 0; // and of `out`, if it needs one
        bool ok = true;      // false: the work failed
    };
    // Runs on a worker thread (or inline): turns in into out.
    using Work = std::function<void(Strip&)>;
    // Runs on the caller's thread, in page order; false stops the pool.
    using Deliver = std::function<bool(Strip&)>;

    // threads <= 0: the machine's cores, at most kMaxThreads.
    StripPool(int threads, Work work, Deliver deliver);
    ~StripPool();
    StripPool(const StripPool&) = delete;
    StripPool& operator=(const StripPool&) = delete;

    static constexpr int kMaxThreads = 8;
    static int DefaultThreads();

    // The strip to fill next (its `in` keeps its capacity, cleared).
    Strip& Current() { return m_slots[m_next % m_slots.size()]; }
    // Hands the current strip to the work. False once a delivery failed.
    bool Submit(bool last);
    // Waits for every submitted strip and delivers it. False as Submit.
    bool Drain();

private:
    enum class State { Free, Queued, Done };
    void WorkerLoop();
    bool DeliverOldestIfNeeded(size_t slot, std::unique_lock<std::mutex>& lock);

    Work m_work;
    Deliver m_deliver;
    int m_threads;
    std::vector<Strip> m_slots;
    std::vector<State> m_state;
    std::deque<size_t> m_queue;
    uint64_t m_next = 0;      // strips submitted
    uint64_t m_delivered = 0; // strips delivered
    bool m_stop = false;
    bool m_failed = false;
    std::mutex m_mutex;
    std::condition_variable m_wake; // workers: a strip is queued
    std::condition_variable m_done; // caller: a strip is done
    std::vector<std::thread> m_workers;
};

} // namespace imageio
