// The "usb:" device-file back end: a real scanner through libusb-1.0, in
// the role the kernel USB scanner driver plays for the driver module.
//
//   Write      bulk OUT on the data endpoint (the wire protocol's transfers)
//   Read       bulk IN on the data endpoint (both through libusb's
//              asynchronous interface, so that Cancel ends one in progress)
//   registers  vendor control transfers: request type 0x40 to write, 0xC0
//              to read; request 0x04 for more than one byte, 0x0C for one;
//              wValue = register offset, wIndex = the I/O block's index
//   channel    the interrupt, bulk IN and bulk OUT packet sizes
//
// libusb is loaded at run time (dlopen of libusb-1.0.so.0), so the product
// starts, and simulated scanners work, on a machine without it; "usb:"
// devices are then simply absent. The setting SCANKIT_LIBUSB (environment,
// ignored in set-uid processes) names another libusb build to load, which
// is how the tests put their libusb test double under this code.
//
// Port names are "usb:<bus>:<address>" as libusb numbers them.
#pragma once

#include "platform/DeviceFile.h"
#include "platform/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The scanners supported over USB: vendor and product id with the vendor
// and description the device list reports for them (the names the
// transport recognises). Read from the [USB Devices] section of qddrv.ini
// beside the libraries: "<vid hex>:<pid hex>=<vendor>,<description>".
struct UsbModel {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string vendor;
    std::string description;
};

struct UsbScanner {
    std::string portName; // "usb:<bus>:<address>"
    UsbModel model;
};

class SCANPLATFORM_API UsbDevices {
public:
    // The supported models, from the shipped settings.
    static std::vector<UsbModel> SupportedModels();
    // Parses one "[USB Devices]" line's key and value; false when malformed.
    static bool ParseModel(const std::string& key, const std::string& value, UsbModel& model);
    // The supported scanners plugged in now (empty without libusb).
    static std::vector<UsbScanner> List();
    // Registers the "usb:" back end with the device files.
    static DeviceFileBackend Backend();
    // Maps a libusb error code to the Win32 code the device path expects.
    static uint32_t Win32FromLibusb(int error);
    // Drops the loaded libusb (and its context) so that the next use loads
    // it again, e.g. after SCANKIT_LIBUSB changed. Only when no "usb:"
    // device file is open.
    static void Unload();
};

} // namespace platform
