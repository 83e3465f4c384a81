// Scratch files for the fuzz targets: the readers under test read real
// files, so each input is stored in a private directory first. The
// directory lies on tmpfs where there is one (writes and fsync cost
// nothing there) and is removed when the process exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string templ = access("/dev/shm", W_OK) == 0 ? "/dev/shm/scankit-fuzz-XXXXXX"
                                                          : "/tmp/scankit-fuzz-XXXXXX";
        if (!mkdtemp(templ.data()))
            std::abort();
        static std::string made = templ;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return templ;
    }();
    return dir;
}

inline std::string ScratchFile(const char* name) {
    return ScratchDir() + "/" + name;
}

// Stores the bytes as the whole file; false when they could not all be
// written.
inline bool StoreInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace fuzzsupport
