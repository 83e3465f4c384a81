// String table of scantext. The texts themselves live in a separate data
// file so that a translated build can swap them without touching code.
#include "strings/StringTable.h"

#include <algorithm>
#include <iterator>

#ifndef SCANTEXT_TABLE_FILE
#define SCANTEXT_TABLE_FILE "strings/StringTableEnUs.inc"
#endif

namespace strings {
namespace {

struct Entry {
    uint32_t id;
    const char* text;
};

constexpr Entry kTable[] = {
#include SCANTEXT_TABLE_FILE
};

constexpr bool IdsAscending() {
    for (std::size_t i = 1; i < std::size(kTable); ++i) {
        if (kTable[i - 1].id >= kTable[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(IdsAscending(), "string table ids must be unique and ascending");

} // namespace

std::string_view StringTable::Find(uint32_t id) {
    const Entry* end = std::end(kTable);
    const Entry* it = std::lower_bound(std::begin(kTable), end, id,
                                       [](const Entry& e, uint32_t key) { return e.id < key; });
    if (it == end || it->id != id || it->text == nullptr) {
        return {};
    }
    return it->text;
}

} // namespace strings
