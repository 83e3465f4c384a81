// The "sim:" device-file back end: the kernel scanner driver's device file
// as the still-image driver module sees it, served by a simulator instance.
// Writes carry wire-protocol transfers, reads return what the last read
// header armed, and the I/O controls reach registers, the remote-wakeup
// feature and the pipe sizes.
#pragma once

#include "platform/DeviceFile.h"
#include "sim/ChipModel.h"

#include <atomic>
#include <memory>

namespace sim {

class SimDeviceFile final : public platform::IDeviceFile {
public:
    explicit SimDeviceFile(std::shared_ptr<ChipModel> chip) : chip_(std::move(chip)) {}

    uint32_t Read(void* buf, uint32_t len, uint32_t& got) override;
    uint32_t Write(const void* buf, uint32_t len, uint32_t& written) override;
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                       uint32_t& returned) override;
    void Cancel() override { cancel_.store(true); }

    // Registers the back end with the platform's device files.
    static void Register();

private:
    std::shared_ptr<ChipModel> chip_;
    std::atomic<bool> cancel_{false};
};

// The process's instance of a scenario (shared with open device files).
std::shared_ptr<ChipModel> SharedInstance(const std::string& scenario);

} // namespace sim
