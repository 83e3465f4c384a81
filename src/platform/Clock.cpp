#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

std::atomic<bool> g_virtual{false};
std::atomic<uint32_t> g_now{0};
std::atomic<uint32_t> g_step{1};

uint32_t RealTicks() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

uint32_t Clock::TickCount() {
    if (!g_virtual.load(std::memory_order_relaxed))
        return RealTicks();
    // Each read moves virtual time on a little, so a loop that polls the
    // clock without sleeping still reaches its time-out.
    return g_now.fetch_add(g_step.load(std::memory_order_relaxed)) +
           g_step.load(std::memory_order_relaxed);
}

uint32_t Clock::Now() {
    if (!g_virtual.load(std::memory_order_relaxed))
        return RealTicks();
    return g_now.load();
}

void Clock::Sleep(uint32_t ms) {
    if (!g_virtual.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    g_now.fetch_add(ms);
    // Virtual time costs no real time: a simulated scan runs as fast as the
    // code under test. Yielding still lets a thread that waits on this one
    // (a reader, a canceller) run on a busy machine; real waits between
    // processes sleep in real time where they wait (the named mutex).
    if (ms)
        std::this_thread::yield();
}

void Clock::UseVirtual(uint32_t start, uint32_t stepPerRead) {
    g_now.store(start);
    g_step.store(stepPerRead);
    g_virtual.store(true);
}

void Clock::UseReal() {
    g_virtual.store(false);
}

bool Clock::IsVirtual() {
    return g_virtual.load();
}

void Clock::Advance(uint32_t ms) {
    if (g_virtual.load())
        g_now.fetch_add(ms);
}

} // namespace platform
