// A machine-wide registry: a key tree with DWORD and text values, kept in
// one human-readable text file in the REGEDIT4 format:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Orvane\Velmora\M40\Calibration]
//   "Red_Gain"=dword:0000001e
//   "Model"="text"
//
// The file is the setting SCANKIT_REGISTRY (environment), else
// <sysconfdir>/scankit/registry.reg of the installation (found at run time,
// Paths::SysconfDir). Key and value names compare
// case-insensitively. Every change rewrites the file atomically (temporary
// file, then rename) under an exclusive file lock, so two processes never
// lose each other's writes and a crash never leaves a torn file. A malformed
// line is skipped when reading; a file that cannot be written makes the
// change fail.
#pragma once

#include "platform/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegRoot { LocalMachine, ClassesRoot };

enum class RegType : uint32_t { None = 0, String = 1, Dword = 4 };

class SCANPLATFORM_API Registry {
public:
    // Path of the registry file in use (reads the environment each time, so
    // tests can point it at a temporary file).
    static std::string FilePath();

    // True when the key exists. `path` uses backslashes, no leading one.
    static bool KeyExists(RegRoot root, const std::string& path);

    // Queries a value. On success stores the type and the data: a DWORD as 4
    // bytes, a text with its terminating zero. `size` is in: the buffer size,
    // out: the byte count of the stored value (a text's count includes the
    // zero). A value larger than the buffer fails (like ERROR_MORE_DATA) and
    // leaves the buffer untouched. Fails when the key or value is absent.
    static bool QueryValue(RegRoot root, const std::string& path, const std::string& name,
                           RegType& type, void* data, uint32_t& size);

    // Creates the key (and its parents) if absent. False if the file cannot
    // be written.
    static bool CreateKey(RegRoot root, const std::string& path);
    // Sets a value, creating the key as needed. False if the file cannot be
    // written.
    static bool SetDword(RegRoot root, const std::string& path, const std::string& name,
                         uint32_t value);
    static bool SetString(RegRoot root, const std::string& path, const std::string& name,
                          const std::string& value);
    // Names of the direct subkeys of a key, in file order (empty when the
    // key is absent). Used by the still-image stand-in's device list.
    static std::vector<std::string> SubKeys(RegRoot root, const std::string& path);
    // Removes one value; false if absent or not writable.
    static bool DeleteValue(RegRoot root, const std::string& path, const std::string& name);
    // Removes the key with all its subkeys; false if absent or not writable.
    static bool DeleteTree(RegRoot root, const std::string& path);
};

} // namespace platform
