// Registry values turned into the still-image device list, driver class
// identifiers and the driver's per-device settings, on an arbitrary
// registry file: the list must hold terminated strings, class identifiers
// must round-trip, and the device settings must stay within their limits.
#include "FuzzScratch.h"
#include "platform/Com.h"
#include "platform/Registry.h"
#include "platform/StillImage.h"
#include "stidriver/DeviceData.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using platform::Registry;
using platform::RegRoot;

namespace {

std::string RegistryFile() {
    static const std::string path = [] {
        std::string file = fuzzsupport::ScratchFile("registry.reg");
        setenv("SCANKIT_REGISTRY", file.c_str(), 1);
        unsetenv("SCANKIT_SIMULATOR");
        return file;
    }();
    return path;
}

void CheckText(const char16_t* s) {
    if (!s)
        std::abort();
    size_t n = 0;
    while (s[n])
        ++n;
}

// A class identifier read from text writes back as the same text (in upper
// case) and reads back as the same identifier.
void CheckGuid(const std::string& text) {
    platform::GUID g{};
    if (!platform::GuidFromString(text, g))
        return;
    const std::string again = platform::GuidToString(g);
    platform::GUID h{};
    if (!platform::GuidFromString(again, h) || h != g || again.size() != text.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = RegistryFile();
    if (!fuzzsupport::StoreInput(file, data, size))
        return 0;
    CheckGuid(std::string(reinterpret_cast<const char*>(data), size));

    platform::IStillImage* sti = nullptr;
    if (platform::StiCreateInstance(0, &sti, nullptr) != platform::S_OK || !sti)
        std::abort();
    uint32_t count = 0;
    void* buffer = nullptr;
    if (sti->GetDeviceList(0, 0, &count, &buffer) == platform::S_OK) {
        const auto* records = static_cast<const platform::STI_DEVICE_INFORMATION*>(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            const auto& r = records[i];
            if (r.szDeviceInternalName[platform::STI_MAX_INTERNAL_NAME_LENGTH - 1] != 0)
                std::abort();
            CheckText(r.pszVendorDescription);
            CheckText(r.pszDeviceDescription);
            CheckText(r.pszPortName);
        }
        platform::StiFreeBuffer(buffer);
    }
    sti->Release();

    // Every device's settings, and each class identifier as text.
    for (const std::string& name :
         Registry::SubKeys(RegRoot::LocalMachine, platform::kStiDevicesKey)) {
        const std::string key = std::string(platform::kStiDevicesKey) + "\\" + name;
        char cls[256];
        uint32_t n = sizeof cls;
        platform::RegType type = platform::RegType::None;
        if (Registry::QueryValue(RegRoot::LocalMachine, key, "UsdClass", type, cls, n) &&
            type == platform::RegType::String)
            CheckGuid(cls);
        scandev::DeviceData dd;
        uint32_t sleepMs = 12345;
        uint32_t error = 0;
        if (!dd.Load(key.c_str(), sleepMs, error))
            continue;
        using D = scandev::DeviceData;
        if (dd.debounceMs < D::kMinDebounceMs || dd.debounceMs > D::kMaxDebounceMs)
            std::abort();
        if (sleepMs != 12345 && (sleepMs < D::kMinSleepTimeMs || sleepMs > D::kMaxSleepTimeMs))
            std::abort();
    }
    return 0;
}
