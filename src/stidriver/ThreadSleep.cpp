#include "stidriver/ThreadSleep.h"

#include "platform/Clock.h"

namespace scandev {

namespace {
// Real time between two looks at the virtual clock in a passive sleep.
constexpr uint32_t kPassiveSliceMs = 2;
} // namespace

bool ThreadSleep::Active(uint32_t ms, const platform::Event& stop) {
    if (!platform::Clock::IsVirtual())
        return stop.Wait(ms);
    platform::Clock::Sleep(ms);
    return stop.IsSet();
}

bool ThreadSleep::Passive(uint32_t ms, const platform::Event& stop) {
    if (!platform::Clock::IsVirtual())
        return stop.Wait(ms);
    const uint32_t start = platform::Clock::Now();
    while (!stop.Wait(kPassiveSliceMs)) {
        if (!platform::Clock::IsVirtual())
            return stop.Wait(ms);
        if (platform::Clock::Now() - start >= ms)
            return false;
    }
    return true;
}

} // namespace scandev
