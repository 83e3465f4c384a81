/*
 * Serves "sim:" port names from simulated chips inside the process, so a driver that opens device
 * files needs no scanner. Opening finds or creates the shared chip of the scenario named after the
 * prefix, and the device file passes its transfers and I/O controls straight to that chip. The
 * back end registers itself during static initialization, before any port can be opened through
 * it.
 */
#include "sim/SimDeviceFile.h"

#include "sim/Simulator.h"

namespace sim {

namespace {

std::string ScenarioProblem(const std::string& why) {
    return "the simulator cannot run the scenario " + why;
}

} // namespace

uint32_t SimDeviceFile::Read(void* buf, uint32_t len, uint32_t& got) {
    // Drops a cancel left over from an earlier read, which would otherwise end this one at once.
    // The chip gets the flag itself, so a Cancel from another thread can reach a read under way.
    cancel_.store(false);
    return chip_->DeviceRead(static_cast<uint8_t*>(buf), len, got, cancel_);
}

uint32_t SimDeviceFile::Write(const void* buf, uint32_t len, uint32_t& written) {
    return chip_->DeviceWrite(static_cast<const uint8_t*>(buf), len, written);
}

uint32_t SimDeviceFile::IoControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                                  uint32_t outLen, uint32_t& returned) {
    return chip_->DeviceIoControl(code, in, inLen, out, outLen, returned);
}

void SimDeviceFile::Register() {
    platform::DeviceFileBackend backend;
    backend.open = [](const std::string& rest,
                      uint32_t& error) -> std::unique_ptr<platform::IDeviceFile> {
        auto chip = SharedInstance(rest);
        if (!chip) {
            // The scenario's own words reach the front end: which file,
            // which line, which key.
            platform::DeviceFiles::ReportOpenProblem(ScenarioProblem(Simulator::LastError()));
            error = platform::win32::kFileNotFound;
            return nullptr;
        }
        // The chip is shared and outlives single device files, so a fault set earlier can still be
        // active here. The scenario did load, hence a different error from the one above.
        if (chip->Disappeared()) {
            error = platform::win32::kDeviceNotConnected;
            return nullptr;
        }
        return std::make_unique<SimDeviceFile>(std::move(chip));
    };
    backend.describe = [](const std::string& rest, std::string& vendor, std::string& description) {
        // Loads just the scenario and creates no chip, so listing devices leaves the shared
        // instances alone.
        std::string why;
        auto scenario = Scenario::Load(rest, &why);
        if (!scenario) {
            // Not listed as a scanner; the connection says why none is.
            platform::DeviceFiles::ReportOpenProblem(ScenarioProblem(why));
            return false;
        }
        vendor = scenario->vendor;
        description = scenario->description;
        return true;
    };
    platform::DeviceFiles::RegisterBackend("sim:", std::move(backend));
}

namespace {
// Loading libscansim (or linking it) makes "sim:" port names work.
const bool g_registered = (SimDeviceFile::Register(), true);
} // namespace

} // namespace sim
