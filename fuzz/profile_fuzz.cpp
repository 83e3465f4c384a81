// INI reader and writer on arbitrary file contents: every read must finish
// cleanly within the caller's buffer, and a write must change only the key
// it writes.
#include "FuzzScratch.h"
#include "platform/Profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

using platform::Profile;

namespace {

std::string IniFile() {
    static const std::string path = fuzzsupport::ScratchFile("model.ini");
    return path;
}

// GetString into a guarded buffer; aborts on a write outside it or a
// result that disagrees with what was stored.
std::string Get(const char* section, const char* key, uint32_t size, const std::string& file) {
    // The eight extra bytes are the guard, and they keep the buffer non-empty even when size is 0.
    // For size 7 the vector holds 15 bytes, and bytes 7 to 14 must still be 0x5A after the call.
    std::vector<char> buf(size + 8, '\x5A');
    const uint32_t n = Profile::GetString(section, key, "default", buf.data(), size, file.c_str());
    for (size_t i = size; i < buf.size(); ++i) {
        if (buf[i] != '\x5A')
            std::abort();
    }
    // With no room for even a terminator there is no text to check, so only the guard counts here.
    if (size == 0)
        return {};
    // n leaves out the terminator, so it must stay below size; with size 1 only n = 0 passes.
    if (n >= size || buf[n] != 0)
        std::abort();
    return std::string(buf.data(), n);
}

// Splits names parted by NULs: "a\0b\0" gives "a" and "b", with no empty name after the last NUL.
// The cap of 32 holds the caller to at most 32 * 32 = 1024 entries.
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < list.size() && names.size() < 32) {
        const size_t end = list.find('\0', start);
        // Without a closing NUL, end is npos and substr clamps the huge count to the rest of the
        // list.
        names.push_back(list.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = IniFile();
    if (!fuzzsupport::StoreInput(file, data, size))
        return 0;

    for (uint32_t bufSize : {0u, 1u, 2u, 3u, 7u}) {
        Get(nullptr, nullptr, bufSize, file);
        Get("Texts", nullptr, bufSize, file);
        Get("Texts", "Name", bufSize, file);
    }
    struct Entry {
        std::string section, key, value;
        int32_t number;
    };
    // The snapshot must be complete before the write below, as it is what the file is compared
    // with afterwards.
    std::vector<Entry> before;
    std::vector<char> list(4096);
    const uint32_t n =
        Profile::GetString(nullptr, nullptr, "", list.data(), list.size(), file.c_str());
    for (const auto& section : SplitList(std::string(list.data(), n))) {
        // Reusing list is fine: SplitList has already copied the section names out of it.
        const uint32_t k = Profile::GetString(section.c_str(), nullptr, "", list.data(),
                                              list.size(), file.c_str());
        for (const auto& key : SplitList(std::string(list.data(), k))) {
            before.push_back({section, key, Get(section.c_str(), key.c_str(), 256, file),
                              Profile::GetInt(section.c_str(), key.c_str(), 7, file.c_str())});
        }
    }

    if (!Profile::WriteString("FuzzSection", "k", "v", file.c_str()))
        std::abort(); // the file is in a private writable directory
    if (Get("FuzzSection", "k", 16, file) != "v")
        std::abort();
    for (const auto& e : before) {
        // An input may already hold this key in any letter case, and the write may then rightly
        // change its value.
        if (strcasecmp(e.section.c_str(), "FuzzSection") == 0 &&
            strcasecmp(e.key.c_str(), "k") == 0)
            continue;
        // Read with the same size and default as before, so a value cut to fit is cut alike both
        // times.
        if (Get(e.section.c_str(), e.key.c_str(), 256, file) != e.value ||
            Profile::GetInt(e.section.c_str(), e.key.c_str(), 7, file.c_str()) != e.number)
            std::abort();
    }
    return 0;
}
