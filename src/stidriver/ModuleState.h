// State of the module that is not per object: the raw-I/O suppression flag,
// the record of the last raw write, the sleep time, the object and lock
// counts, and the two values shared by every process that loads the module
// (last device activity time, button-input set-up flag).
//
// Everything here is trivially destructible: the transport in libscankit
// may release a driver object from its own static destructor at process
// exit, after this module's static objects would have been destroyed.
#pragma once

#include <cstdint>
#include <string>

namespace scandev {

struct RawWriteRecord {
    uint32_t length;
    uint8_t bytes[5];
};

class ModuleState {
public:
    static constexpr uint32_t kDefaultSleepTimeMs = 900000;

    static bool RawIoSuppressed();
    static void SetRawIoSuppressed(bool on);

    // Remembers the length and first five bytes (missing ones 0).
    static void RecordRawWrite(const void* buf, uint32_t len);
    static RawWriteRecord LastRawWrite();

    static uint32_t SleepTime();
    static void SetSleepTime(uint32_t ms);

    // Shared between processes.
    static uint32_t LastActivity();
    static void SetLastActivity(uint32_t tick);
    static bool ButtonInputsReady();
    static void SetButtonInputsReady(bool ready);

    // COM server bookkeeping.
    static void ObjectCreated();
    static void ObjectDestroyed();
    static void LockServer(bool lock);
    static bool CanUnload();

    // Name of the section shared by every process that loads the module.
    static constexpr const char* kSectionName = "scandev";
    // Drops this process's mapping of the shared section; the next use
    // opens it again. For tests, which remove the named objects between
    // cases; must be called while no object of the module exists.
    static void ReopenShared();
};

} // namespace scandev
