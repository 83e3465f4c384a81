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
    // Sequences that decode to no character: one U+FFFD each, the text
    // around them kept (an overlong NUL must not cut it).
    struct Bad {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    const Bad bad[] = {
        {"overlong NUL", "a\xC0\x80z", u"a\uFFFDz"},
        {"overlong two-byte", "\xC1\xBF", u"\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD"},
        {"high surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"low surrogate", "x\xED\xBF\xBFy", u"x\uFFFDy"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"F5 lead", "\xF5\x80\x80\x80", u"\uFFFD"},
        {"U+7FFFF shape", "\xF7\xBF\xBF\xBF", u"\uFFFD"},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(Utf8ToUtf16(b.utf8), b.utf16) << b.name;
    // The edges that are characters stay characters.
    const Case edges[] = {
        {"U+0080", "\xC2\x80", u"\u0080"},
        {"U+07FF", "\xDF\xBF", u"\u07FF"},
        {"U+0800", "\xE0\xA0\x80", u"\u0800"},
        {"U+D7FF", "\xED\x9F\xBF", u"\uD7FF"},
        {"U+E000", "\xEE\x80\x80", u"\uE000"},
        {"U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
        {"U+10000", "\xF0\x90\x80\x80", u"\U00010000"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Case& c : edges) {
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
