/*
 * Converts GUIDs to their braced text form and back. Output uses upper-case hex digits; input may
 * use either case but must otherwise match the form exactly.
 */
#include "platform/Com.h"

#include <cstdio>

namespace platform {

std::string GuidToString(const GUID& g) {
    // The text is 38 characters and a terminator, so 40 bytes hold it.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool GuidFromString(const std::string& text, GUID& out) {
    // {8-4-4-4-12}
    static const char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (text.size() != sizeof kPattern - 1)
        return false;
    uint8_t bytes[16];
    int nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kPattern[i] != 'x') {
            if (text[i] != kPattern[i])
                return false;
            continue;
        }
        const int d = HexDigit(text[i]);
        if (d < 0)
            return false;
        // The first digit of a pair assigns the byte and the second is merged in: "1A" gives 0x10,
        // then 0x1A. The 32 digits of the pattern thus fill all 16 bytes.
        if (nibble % 2 == 0)
            bytes[nibble / 2] = static_cast<uint8_t>(d << 4);
        else
            bytes[nibble / 2] |= static_cast<uint8_t>(d);
        ++nibble;
    }
    // Reached only when the whole text has parsed, so a failure leaves `out` untouched.
    out.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
                bytes[3];
    out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = bytes[8 + i];
    return true;
}

} // namespace platform
