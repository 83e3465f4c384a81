// One open scanner behind a SANE handle: the scan port held from sane_open
// to sane_close, its options and its scans.
//
// The scan pipeline is one per process, so a process opens one scanner at
// a time; between processes the scan port's lock decides (sane_open waits
// for it at most the configured time-out).
#pragma once

#include "platform/StillImage.h"
#include "sane/FrameFormat.h"
#include "sane/OptionSet.h"
#include "sane/SaneAbi.h"
#include "sane/ScanReader.h"
#include "scankit/ss.h"

#include <atomic>
#include <memory>
#include <string>

namespace sane {

// A scanner of the still-image service's list.
using DeviceEntry = platform::StiDeviceEntry;

class Device : private OptionHooks {
public:
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Connects to the scanner of `entry` (waiting at most lockTimeoutMs
    // for another program that uses it).
    static SANE_Status Open(const DeviceEntry& entry, uint32_t lockTimeoutMs,
                            std::unique_ptr<Device>& out);

    const SANE_Option_Descriptor* Descriptor(SANE_Int option) const {
        return m_options->Descriptor(option);
    }
    SANE_Status Control(SANE_Int option, SANE_Int action, void* value, SANE_Int* info);
    SANE_Status Parameters(SANE_Parameters* params);
    SANE_Status Start();
    SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
    // Async-signal-safe; the scan ends in the reader thread.
    void Cancel() noexcept;
    SANE_Status SetIoMode(SANE_Bool nonBlocking);
    SANE_Status SelectFd(SANE_Int* fd);

private:
    explicit Device(const DeviceEntry& entry) : m_entry(entry) {}

    enum class State { Idle, Scanning, Done };

    bool ReadHeldButton(int& button) override;
    SANE_Int LampOffMinutes() override;
    bool SetLampOffMinutes(SANE_Int minutes) override;
    std::string DeviceDataKey() const;

    // The delivered image's header and stride for the current options,
    // without starting anything.
    bool Calculate(uint8_t* info, int32_t& stride);
    // The hardware's sample depth for the next scan (LM9832 only).
    void SelectHardwareDepth(bool sixteen) SCANKIT_REQUIRES(m_hardware);
    // Waits for a finished or cancelled reader and returns to Idle.
    void Reap();

    DeviceEntry m_entry;
    void* m_port = nullptr;
    request::Capabilities m_caps;
    std::unique_ptr<OptionSet> m_options;
    // Every call into the scanner: the reader thread's and the
    // application's (buttons while scanning).
    platform::Mutex m_hardware;
    ScanReader m_reader;
    FrameFormat m_frame;
    State m_state = State::Idle;
    std::atomic<bool> m_cancel{false};
};

} // namespace sane
