// Names of the POSIX shared-memory objects behind named mutexes and shared
// sections.
//
// The setting SCANKIT_IPC_NAMESPACE (environment) puts every such object of
// a process into a namespace of its own. A real installation leaves it
// unset, so every process of the machine meets the same "SH_QdDrvr32";
// test runs set it per test process, so tests that run side by side do not
// take each other's scanner locks.
#pragma once

#include "platform/Export.h"

#include <string>

namespace platform {

// "/scankit.[<namespace>.]<kind>.<name>", with '/' in the name replaced.
SCANPLATFORM_API std::string IpcName(const char* kind, const std::string& name);

} // namespace platform
