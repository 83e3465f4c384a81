// The per-device settings under the "DeviceData" subkey of the device's
// parameters key: enabled button events, debounce time, polling, sleep
// time.
#pragma once

#include "platform/Com.h"
#include "stidriver/ButtonDecoder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace scandev {

class DeviceData {
public:
    static constexpr uint32_t kDefaultDebounceMs = 5000;
    static constexpr uint32_t kMinDebounceMs = 500;
    static constexpr uint32_t kMaxDebounceMs = 10000;
    static constexpr uint32_t kMinSleepTimeMs = 600000; // "more than 599999"
    static constexpr uint32_t kMaxSleepTimeMs = 3600000;

    uint8_t eventMask = 0;
    uint32_t debounceMs = kDefaultDebounceMs;
    bool polling = true;
    // Read for completeness; remote wakeup is enabled at every command
    // register reset regardless.
    bool remoteWakeup = true;
    bool loaded = false;
    platform::GUID events[ButtonDecoder::kButtons] = {};

    // Reads the values of "<parametersKey>\DeviceData" (HKEY_LOCAL_MACHINE)
    // over the current ones; accepted values replace them, others are kept.
    // A valid "SleepTime" is stored into `sleepTimeMs`. Returns false, with
    // a Win32 error in `error`, when the key cannot be opened (then nothing
    // is loaded).
    bool Load(const char* parametersKey, uint32_t& sleepTimeMs, uint32_t& error);
    // For a device without settings of its own: the buttons of `mask`
    // (the driver's default), everything else as constructed.
    void UseDefaults(uint8_t mask);

private:
    void SetEvents();
    // The value as an integer when it is a text that fits a buffer of
    // `bufferSize` bytes (zero included).
    static std::optional<int> ReadInt(const std::string& key, const char* name, uint32_t bufferSize,
                                      std::string* text = nullptr);
};

} // namespace scandev
