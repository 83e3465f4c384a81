// The toolkit's built-in name tables: names stored one after another, each
// ending in a zero byte. Names compare without regard to ASCII case, as
// the option names a front end passes do.
#pragma once

#include "platform/AsciiCase.h"

#include <cstdint>
#include <cstring>

namespace imgtk {

class PackedNames {
public:
    // The name at `id`; the caller keeps `id` within the table.
    static const char* Nth(const char* names, int16_t id) {
        const char* p = names;
        for (int16_t i = 0; i < id; ++i)
            p += std::strlen(p) + 1;
        return p;
    }

    // The id of `name` among the first `count` names; -1 when absent.
    static int16_t Find(const char* names, int16_t count, const char* name) {
        if (name == nullptr)
            return -1;
        const char* p = names;
        for (int16_t id = 0; id < count; ++id, p += std::strlen(p) + 1)
            if (platform::EqualsNoCase(name, p))
                return id;
        return -1;
    }
};

} // namespace imgtk
