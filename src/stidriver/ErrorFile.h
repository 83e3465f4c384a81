// The driver's error file "vezuviv_error.txt" in the system directory: one
// line per failed raw transfer or register command, appended.
#pragma once

#include <cstdint>
#include <string>

namespace scandev {

class ErrorFile {
public:
    static std::string Path();
    // Appends "<name>,len=<len>,data=<b0>,...,<b4>,err=<err>" (hexadecimal).
    // A file that cannot be opened is skipped.
    static void Append(const char* name, uint32_t len, const uint8_t (&bytes)[5], uint32_t err);
};

} // namespace scandev
