/*
 * Finds scanners through the still-image service, settles which one a command uses, and holds the
 * connection to it. The choice lives in the environment variable SCANKIT_DEVICE: SelectDevice
 * checks a name and stores it, and ChosenDevice reads it back, so selection has to come before
 * both ChosenDevice and the opening of a ScannerConnection. Failures leave as DeviceError with
 * advice for the user.
 */
#include "Devices.h"

#include "Failure.h"
#include "NumberArg.h"
#include "Quoted.h"
#include "platform/Clock.h"
#include "platform/StillImage.h"
#include "scankit/sh.h"

#include <cstdlib>

namespace scankit_tool {

namespace {

// How long to wait for another program that is using the scanner.
constexpr uint32_t kPortTimeoutMs = 5000;

} // namespace

std::vector<DeviceInfo> ListDevices() {
    std::vector<DeviceInfo> out;
    if (!platform::ListStiDevices(out))
        throw DeviceError("the still-image service could not be started");
    return out;
}

void SimulateScanner(const std::string& scenario) {
    platform::StiSetSimulatorScenario(scenario);
}

// Accepts a device name or a port. The variable is set only after a match, so an unknown name
// leaves the earlier choice in place.
void SelectDevice(const std::string& name) {
    for (const DeviceInfo& d : ListDevices())
        if (d.name == name || d.port == name) {
            // The transport reads the choice when it opens the device.
            setenv("SCANKIT_DEVICE", name.c_str(), 1);
            return;
        }
    throw DeviceError("there is no scanner " + Quoted(name) +
                      "; \"scankit list\" shows the scanners (add --simulate for a simulated one)");
}

// An unset or empty variable matches the first scanner listed.
DeviceInfo ChosenDevice() {
    const char* chosen = std::getenv("SCANKIT_DEVICE");
    const std::string name = chosen ? chosen : "";
    for (const DeviceInfo& d : ListDevices())
        if (name.empty() || d.name == name || d.port == name)
            return d;
    // A simulated scanner that was asked for but cannot run is the cause.
    if (const std::string problem = platform::StiSimulatorProblem(); !problem.empty())
        throw DeviceError(problem);
    throw DeviceError("no scanner is attached; \"scankit list\" shows the scanners, --simulate "
                      "adds a simulated one");
}

// Judges the first match alone, which for an empty name is the first scanner listed, the same one
// ChosenDevice would take; with no match the answer is false.
bool SimulatedScannerOnly(const std::string& device) {
    for (const DeviceInfo& d : ListDevices())
        if (device.empty() || d.name == device || d.port == device)
            return d.port.rfind("sim:", 0) == 0;
    return false;
}

void UseSimulatedTime() {
    // Starting from the current tick count lets virtual time carry on from readings already taken.
    platform::Clock::UseVirtual(platform::Clock::TickCount(), 1);
}

// Waits up to kPortTimeoutMs, 5 seconds, for the port. When it throws, the destructor does not
// run, and there is no port to give back.
ScannerConnection::ScannerConnection() {
    m_port = SH_GetScanPort(kPortTimeoutMs);
    if (m_port)
        return;
    // The library names the cause; the advice is the front end's.
    const std::string cause = SH_GetConnectFailureText();
    switch (SH_GetConnectFailure()) {
    case SH_CONNECT_NOT_HOME:
        throw DeviceError(cause + "; check that the transport lock is open, then try again");
    case SH_CONNECT_NO_SCANNER:
        throw DeviceError(cause + "; \"scankit list\" shows the scanners, --simulate adds a "
                                  "simulated one");
    default:
        throw DeviceError(cause.empty() ? "no scanner could be connected" : cause);
    }
}

ScannerConnection::~ScannerConnection() {
    if (m_port)
        SH_ReleaseScanPort(m_port);
}

} // namespace scankit_tool
