// The UTF-8/UTF-16 conversion of device names, port names and log lines, on
// arbitrary bytes taken both as UTF-8 and as UTF-16 code units: it must end
// cleanly, always produce well-formed UTF-8, and give back well-formed text
// unchanged.
#include "platform/Utf16.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t SequenceLength(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i + k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    const unsigned c = b(0);
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

bool WellFormedUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = SequenceLength(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool WellFormedUtf16(const std::u16string& u) {
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] >= 0xD800 && u[i] <= 0xDBFF) {
            if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (u[i] >= 0xDC00 && u[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as UTF-8 text (up to a zero byte, as the C strings that
    // carry it end there).
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    const std::u16string units = platform::Utf8ToUtf16(text);
    const std::string back = platform::Utf16ToUtf8(units.c_str());
    if (!WellFormedUtf8(back))
        std::abort();
    if (WellFormedUtf8(text) && (back != text || !WellFormedUtf16(units)))
        std::abort();

    // The bytes as UTF-16 code units, zero-terminated.
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(char16_t));
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
    const std::string narrow = platform::Utf16ToUtf8(wide.c_str());
    if (!WellFormedUtf8(narrow))
        std::abort();
    if (WellFormedUtf16(wide) && platform::Utf8ToUtf16(narrow) != wide)
        std::abort();
    return 0;
}
