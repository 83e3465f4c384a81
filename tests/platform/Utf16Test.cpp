// Text conversions between the still-image interfaces' UTF-16 and UTF-8.
#include "platform/Utf16.h"

#include <gtest/gtest.h>

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

TEST(Utf16, RoundTripsAndDamagedInput) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"ascii", "sim:lm9831", u"sim:lm9831"},
        {"two-byte", "Caf\xC3\xA9", u"Caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"beyond the BMP", "\xF0\x9F\x93\xB7", u"\U0001F4F7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str()), c.utf8) << c.name;
    }
    // A lone lead byte and a cut sequence are taken as Latin-1.
    EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\u00C3");
    EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\u00E2\u0082");
    // An unpaired surrogate cannot be written as UTF-8.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "x?y");
    EXPECT_EQ(Utf16ToUtf8(nullptr), "");
}
