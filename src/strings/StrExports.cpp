// The STR_ exports of scantext.
#include "scankit/str.h"

#include "strings/StringTable.h"
#include "strings/TextRing.h"

using strings::StringTable;
using strings::TextRing;

namespace {

// Id of the entry whose text tells the table's language.
constexpr uint32_t kLanguageMarkerId = 2036;
constexpr const char* kGermanMarker = "Ausschalten";

TextRing g_ring;

} // namespace

extern "C" {

const char* STR_LoadString(uint32_t id) {
    return g_ring.Put(StringTable::Find(id));
}

int32_t STR_IsGermanVersion(void) {
    return StringTable::Find(kLanguageMarkerId) == kGermanMarker ? 1 : 0;
}

} // extern "C"
