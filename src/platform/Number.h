// Numbers in text, independent of the process locale. Settings, tables and
// logs always write a decimal point; a front end that sets a locale with a
// decimal comma (as graphical applications do with setlocale(LC_ALL, ""))
// must not make the driver read "1.5" as 1 or write "1,5" into a file that
// another process reads.
#pragma once

#include "platform/Export.h"

#include <cstddef>
#include <locale.h>
#include <string>
#include <string_view>

namespace platform {

// Reads a number at the start of `text` the way strtod does in the "C"
// locale: leading blanks skipped, an optional sign, decimal digits with '.'
// as the point and an optional exponent, "0x" hexadecimal, "inf" and "nan".
// Returns the number of characters used (0 and `value` untouched when no
// number starts there). A value beyond the range of double saturates to
// +-HUGE_VAL; one too small for it becomes 0.
SCANPLATFORM_API size_t ParseDouble(std::string_view text, double& value);

// The leading number of `text`, or `fallback` when there is none; what
// atof/strtod(text, nullptr) gives in the "C" locale, with a choice of
// fallback.
SCANPLATFORM_API double ParseDoubleOr(std::string_view text, double fallback = 0.0);

// The shortest text that reads back as exactly `value` ("1.5", "0.1",
// "1e+300").
SCANPLATFORM_API std::string FormatDouble(double value);
// `value` with exactly `decimals` digits after the point, as "%.*f" writes
// it in the "C" locale.
SCANPLATFORM_API std::string FormatFixed(double value, int decimals);

// A fraction 0..1 as a byte 0..255 (truncated): below 0, and NaN, give 0;
// above 1 gives 255. Written as !(y > 0) so that even a NaN ends as 0,
// never in an undefined conversion.
inline unsigned char UnitToByte(double y) {
    if (!(y > 0.0))
        return 0;
    if (y > 1.0)
        return 255;
    return static_cast<unsigned char>(y * 255.0);
}

// While alive, the printf and strtod families on this thread use the "C"
// locale, whatever the process locale is; for code that formats through
// printf-style templates (log lines). Other threads are not affected.
class SCANPLATFORM_API CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_previous = nullptr;
};

} // namespace platform
