// Private-profile (INI) files with the semantics of the Windows functions
// GetPrivateProfileInt / GetPrivateProfileString / WritePrivateProfileString:
//
// - sections and keys compare case-insensitively; the first matching key
//   wins; white space is trimmed at line ends, around '=' and inside the
//   brackets;
// - a text value loses one pair of matching surrounding quotes (single or
//   double); a ';' after a value is part of the value; a line starting with
//   ';' is a comment; a line without '=' is not a key;
// - integers: leading blanks skipped, one optional sign, digits up to the
//   first other character, low 32 bits kept ("-1" reads as -1, "42A9" as 42,
//   "B42" as 0); a key that exists but holds no number gives 0, a missing
//   file, section or key gives the default;
// - texts are truncated to the caller's buffer (always terminated; the
//   result is then size - 1);
// - writing creates the file and section as needed, keeps every other line,
//   and replaces the file atomically.
#pragma once

#include "platform/Export.h"

#include <cstdint>
#include <string>

namespace platform {

class SCANPLATFORM_API Profile {
public:
    // followLink false, for a file in a state directory others may write
    // to: only a regular file with one name of this user or root is read
    // (TextFile.h's ReadAll); anything else reads as a missing file.
    static int32_t GetInt(const char* section, const char* key, int32_t def, const char* file,
                          bool followLink = true);
    // Copies the value (or `def`) into `buf` of `size` bytes; returns the
    // number of characters stored, without the terminating zero.
    static uint32_t GetString(const char* section, const char* key, const char* def, char* buf,
                              uint32_t size, const char* file, bool followLink = true);
    // Writes key=value into the section; false when the file cannot be
    // written. followLink false, for a file in a state directory others may
    // write to: a link in its place is neither read nor written through
    // (TextFile.h's ReadAll and ReplaceAtomicallyWith), it is replaced.
    static bool WriteString(const char* section, const char* key, const char* value,
                            const char* file, bool followLink = true);
};

} // namespace platform
