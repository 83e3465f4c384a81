// User text inside a message.
#pragma once

#include <string>

namespace scankit_tool {

// Quotes user text for a message, with control characters shown as '?'
// so that nothing a user typed can move the cursor or end the line.
inline std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out + "\"";
}

} // namespace scankit_tool
