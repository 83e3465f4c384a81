// The still-image service stand-in: the device list and the device objects
// that forward to the registered driver module.
//
// The device list is built from
//  - the registry: every subkey of HKEY_LOCAL_MACHINE
//    "SYSTEM\StillImage\Devices" is a device; its values "Vendor",
//    "Description", "PortName", "Driver" (module file name, looked up beside
//    libscanplatform.so unless it is an absolute path) and "UsdClass" (the
//    driver's class identifier in braces); the key itself is the
//    parameters key handed to the driver (it holds "DeviceData");
//  - the simulator: when the setting SCANKIT_SIMULATOR names a scenario,
//    one device "sim0" with port "sim:<scenario>", the vendor and
//    description the simulator reports, driver libscandev.so.<soversion> and the
//    class identifier kDefaultUsdClass, parameters key
//    "SYSTEM\StillImage\Devices\sim0".
//
// CreateDevice loads the driver module with dlopen, gets its class factory
// through DllGetClassObject, creates the IStiUSD object, calls Initialize
// with a device-control object (port name, error log) and forwards every
// device call to it. Error-log lines go to "<SystemDir>/stillimage.log".
#pragma once

#include "platform/Export.h"
#include "platform/Sti.h"

#include <string>
#include <vector>

namespace platform {

// Class identifier of the scanner's driver (libscandev.so), as an
// installation registers it.
constexpr GUID kDefaultUsdClass = {
    0x5A7C1E3B, 0x9D24, 0x4F61, {0x8B, 0x0E, 0x3C, 0x2D, 0x7A, 0x19, 0xF6, 0xE4}};

constexpr const char* kStiDevicesKey = "SYSTEM\\StillImage\\Devices";

// The buttons a device reports when its own settings ("DeviceData" under
// its key, which names it by bus position) have none: EventMask1 to
// EventMask4 of the [Buttons] section of the driver settings (qddrv.ini),
// "1" for on; bit n - 1 for button n. So an installation enables the
// buttons of a scanner on any port, and a device's own setting still wins.
SCANPLATFORM_API uint8_t DefaultButtonMask();

// Creates the service instance (reference count 1).
SCANPLATFORM_API HRESULT StiCreateInstance(uint32_t version, IStillImage** out, IUnknown* outer);
// Frees a buffer returned by GetDeviceList.
SCANPLATFORM_API void StiFreeBuffer(void* buffer);

// The simulator device of SCANKIT_SIMULATOR can also be added by a front
// end's option; an empty scenario removes it.
SCANPLATFORM_API void StiSetSimulatorScenario(const std::string& scenario);
// Why the simulator asked for was left off the last device list, in one
// sentence without its final full stop (its scenario does not load: which
// file, line or key); empty when it was listed or none was asked for.
SCANPLATFORM_API std::string StiSimulatorProblem();

// One device of the service's list, its texts in UTF-8.
struct StiDeviceEntry {
    std::string name; // the service's internal name
    std::string vendor;
    std::string model;
    std::string port;
};

// The service's device list for front ends. False when the service
// cannot be started (the list is then empty).
SCANPLATFORM_API bool ListStiDevices(std::vector<StiDeviceEntry>& out);

} // namespace platform
