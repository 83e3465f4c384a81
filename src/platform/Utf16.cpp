#include "platform/Utf16.h"

#include <cstdint>

namespace platform {

namespace {

// The character that starts at s[i] and its length in bytes. False for a
// byte that starts no complete sequence (cp is then the byte itself, len
// 1) and for a complete sequence that encodes an overlong form, a
// surrogate or a value beyond U+10FFFF (cp is then U+FFFD).
bool DecodeUtf8(std::string_view s, size_t i, uint32_t& cp, size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    cp = c;
    len = 1;
    if (c < 0x80)
        return true;
    if (c >= 0xC0 && c < 0xE0)
        len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c < 0xF0)
        len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c < 0xF8)
        len = 4, cp = c & 0x07;
    bool ok = len > 1 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        ok = (cc & 0xC0) == 0x80;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
        cp = c;
        len = 1;
        return false;
    }
    // Well-formed in shape, but a value UTF-8 must not carry: an overlong
    // form (a NUL written as C0 80 would cut the text), a surrogate (it
    // would pair with a neighbour into another character) or beyond
    // U+10FFFF (it would wrap into two lone surrogates).
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = 0xFFFD;
        return false;
    }
    return true;
}

} // namespace

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        // A malformed sequence gives its Latin-1 byte or one U+FFFD.
        uint32_t cp = 0;
        size_t len = 1;
        DecodeUtf8(s, i, cp, len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // ASCII runs are the common case in settings files.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t len = 1;
        if (!DecodeUtf8(text, i, cp, len))
            return false;
        i += len;
    }
    return true;
}

std::string Utf16ToUtf8(const char16_t* text) {
    std::string out;
    for (size_t i = 0; text && text[i]; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace platform
