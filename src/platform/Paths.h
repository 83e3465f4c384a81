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
};

} // namespace platform
