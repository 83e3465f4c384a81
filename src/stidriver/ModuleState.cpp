#include "stidriver/ModuleState.h"

#include "platform/SharedSection.h"

#include <atomic>
#include <cstring>

namespace scandev {

namespace {

// Layout of the section shared between processes.
struct SharedData {
    std::atomic<uint32_t> lastActivity;
    std::atomic<uint32_t> buttonInputsReady;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "shared values need lock-free atomics across processes");

std::atomic<int32_t> g_suppressed{0};
std::atomic<uint32_t> g_lastWriteLength{0};
std::atomic<uint64_t> g_lastWriteBytes{0};
std::atomic<uint32_t> g_sleepTime{ModuleState::kDefaultSleepTimeMs};
std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_locks{0};
std::atomic<SharedData*> g_shared{nullptr};
// The section behind g_shared; kept for the life of the process.
std::atomic<platform::SharedSection*> g_section{nullptr};
// Used when no shared section can be created: the values then stay local
// to this process, which is what a single process needs.
SharedData g_localFallback{};

SharedData& Shared() {
    SharedData* shared = g_shared.load(std::memory_order_acquire);
    if (shared)
        return *shared;
    // Mapped for the life of the process (never unmapped, see the header).
    auto section = platform::SharedSection::Open(ModuleState::kSectionName, sizeof(SharedData));
    SharedData* mine = section ? static_cast<SharedData*>(section->Data()) : &g_localFallback;
    SharedData* expected = nullptr;
    if (!g_shared.compare_exchange_strong(expected, mine, std::memory_order_acq_rel))
        return *expected; // another thread was first; its mapping wins
    g_section.store(section.release());
    return *mine;
}

} // namespace

bool ModuleState::RawIoSuppressed() {
    return g_suppressed.load() != 0;
}
void ModuleState::SetRawIoSuppressed(bool on) {
    g_suppressed.store(on ? 1 : 0);
}

void ModuleState::RecordRawWrite(const void* buf, uint32_t len) {
    uint8_t bytes[8] = {};
    if (buf)
        std::memcpy(bytes, buf, len < 5 ? len : 5);
    uint64_t packed = 0;
    std::memcpy(&packed, bytes, sizeof packed);
    g_lastWriteLength.store(len);
    g_lastWriteBytes.store(packed);
}

RawWriteRecord ModuleState::LastRawWrite() {
    RawWriteRecord rec{};
    rec.length = g_lastWriteLength.load();
    const uint64_t packed = g_lastWriteBytes.load();
    uint8_t bytes[8];
    std::memcpy(bytes, &packed, sizeof bytes);
    std::memcpy(rec.bytes, bytes, sizeof rec.bytes);
    return rec;
}

uint32_t ModuleState::SleepTime() {
    return g_sleepTime.load();
}
void ModuleState::SetSleepTime(uint32_t ms) {
    g_sleepTime.store(ms);
}

uint32_t ModuleState::LastActivity() {
    return Shared().lastActivity.load();
}
void ModuleState::SetLastActivity(uint32_t tick) {
    Shared().lastActivity.store(tick);
}
bool ModuleState::ButtonInputsReady() {
    return Shared().buttonInputsReady.load() != 0;
}
void ModuleState::SetButtonInputsReady(bool ready) {
    Shared().buttonInputsReady.store(ready ? 1 : 0);
}

void ModuleState::ObjectCreated() {
    ++g_objects;
}
void ModuleState::ObjectDestroyed() {
    --g_objects;
}
void ModuleState::LockServer(bool lock) {
    if (lock)
        ++g_locks;
    else if (g_locks.load() > 0)
        --g_locks;
}
bool ModuleState::CanUnload() {
    return g_objects.load() == 0 && g_locks.load() == 0;
}

void ModuleState::ReopenShared() {
    // No object exists, so nothing uses the old mapping any more.
    g_shared.store(nullptr);
    delete g_section.exchange(nullptr);
}

} // namespace scandev
