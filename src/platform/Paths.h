// Where things live on this platform.
#pragma once

#include "platform/Export.h"

#include <string>

namespace platform {

class SCANPLATFORM_API Paths {
public:
    // Absolute directory (with a trailing '/') of the loaded shared object
    // that contains `address`, found with dladdr, whatever name it was
    // loaded by and wherever the working directory is now. Empty when
    // unknown.
    static std::string ModuleDirOf(const void* address);
    // The "Windows directory" of the system's design: the setting
    // SCANKIT_SYSTEM_DIR, else a state directory of the platform layer.
    // Created if missing; returned without a trailing '/'.
    static std::string SystemDir();
    // The one place for a file the driver writes at run time (settings
    // overlay, gamma file, log): SystemDir()/<last component of name>. The
    // shipped files beside the libraries may be read-only, and the current
    // directory is nobody's to write into.
    static std::string StateFile(const std::string& name);
};

} // namespace platform
