// The kernel USB scanner driver's device file, as the still-image driver
// module uses it: read, write, I/O control and cancel. Back ends are chosen
// by the port name's prefix:
//
//   sim:<scenario>   the chip simulator, in process (libscansim.so, loaded
//                    on first use unless the process links it already);
//   usb:<bus>:<dev>  a real scanner through libusb (UsbDeviceFile.h).
//
// Completion is synchronous. A transfer that cannot complete within the
// back end's time-out returns kWaitTimeout, which the driver module treats
// as its overlapped wait running out.
#pragma once

#include "platform/Export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Win32 error codes used across the device path.
namespace win32 {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotReady = 21;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kOperationAborted = 995;
constexpr uint32_t kIoPending = 997;
constexpr uint32_t kDeviceNotConnected = 1167;
} // namespace win32

// The I/O block of the register I/O controls. It carries a pointer, so it
// keeps the natural layout of this platform rather than the 16 bytes of a
// 32-bit build.
struct IoBlock {
    uint32_t offset; // register (or request value)
    uint32_t length; // data byte count
    uint8_t* data;   // data bytes
    uint32_t index;  // request index
};

// I/O control codes of the kernel scanner driver.
constexpr uint32_t kIoctlReadRegisters = 0x8000200C;
constexpr uint32_t kIoctlWriteRegisters = 0x80002010;
constexpr uint32_t kIoctlGetChannelAlignRqst = 0x80002014;

class SCANPLATFORM_API IDeviceFile {
public:
    virtual ~IDeviceFile();
    // Each returns a Win32 error code, kSuccess on success.
    virtual uint32_t Read(void* buf, uint32_t len, uint32_t& got) = 0;
    virtual uint32_t Write(const void* buf, uint32_t len, uint32_t& written) = 0;
    virtual uint32_t IoControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                               uint32_t outLen, uint32_t& returned) = 0;
    // Aborts a transfer in progress on another thread.
    virtual void Cancel() = 0;
    // Withdraws a Cancel that found no transfer in progress (so that it
    // does not end the next one). Back ends whose Cancel keeps nothing
    // ignore it.
    virtual void WithdrawCancel() {}
    // The time a transfer may take before it fails with kWaitTimeout; 0
    // restores the back end's default. Back ends that complete at once
    // ignore it.
    virtual void SetTimeout(uint32_t ms) { (void)ms; }
};

struct DeviceFileBackend {
    // Opens the device named by the part of the port name after the prefix.
    // On failure returns null and sets `error`.
    std::function<std::unique_ptr<IDeviceFile>(const std::string& rest, uint32_t& error)> open;
    // Optional: vendor and description of the device, for the device list.
    std::function<bool(const std::string& rest, std::string& vendor, std::string& description)>
        describe;
};

class SCANPLATFORM_API DeviceFiles {
public:
    // Registers the back end of a prefix such as "sim:" (replaces an earlier
    // one).
    static void RegisterBackend(const std::string& prefix, DeviceFileBackend backend);
    // Opens a device file by port name. Loads libscansim.so beside this
    // library the first time a "sim:" name is opened and no back end is
    // registered. Null with `error` set on failure (kFileNotFound for an
    // unknown prefix).
    static std::unique_ptr<IDeviceFile> Open(const std::string& portName, uint32_t& error);
    static bool Describe(const std::string& portName, std::string& vendor,
                         std::string& description);
    // A back end that refuses to open a device may say why in one line
    // (for the simulator: the scenario file and line at fault), which the
    // connection passes on to the front end. Cleared by every Open.
    static void ReportOpenProblem(const std::string& text);
    static std::string LastOpenProblem();
};

} // namespace platform
