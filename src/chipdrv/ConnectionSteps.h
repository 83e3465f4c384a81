// The first steps of every connection, shared by the driver object and by
// the scan port's pre-connection, which runs them before any driver object
// exists.
#pragma once

#include <cstdint>

namespace chipdrv {

// Stops the chip and resets its buffer: six writes of 0, 0, 0x20, 0x20, 0, 0
// to the command register in one transfer. The transport's result.
int32_t SendConnectionFifoReset();

// The three miscellaneous I/O register values (0x59-0x5B, the chip's input
// and button lines) from the "Misc I/O" settings, with their defaults.
void ReadMiscIoSettings(const char* iniFile, uint8_t values[3]);

} // namespace chipdrv
