// Numbers given on the command line, read the same way in every locale,
// with a sentence that names the option when the text is no such number.
#pragma once

#include <string>

namespace scankit_tool {

// A whole number in [min, max]; throws a usage Failure that names option
// and the accepted range otherwise.
int ParseIntArg(const std::string& option, const std::string& text, int min, int max,
                const char* unit = "");
// A decimal number (a point, never a comma) in [min, max].
double ParseRealArg(const std::string& option, const std::string& text, double min, double max,
                    const char* unit = "");

} // namespace scankit_tool
