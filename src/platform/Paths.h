// Where things live on this platform.
#pragma once

#include "platform/Export.h"

#include <cstdio>
#include <string>

namespace platform {

class SCANPLATFORM_API Paths {
public:
    // Absolute directory (with a trailing '/') of the loaded shared object
    // that contains `address`, found with dladdr, whatever name it was
    // loaded by and wherever the working directory is now. Empty when
    // unknown.
    static std::string ModuleDirOf(const void* address);

    // The directory of the shipped settings (qddrv.ini, the model files):
    // the private library directory this library is installed in, with a
    // trailing '/'. The public libraries may lie elsewhere (libscankit.so
    // in the system's library directory).
    static std::string SettingsDir();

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
    // writes at run time: the setting SCANKIT_SYSTEM_DIR, else the state
    // directory StateDirFor chooses for this process. The system's is used
    // only when IsSafeSystemStateDir (root makes it when missing); when it
    // is not, or a user has neither XDG_STATE_HOME nor a home, a private
    // directory in $TMPDIR (else /tmp) of this user's alone. Created if
    // missing; returned without a trailing '/'.
    static std::string SystemDir();

    // The system's state directory: <localstatedir>/lib/scankit (of the
    // installation in use, as SysconfDir), normally /var/lib/scankit.
    static std::string SystemStateDir();

    // What the choice of the state directory depends on.
    struct StateEnvironment {
        std::string scope;        // SCANKIT_STATE: "system", "user" or unset
        std::string xdgStateHome; // XDG_STATE_HOME
        std::string home;         // HOME, else the account's home directory
        bool homeIsOwn = false;   // `home` is an existing directory of this user's
        bool root = false;        // effective user id 0
    };
    // The rule: SCANKIT_STATE=system or =user chooses; otherwise root and
    // an account without a home of its own (a service account: /nonexistent,
    // a home owned by someone else, none at all) use the system's
    // directory, everyone else the user's: $XDG_STATE_HOME/scankit, else
    // $HOME/.local/state/scankit. A relative XDG_STATE_HOME or HOME counts
    // as unset. Empty when the user's is chosen and there is none.
    static std::string StateDirFor(const StateEnvironment& env, const std::string& systemStateDir);
    // The system's state directory is shared by root and the scanner group
    // (ScannerGroup) at most: usable when it is a directory (not a link)
    // owned by root or by this user, nobody else may write it, its group
    // only when that is the scanner group, and this process can write it.
    static bool IsSafeSystemStateDir(const std::string& dir);
    // The one place for a file the driver writes at run time (settings
    // overlay, gamma file, log): SystemDir()/<last component of name>. The
    // shipped files beside the libraries may be read-only, and the current
    // directory is nobody's to write into.
    static std::string StateFile(const std::string& name);
    // A directory of this user's own that nobody else can write
    // ("scankit-<uid>" in /dev/shm, else in the temporary directory; a
    // private "scankit-<uid>-XXXXXX" when another user holds that name).
    static std::string PrivateRuntimeDir();
    // Opens a file in the state directory for writing (`append`, else
    // truncated; created when missing) as a stdio stream, but only a
    // regular file with no other name (File::Mode::CreateStateFile): never
    // through a symbolic link, a hard link or onto a FIFO or device. The
    // system's state directory is shared with the scanner group, whose
    // members could otherwise point a name there at a file of root's. Null
    // when refused or on error.
    static std::FILE* OpenStateFile(const std::string& path, bool append);
};

} // namespace platform
