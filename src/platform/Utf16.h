// Conversions between the UTF-16 texts of the still-image interfaces and
// this platform's UTF-8 strings (device names, port names, log lines).
#pragma once

#include "platform/Export.h"

#include <string>
#include <string_view>

namespace platform {

// A byte that starts no complete sequence (a stray continuation byte, a
// cut sequence, F8-FF) is taken as Latin-1, so no input is lost. A
// complete sequence that encodes an overlong form, a surrogate or a value
// beyond U+10FFFF becomes one U+FFFD: it stands for no character.
SCANPLATFORM_API std::u16string Utf8ToUtf16(const std::string& text);
// True when every byte belongs to a well-formed sequence (none of the
// cases above that Utf8ToUtf16 has to mend).
bool IsUtf8(std::string_view text);
// A null text gives an empty string; an unpaired surrogate becomes '?'.
SCANPLATFORM_API std::string Utf16ToUtf8(const char16_t* text);

} // namespace platform
