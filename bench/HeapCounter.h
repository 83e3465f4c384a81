// Counts every heap allocation of the process (operator new and delete are
// replaced), so a benchmark can report the peak heap of one operation.
// Include in exactly one file of an executable.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace bench::heap {

inline std::atomic<int64_t> g_inUse{0};
inline std::atomic<int64_t> g_peak{0};

inline void* Counted(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const int64_t now = g_inUse += int64_t(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
inline void Uncounted(void* p) {
    if (p) {
        g_inUse -= int64_t(malloc_usable_size(p));
        std::free(p);
    }
}
// Restarts the peak at the heap in use now, and returns that.
inline int64_t StartPeak() {
    g_peak = g_inUse.load();
    return g_peak.load();
}
inline int64_t Peak() {
    return g_peak.load();
}

} // namespace bench::heap

void* operator new(size_t n) {
    return bench::heap::Counted(n);
}
void* operator new[](size_t n) {
    return bench::heap::Counted(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return bench::heap::Counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return bench::heap::Counted(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    bench::heap::Uncounted(p);
}
void operator delete[](void* p) noexcept {
    bench::heap::Uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
    bench::heap::Uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
    bench::heap::Uncounted(p);
}
