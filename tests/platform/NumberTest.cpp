// Locale-independent number text.
#include "platform/Number.h"

#include "support/DecimalComma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using platform::CLocaleScope;
using platform::FormatDouble;
using platform::FormatFixed;
using platform::ParseDouble;
using platform::ParseDoubleOr;

namespace {

// strtod in the "C" locale is the reference for what the parser accepts,
// for every input where both should agree.
TEST(Number, ParsesWhatStrtodReadsInTheCLocale) {
    const char* inputs[] = {
        "1.5",
        "  -2.25x",
        "+7",
        "1e3",
        "1.5e",
        "-.5",
        "5.",
        "0x1A",
        "0x1.8p1",
        "\t3\n",
        "inf",
        "-nan",
        "1e999",
        "-1e999",
        "1e-999",
        "0.000e5",
        "123456789012345678901234567890",
        "0.1",
        "2.5E-3",
        "0x",
        "00012.50",
        "1e+2",
        "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "00000000000000000001",
        "1e99999999999999999999999",
        "1e-99999999999999999999999",
    };
    for (const char* in : inputs) {
        char* end = nullptr;
        const double expected = std::strtod(in, &end);
        double got = -12345.0;
        const size_t used = ParseDouble(in, got);
        EXPECT_EQ(used, static_cast<size_t>(end - in)) << in;
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << in;
        else
            EXPECT_EQ(got, expected) << in;
    }
}

TEST(Number, NoNumberLeavesTheValueAndGivesTheFallback) {
    for (const char* in : {"", "   ", "abc", "+-1", "-+1", ".", "-", "e5", ",5"}) {
        double v = 42.0;
        EXPECT_EQ(ParseDouble(in, v), 0u) << in;
        EXPECT_EQ(v, 42.0) << in;
        EXPECT_EQ(ParseDoubleOr(in, 7.0), 7.0) << in;
    }
    // The text is a view: nothing past its end is read.
    EXPECT_EQ(ParseDoubleOr(std::string_view("12345", 2)), 12.0);
}

TEST(Number, FormatsRoundTrip) {
    EXPECT_EQ(FormatDouble(1.5), "1.5");
    EXPECT_EQ(FormatDouble(0.1), "0.1");
    EXPECT_EQ(FormatDouble(-3.0), "-3");
    for (const double v : {1.0 / 3.0, 6.02214076e23, -1e-300, 255.0}) {
        double back = 0;
        ASSERT_GT(ParseDouble(FormatDouble(v), back), 0u);
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(FormatFixed(1.25, 1), "1.2"); // ties to even, like printf
    EXPECT_EQ(FormatFixed(2.0, 3), "2.000");
    EXPECT_EQ(FormatFixed(-0.5, 0), "-0");
}

// A front end that sets a decimal-comma locale must not change what the
// driver reads or writes.
TEST(Number, DecimalCommaLocaleChangesNothing) {
    const testsupport::DecimalCommaLocale comma;
    ASSERT_NE(comma.Get(), nullptr) << "could not generate a decimal-comma locale";
    const testsupport::UseLocale use(comma.Get());
    ASSERT_TRUE(testsupport::PrintfWritesComma());
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0); // the fault these helpers avoid
    EXPECT_EQ(ParseDoubleOr("1.5"), 1.5);
    EXPECT_EQ(ParseDoubleOr("1,5"), 1.0);
    EXPECT_EQ(FormatDouble(1.5), "1.5");
    EXPECT_EQ(FormatFixed(1.5, 2), "1.50");
    {
        const CLocaleScope c;
        EXPECT_FALSE(testsupport::PrintfWritesComma());
    }
    EXPECT_TRUE(testsupport::PrintfWritesComma()); // the scope restores the caller's locale
}

} // namespace
