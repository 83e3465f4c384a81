/*
 * Reads a device's button and timing settings from the registry, as text values that are checked
 * one by one. Load works on the object as it stands: a value that is absent, of another type or
 * out of range leaves the current one in place, so a partly filled key is fine. Both Load and
 * UseDefaults end by marking the settings as loaded, which the listener's poll requires before it
 * looks at the buttons.
 */
#include "stidriver/DeviceData.h"

#include "platform/DeviceFile.h"
#include "platform/Registry.h"
#include "scankit/scandev.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace scandev {

namespace {
// Values are read as text into a buffer of this size (zero included)...
constexpr uint32_t kValueBuffer = 7;
// ...except the sleep time, whose largest accepted value "3600000" has
// seven digits and would never fit the common buffer.
constexpr uint32_t kSleepTimeBuffer = 8;
constexpr uint32_t kMaxBuffer = 8;
} // namespace

std::optional<int> DeviceData::ReadInt(const std::string& key, const char* name,
                                       uint32_t bufferSize, std::string* text) {
    char buf[kMaxBuffer + 1] = {};
    if (bufferSize > kMaxBuffer)
        bufferSize = kMaxBuffer;
    uint32_t size = bufferSize;
    platform::RegType type = platform::RegType::None;
    if (!platform::Registry::QueryValue(platform::RegRoot::LocalMachine, key, name, type, buf,
                                        size) ||
        type != platform::RegType::String)
        return std::nullopt;
    // The index stays inside the array, which has one byte more than the largest buffer: with a
    // buffer of 7, a reported size of 7 or more puts the zero at buf[7].
    buf[size < bufferSize ? size : bufferSize] = 0; // terminated even if the store was not
    if (text)
        *text = buf;
    // Text that does not begin with a number gives 0, which the range checks on the two times
    // refuse.
    return std::atoi(buf);
}

void DeviceData::SetEvents() {
    events[0] = GUID_ScanButtonEvent;
    events[1] = GUID_CopyButtonEvent;
    events[2] = platform::GUID_NULL;
    events[3] = platform::GUID_NULL;
}

void DeviceData::UseDefaults(uint8_t mask) {
    eventMask = mask;
    SetEvents();
    loaded = true;
}

bool DeviceData::Load(const char* parametersKey, uint32_t& sleepTimeMs, uint32_t& error) {
    if (!parametersKey) {
        error = platform::win32::kInvalidParameter;
        return false;
    }
    std::string key = parametersKey;
    if (!key.empty() && key.back() != '\\')
        key += '\\';
    key += "DeviceData";
    if (!platform::Registry::KeyExists(platform::RegRoot::LocalMachine, key)) {
        error = platform::win32::kFileNotFound;
        return false;
    }

    for (int b = 0; b < ButtonDecoder::kButtons; ++b) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%d", "EventMask", b + 1);
        std::string text;
        // Compares the text, not the number: "01" also reads as 1 but does not enable the button.
        // "EventMask1" belongs to button 0 and sets bit 0x01, "EventMask4" sets 0x08.
        if (ReadInt(key, name, kValueBuffer, &text) && text == "1")
            eventMask |= ButtonDecoder::MaskBit(b);
    }
    SetEvents();

    if (auto v = ReadInt(key, "DebounceTime", kValueBuffer);
        v && *v >= static_cast<int>(kMinDebounceMs) && *v <= static_cast<int>(kMaxDebounceMs))
        debounceMs = static_cast<uint32_t>(*v);
    if (auto v = ReadInt(key, "Polling", kValueBuffer); v && (*v == 0 || *v == 1))
        polling = *v == 1;
    if (auto v = ReadInt(key, "RemoteWakeup", kValueBuffer); v && (*v == 0 || *v == 1))
        remoteWakeup = *v == 1;
    if (auto v = ReadInt(key, "SleepTime", kSleepTimeBuffer);
        v && *v >= static_cast<int>(kMinSleepTimeMs) && *v <= static_cast<int>(kMaxSleepTimeMs))
        sleepTimeMs = static_cast<uint32_t>(*v);

    loaded = true;
    return true;
}

} // namespace scandev
