#include "platform/Number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool StartsHex(const char* p, const char* end) {
    return end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
           (IsHexDigit(p[2]) || p[2] == '.');
}

bool IsExponentMark(char c, bool hex) {
    return hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
}

// from_chars leaves the value unset when it is out of range; strtod gives
// HUGE_VAL for an overflow and 0 for an underflow. The two differ in the
// order of magnitude: the count of digits before the point (or minus the
// zeros right after it) plus the exponent; hexadecimal digits count four
// binary places against a binary exponent.
bool TooLarge(const char* p, const char* end, bool hex) {
    const long digitPlaces = hex ? 4 : 1;
    long magnitude = 0;
    bool seenPoint = false, seenDigit = false;
    for (; p < end && !IsExponentMark(*p, hex); ++p) {
        if (*p == '.') {
            seenPoint = true;
        } else if (!seenDigit && *p == '0') {
            if (seenPoint)
                magnitude -= digitPlaces;
        } else {
            if (!seenPoint)
                magnitude += digitPlaces;
            seenDigit = true;
        }
    }
    if (p < end) {
        const bool minus = p + 1 < end && p[1] == '-';
        const char* digits = p + 1 + (p + 1 < end && (p[1] == '+' || p[1] == '-'));
        long exponent = 0;
        // An exponent far beyond any digit count decides alone.
        if (std::from_chars(digits, end, exponent).ec == std::errc::result_out_of_range ||
            exponent > (1L << 40))
            return !minus;
        magnitude += minus ? -exponent : exponent;
    }
    return magnitude > 0;
}

} // namespace

size_t ParseDouble(std::string_view text, double& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end && IsBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // from_chars takes neither a '+' nor a second sign: "+-1" is no number.
    if (p == end || *p == '+' || *p == '-')
        return 0;
    std::chars_format format = std::chars_format::general;
    if (StartsHex(p, end)) {
        p += 2;
        format = std::chars_format::hex;
    }
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, v, format);
    if (r.ptr == p)
        return 0;
    if (r.ec == std::errc::result_out_of_range)
        v = TooLarge(p, r.ptr, format == std::chars_format::hex) ? HUGE_VAL : 0.0;
    value = negative ? -v : v;
    return static_cast<size_t>(r.ptr - begin);
}

double ParseDoubleOr(std::string_view text, double fallback) {
    double v = fallback;
    return ParseDouble(text, v) ? v : fallback;
}

std::string FormatDouble(double value) {
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string FormatFixed(double value, int decimals) {
    if (decimals < 0)
        decimals = 0;
    // 1e308 written in full is 309 digits; the buffer holds any precision
    // a caller plausibly asks for, and to_chars reports when it does not.
    char buf[512];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return FormatDouble(value);
    return std::string(buf, r.ptr);
}

namespace {

locale_t CLocale() {
    // Created once and kept for the life of the process; newlocale of "C"
    // cannot fail for lack of locale files.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

} // namespace

CLocaleScope::CLocaleScope() {
    if (const locale_t c = CLocale())
        m_previous = uselocale(c);
}

CLocaleScope::~CLocaleScope() {
    if (m_previous)
        uselocale(m_previous);
}

} // namespace platform
