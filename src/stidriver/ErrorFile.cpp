/*
 * Appends one line to a text file in the system directory for each failure reported to it, opening
 * and closing the file every time so that no handle is kept between calls.
 */
#include "stidriver/ErrorFile.h"

#include "platform/Paths.h"

#include <cstdio>

namespace scandev {

std::string ErrorFile::Path() {
    std::string dir = platform::Paths::SystemDir();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + "vezuviv_error.txt";
}

void ErrorFile::Append(const char* name, uint32_t len, const uint8_t (&bytes)[5], uint32_t err) {
    FILE* f = platform::Paths::OpenStateFile(Path(), true);
    if (!f)
        return;
    std::fprintf(f, "%s,len=%x,data=%x,%x,%x,%x,%x,err=%x\n", name, len, bytes[0], bytes[1],
                 bytes[2], bytes[3], bytes[4], err);
    std::fclose(f);
}

} // namespace scandev
