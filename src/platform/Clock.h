// The system clock: a 32-bit millisecond tick count that wraps, and Sleep.
//
// The clock is injectable. The product runs on the real monotonic clock;
// tests switch the whole process (every library shares this one copy) to a
// virtual clock in which Sleep advances time at once and every tick read
// advances it by a small step, so that polling loops with time-outs end
// without real waiting. The virtual clock may start just below the 32-bit
// wrap so tests prove that time-outs survive it.
#pragma once

#include "platform/Export.h"

#include <cstdint>

namespace platform {

class SCANPLATFORM_API Clock {
public:
    // Milliseconds since an arbitrary origin, wrapping at 2^32.
    static uint32_t TickCount();
    // The same count without moving the virtual clock on: for threads that
    // only watch time pass (background services), so that how often the
    // scheduler runs them never changes the time the foreground sees.
    static uint32_t Now();
    // Sleeps the calling thread (or advances the virtual clock).
    static void Sleep(uint32_t ms);

    // Switches the process to the virtual clock, starting at `start`; every
    // TickCount() read advances it by `stepPerRead` ms afterwards.
    static void UseVirtual(uint32_t start = 0, uint32_t stepPerRead = 1);
    // Back to the real clock.
    static void UseReal();
    static bool IsVirtual();
    // Advances the virtual clock by `ms` (no effect on the real clock).
    static void Advance(uint32_t ms);
};

} // namespace platform
