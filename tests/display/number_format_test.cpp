// Tests of the five number formatters.
//
// Test thread only; the formatters are pure.
#include <cstdint>
#include <string>

#include "display/number_format.h"
#include "tests/support/display.h"

namespace {

// Compares formatter output with literal UTF-16 text, then tests the beats-per-minute form by
// arithmetic as well. There a tempo is formatted, the text is parsed back into an integer and a
// decimal count, and integer division must recover the tempo. The append variants are checked
// last, on one shared text where each call builds on the previous result.
TEST(NumberFormat, UnsignedSignedAnd64Bit) {
    struct Case {
        const char* name;
        WideText text;
        std::u16string_view expected;
    };
    // Negatives carry U+2212, not the ASCII hyphen. The signed minimum matters because its
    // magnitude, 2147483648, does not fit in int32_t.
    const Case cases[] = {
        {"unsigned 0", formatUnsigned(0), u"0"},
        {"unsigned 7", formatUnsigned(7), u"7"},
        {"unsigned 10", formatUnsigned(10), u"10"},
        {"unsigned 12000", formatUnsigned(12000), u"12000"},
        {"unsigned max", formatUnsigned(4294967295u), u"4294967295"},
        {"signed 0", formatSigned(0), u"0"},
        {"signed -5", formatSigned(-5), u"\u22125"},
        {"signed -60", formatSigned(-60), u"\u221260"},
        {"signed max", formatSigned(2147483647), u"2147483647"},
        {"signed min", formatSigned(INT32_MIN), u"\u22122147483648"},
        {"64-bit 0", formatUnsigned64(0), u"0"},
        {"64-bit 2^32", formatUnsigned64(4294967296ull), u"4294967296"},
        {"64-bit max", formatUnsigned64(18446744073709551615ull), u"18446744073709551615"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, wide(c.expected)) << c.name;
}

TEST(NumberFormat, Hundredths) {
    struct Case {
        uint32_t value;
        std::u16string_view expected;
    };
    // Values below 10 need a padding zero after the point: 5 gives 0.05, not 0.5.
    const Case cases[] = {
        {0, u"0.00"},     {5, u"0.05"},       {7, u"0.07"},           {10, u"0.10"},
        {99, u"0.99"},    {100, u"1.00"},     {4799, u"47.99"},       {5994, u"59.94"},
        {6000, u"60.00"}, {12345, u"123.45"}, {4800000, u"48000.00"}, {4294967295u, u"42949672.95"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatHundredths(c.value), wide(c.expected)) << "value " << c.value;
}

TEST(NumberFormat, BeatsPerMinute) {
    struct Case {
        uint32_t tempo;
        std::u16string_view expected;
    };
    // The quotient is 60000000 / tempo, so tempo 0 has no finite value and shows the infinity
    // sign. For 700000, 85.714 converts back to 700002, so a fourth decimal is needed.
    const Case cases[] = {
        {0, u"\u221E"},          {1, u"60000000"}, {500000, u"120"}, {333333, u"180"},
        {461538, u"130"},        {416667, u"144"}, {600000, u"100"}, {700000, u"85.7143"},
        {16777215, u"3.576279"}, {400000, u"150"}, {1000000, u"60"}, {480000, u"125"},
        {3, u"20000000"},        {7, u"8571429"},  {60000000, u"1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatBpm(c.tempo), wide(c.expected)) << "tempo " << c.tempo;
}

// Reads a formatted beats-per-minute value back as (digits without the point,
// number of decimals).
bool parseDecimal(const WideText& text, uint64_t& digits, uint32_t& decimals) {
    digits = 0;
    decimals = 0;
    bool afterPoint = false;
    for (const char16_t unit : text.units) {
        if (unit == u'.') {
            if (afterPoint) return false;
            afterPoint = true;
        } else if (unit >= u'0' && unit <= u'9') {
            digits = digits * 10 + static_cast<uint64_t>(unit - u'0');
            // "85.7143" yields digits 857143 and decimals 4.
            if (afterPoint) ++decimals;
        } else {
            return false;
        }
    }
    // A point with no digit after it is refused.
    return !(afterPoint && decimals == 0);
}

// Across the 24-bit tempo range the shown value converts back to the same
// tempo, and one decimal fewer would not (the shortest exact form).
TEST(NumberFormat, BeatsPerMinuteIsTheShortestExactForm) {
    // Adding half the divisor rounds to nearest in integers, which keeps floating-point error out
    // of the check. The divisor must not be zero.
    auto roundedQuotient = [](uint64_t a, uint64_t b) { return (a + b / 2) / b; };
    // The stride samples 4094 tempos, from 1 to 16777208.
    for (uint32_t tempo = 1; tempo <= 16777215u; tempo += 4099) {
        const WideText text = formatBpm(tempo);
        uint64_t q = 0;
        uint32_t decimals = 0;
        ASSERT_TRUE(parseDecimal(text, q, decimals)) << toUtf8(text);
        // Stopping here also bounds the products below: 60000000 x 10^7 fits easily in 64 bits.
        ASSERT_LE(decimals, 7u) << "tempo " << tempo;
        uint64_t power = 1;
        for (uint32_t i = 0; i < decimals; ++i) power *= 10;
        ASSERT_EQ(roundedQuotient(60000000ull * power, q), tempo) << toUtf8(text);
        if (decimals > 0) {
            const uint64_t shorter = roundedQuotient(60000000ull * (power / 10), tempo);
            // The zero test comes first because the next call divides by this value.
            EXPECT_TRUE(shorter == 0 ||
                        roundedQuotient(60000000ull * (power / 10), shorter) != tempo)
                << "tempo " << tempo << " also fits with " << decimals - 1 << " decimals";
        }
    }
}

// Tempos beyond 24 bits cannot come from a MIDI file; they still format
// without overflowing (at most 11 decimals).
TEST(NumberFormat, BeatsPerMinuteOfHugeTempos) {
    // Eleven decimals is the limit for this product: 60000000 x 10^11 fits in 64 unsigned bits,
    // ten times that does not.
    EXPECT_EQ(formatBpm(4294967295u), wide(u"0.01396983862"));
    EXPECT_EQ(formatBpm(3000000000u), wide(u"0.02"));
}

TEST(NumberFormat, AppendFormsAppendAfterExistingText) {
    WideText text = wide(u"x");
    appendSigned(text, -1);
    appendUnsigned(text, 2);
    appendUnsigned64(text, 3);
    appendHundredths(text, 4);
    appendBpm(text, 0);
    // No separators are added, so the pieces −1, 2, 3, 0.04 and ∞ run together after the x.
    EXPECT_EQ(text, wide(u"x\u22121230.04\u221E"));
}

}  // namespace
