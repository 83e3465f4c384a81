#include "platform/IpcName.h"

#include <cctype>
#include <cstdlib>

namespace platform {

std::string IpcName(const char* kind, const std::string& name) {
    std::string shm = "/scankit.";
    if (const char* ns = std::getenv("SCANKIT_IPC_NAMESPACE"); ns && *ns) {
        // Only plain characters: the namespace must not be able to name
        // another object or directory.
        for (const char* p = ns; *p; ++p)
            shm += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        shm += '.';
    }
    shm += kind;
    shm += '.';
    for (char c : name)
        shm += (c == '/') ? '_' : c;
    return shm;
}

} // namespace platform
