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

    // <sysconfdir> and <localstatedir> of the installation this library
    // belongs to, found at run time from where the library is, so an
    // installed tree that moved to another prefix uses its own files.
    // Without a trailing '/'.
    static std::string SysconfDir();
    static std::string LocalStateDir();
    // The rule behind them: `configured` is a path chosen at build time for
    // `configuredPrefix`. A path under that prefix moves with it when
    // `libDir` (the library's directory at run time) ends in the private
    // library directory `privateLibDir` (relative to the prefix): it is the
    // same path under the prefix found there. A path outside the prefix
    // (/etc for /usr) stays; in a build tree, which has not the installed
    // layout, everything stays.
    static std::string Relocated(const std::string& configured, const std::string& configuredPrefix,
                                 const std::string& privateLibDir, const std::string& libDir);

    // The "Windows directory" of the system's design, where the driver
    // writes at run time: the setting SCANKIT_SYSTEM_DIR, else the user's or
    // the system's state directory (StateDirRule). Created if missing;
    // returned without a trailing '/'.
    static std::string SystemDir();
    // The one place for a file the driver writes at run time (settings
    // overlay, gamma file, log): SystemDir()/<last component of name>. The
    // shipped files beside the libraries may be read-only, and the current
    // directory is nobody's to write into.
    static std::string StateFile(const std::string& name);
};

} // namespace platform
