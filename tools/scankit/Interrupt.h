// Ctrl-C, SIGTERM and SIGHUP for the tool: the first signal asks the
// running command to stop and cancels a scan read that waits for the
// scanner; a second one removes the output's temporary file at once and
// ends the process.
#pragma once

#include <cstddef>

namespace scankit_tool {

// Installs handlers for SIGINT, SIGTERM and SIGHUP: the first signal asks
// the running command to stop (Interrupted() becomes true); a second one
// removes the temporary file at once and ends the process.
void InstallInterruptHandlers();
bool Interrupted();

// The size of the buffer the interrupt's temporary path is kept in.
constexpr std::size_t kInterruptTempPathMax = 4096;

// The temporary file a second signal removes (at most one at a time).
// The handler reads the path without locking, so it is copied into a
// fixed buffer and cleared before the file is renamed or removed;
// returns false when the path does not fit.
bool SetInterruptTempPath(const char* path);
void ClearInterruptTempPath();

} // namespace scankit_tool
