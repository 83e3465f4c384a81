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
// an existing one is used only when this user owns it or it belongs to the
// scanner group and this process is in that group, so another local user
// can neither plant a lock nor share the driver's state uninvited.
//
// Nor can another user deny this one the scanner: /dev/shm is anyone's to
// create names in, and an object of theirs that this user may not share
// (whoever used the scanner first, without the scanner group or outside
// it, a planted one, or root's for a user) would otherwise lock this user
// out for as long as it exists. Then this user's own object of that name
// is used instead, a file in a directory only this user can write
// (Paths::PrivateRuntimeDir): it excludes this user's processes from each
// other, and across users the device itself is the arbiter (a usb:
// scanner's interface is claimed by one process at a time, so a second
// user's connection finds the scanner busy while, and only while, the
// first one has it open). Members of the scanner group keep sharing one
// object and so wait for each other's scans.
SCANPLATFORM_API int OpenSharedObject(const std::string& shmName, bool& created);

} // namespace platform
