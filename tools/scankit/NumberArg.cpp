/*
 * Turns the text of an option into a bounded int or double, or throws a usage error that quotes
 * the text. Both parsers work in two steps: the whole text must first read as a number, then the
 * value must lie in the range. Each step has its own sentence, with the limits worded by Range.
 */
#include "NumberArg.h"

#include "Failure.h"
#include "Quoted.h"
#include "platform/Number.h"

#include <charconv>
#include <cmath>

namespace scankit_tool {

namespace {

std::string Range(double min, double max, const char* unit) {
    return platform::FormatDouble(min) + " to " + platform::FormatDouble(max) +
           (*unit ? std::string(" ") + unit : std::string());
}

} // namespace

int ParseIntArg(const std::string& option, const std::string& text, int min, int max,
                const char* unit) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    // std::from_chars takes no leading blank or plus sign, and for "12x" it stops before the x,
    // which r.ptr != end then refuses.
    if (text.empty() || r.ec == std::errc::invalid_argument || r.ptr != end)
        throw UsageError(option + " takes a whole number from " + Range(min, max, unit) + ", not " +
                         Quoted(text));
    // On overflow value stays 0, which may lie within the limits, so the error code has to be
    // tested as well.
    if (r.ec == std::errc::result_out_of_range || value < min || value > max)
        throw UsageError(option + " must be from " + Range(min, max, unit) + ", not " +
                         Quoted(text));
    return value;
}

double ParseRealArg(const std::string& option, const std::string& text, double min, double max,
                    const char* unit) {
    double value = 0;
    const size_t used = platform::ParseDouble(text, value);
    // Blanks, hexadecimal, "inf" and "nan" are what strtod would take, but
    // no one means them on a command line.
    const bool plain =
        !text.empty() && text.find_first_not_of("+-0123456789.eE") == std::string::npos;
    // NaN would slip through both comparisons of the range test, so the finite test must come
    // first.
    if (!plain || used != text.size() || !std::isfinite(value))
        throw UsageError(option + " takes a number from " + Range(min, max, unit) +
                         " (with a decimal point), not " + Quoted(text));
    if (value < min || value > max)
        throw UsageError(option + " must be from " + Range(min, max, unit) + ", not " +
                         Quoted(text));
    return value;
}

} // namespace scankit_tool
