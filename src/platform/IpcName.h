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

// The group whose members share the scanner's locks and shared state with
// its owner: the setting SCANKIT_SCANNER_GROUP (environment), default
// "scanner". -1 when no such group exists.
SCANPLATFORM_API long ScannerGroup();

// Opens the POSIX shared-memory object `shmName` read-write, creating it
// when missing (then `created` is true). A new object is made for its
// owner and the scanner group only (0660, group set when the process may);
// an existing one is refused (-1, errno EACCES) unless this user owns it or
// it belongs to the scanner group and this process is in that group, so
// another local user can neither plant a lock nor share the driver's state
// uninvited.
SCANPLATFORM_API int OpenSharedObject(const std::string& shmName, bool& created);

} // namespace platform
