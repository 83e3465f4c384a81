// ASCII case-insensitive comparison of names (settings keys, option and
// pattern names). Deliberately not locale-dependent: a lookup must not
// depend on the user's language settings.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// True when `s` starts with `prefix`, ignoring ASCII case.
inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

} // namespace platform
