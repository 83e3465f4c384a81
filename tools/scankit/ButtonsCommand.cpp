// buttons: waits for front-panel button presses and prints each one, as
// the still-image service hands them to an event monitor: the driver
// module polls the button inputs and signals its events.
#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "Quoted.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "platform/StillImage.h"
#include "platform/Utf16.h"
#include "scankit/scandev.h"

#include <chrono>
#include <cstdio>

namespace scankit_tool {

namespace {

// How often the wait looks at the interruption flag and the time-out.
constexpr uint32_t kWaitSliceMs = 100;

const char* ButtonName(const platform::GUID& event) {
    if (event == scandev::GUID_ScanButtonEvent)
        return "button 1 (scan)";
    if (event == scandev::GUID_CopyButtonEvent)
        return "button 2 (copy)";
    return nullptr;
}

// The service's device object for one scanner, subscribed to its events.
class EventMonitor {
public:
    explicit EventMonitor(const DeviceInfo& device) {
        if (platform::Failed(platform::StiCreateInstance(platform::STI_VERSION, &m_sti, nullptr)) ||
            !m_sti)
            throw DeviceError("the still-image service could not be started");
        const std::u16string name = platform::Utf8ToUtf16(device.name);
        if (platform::Failed(m_sti->CreateDevice(name.c_str(), platform::STI_DEVICE_CREATE_DATA,
                                                 &m_device, nullptr)) ||
            !m_device)
            throw DeviceError("the scanner " + Quoted(device.name) +
                              " could not be opened; check that it is connected");
        if (platform::Failed(m_device->Subscribe(&m_event)))
            throw DeviceError("the scanner " + Quoted(device.name) + " reports no button events");
    }
    ~EventMonitor() {
        if (m_device) {
            m_device->Subscribe(nullptr);
            m_device->Release();
        }
        if (m_sti)
            m_sti->Release();
    }
    EventMonitor(const EventMonitor&) = delete;
    EventMonitor& operator=(const EventMonitor&) = delete;

    // The next event within timeoutMs, or GUID_NULL.
    platform::GUID Next(uint32_t timeoutMs) {
        platform::STINOTIFY n{};
        n.dwSize = sizeof n;
        if (platform::Succeeded(m_device->GetLastNotificationData(&n)))
            return n.guidNotificationCode;
        if (!m_event.Wait(timeoutMs))
            return platform::GUID_NULL;
        m_event.Reset();
        if (platform::Succeeded(m_device->GetLastNotificationData(&n)))
            return n.guidNotificationCode;
        return platform::GUID_NULL;
    }

private:
    platform::IStillImage* m_sti = nullptr;
    platform::IStiDevice* m_device = nullptr;
    platform::Event m_event;
};

} // namespace

namespace {

std::string DeviceDataKey(const DeviceInfo& device) {
    return std::string(platform::kStiDevicesKey) + "\\" + device.name + "\\DeviceData";
}

} // namespace

int RunEnableButtons() {
    const DeviceInfo device = ChosenDevice();
    const std::string data = DeviceDataKey(device);
    // The scan and the copy button; the driver reports the buttons whose
    // mask value is "1".
    for (const char* mask : {"EventMask1", "EventMask2"})
        if (!platform::Registry::SetString(platform::RegRoot::LocalMachine, data, mask, "1"))
            throw FileError("the registry file " + Quoted(platform::Registry::FilePath()) +
                            " cannot be written (the system's needs root; SCANKIT_REGISTRY "
                            "names another)");
    std::fprintf(stderr, "The buttons of %s are enabled in %s.\n", device.name.c_str(),
                 platform::Registry::FilePath().c_str());
    return kExitOk;
}

int RunButtons(const std::string& countText, const std::string& timeoutText) {
    const int count = countText.empty() ? 0 : ParseIntArg("--count", countText, 1, 1000000);
    const int timeout =
        timeoutText.empty() ? 0 : ParseIntArg("--timeout", timeoutText, 1, 86400, "seconds");
    const DeviceInfo device = ChosenDevice();
    // The device's own "DeviceData" settings decide; without them the
    // installation's default in the driver settings does, and with neither
    // the driver reports no button.
    const std::string data = DeviceDataKey(device);
    if (!platform::Registry::KeyExists(platform::RegRoot::LocalMachine, data) &&
        platform::DefaultButtonMask() == 0)
        throw DeviceError("the buttons of " + Quoted(device.name) +
                          " are not enabled: run \"scankit buttons --enable\" (it sets "
                          "EventMask1 and EventMask2 to \"1\" under HKEY_LOCAL_MACHINE\\" +
                          data + ")");
    EventMonitor monitor(device);
    std::fprintf(stderr, "Waiting for button presses on %s (Ctrl-C ends)...\n",
                 device.name.c_str());
    const auto start = std::chrono::steady_clock::now();
    int seen = 0;
    while (!Interrupted() && (count == 0 || seen < count)) {
        if (timeout && std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeout))
            break;
        const platform::GUID event = monitor.Next(kWaitSliceMs);
        const char* name = ButtonName(event);
        if (!name)
            continue;
        ++seen;
        std::printf("%s\n", name);
        std::fflush(stdout);
    }
    return kExitOk;
}

} // namespace scankit_tool
