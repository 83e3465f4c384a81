// The scanners this machine offers (registered ones and a simulated one),
// the choice among them, and the connection to the chosen one.
#pragma once

#include "platform/StillImage.h"

#include <string>
#include <vector>

namespace scankit_tool {

// name is the internal name, what -d takes.
using DeviceInfo = platform::StiDeviceEntry;

// Every device of the still-image service's list; throws a device
// Failure when the service cannot be reached.
std::vector<DeviceInfo> ListDevices();

// --simulate: adds a simulated scanner for this scenario.
void SimulateScanner(const std::string& scenario);
// -d: checks that the device exists (by name or port) and makes the
// driver use it; throws a device Failure naming what to do.
void SelectDevice(const std::string& name);

// The scanner the driver will use: the one of -d, else the first one
// listed. Throws a device Failure when there is none.
DeviceInfo ChosenDevice();

// True when the scanner the driver will use (the one of -d, else the
// first one listed) is a simulated one. A simulated scanner runs in
// simulated time: its lamp warms up and its carriage moves without real
// waiting, so the process switches to the virtual clock (except to watch
// the buttons, which are pressed in real time).
bool SimulatedScannerOnly(const std::string& device);
void UseSimulatedTime();

// Owns the scanner from connection to release: the cross-process scan
// port lock and the connected driver.
class ScannerConnection {
public:
    // Throws a device Failure with the cause when no scanner connects.
    ScannerConnection();
    ~ScannerConnection();
    ScannerConnection(const ScannerConnection&) = delete;
    ScannerConnection& operator=(const ScannerConnection&) = delete;

private:
    void* m_port = nullptr;
};

} // namespace scankit_tool
