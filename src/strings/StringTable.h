// The library's string table: the user-interface texts by id.
#ifndef SCANKIT_STRINGS_STRINGTABLE_H
#define SCANKIT_STRINGS_STRINGTABLE_H

#include <cstdint>
#include <string_view>

namespace strings {

class StringTable {
public:
    // The text of entry id; an empty text when the table has no such entry
    // (as the platform's resource loading reports a missing string).
    static std::string_view Find(uint32_t id);
};

} // namespace strings

#endif
