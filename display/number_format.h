// Number formatting for the screen: plain decimal digits, no locale, no
// grouping, no sign for positive values.
//
// Negative numbers start with U+2212 MINUS SIGN and a tempo of 0 shows as
// U+221E INFINITY. Each formatter comes in two forms: `formatX` returns a new
// text, `appendX` appends to a text the caller owns (so a caller that keeps
// its texts allocates nothing once their capacity suffices). Pure functions,
// safe on any thread.
#pragma once

#include <cstdint>

#include "display/frame_buffer.h"

inline constexpr char16_t MINUS_SIGN = u'\u2212';
inline constexpr char16_t INFINITY_SIGN = u'\u221E';

// Decimal digits, 1 to 10 of them (0 gives "0").
void appendUnsigned(WideText& text, uint32_t value);
WideText formatUnsigned(uint32_t value);

// U+2212 then the magnitude's digits when negative (INT32_MIN included).
void appendSigned(WideText& text, int32_t value);
WideText formatSigned(int32_t value);

// Decimal digits, 1 to 20 of them.
void appendUnsigned64(WideText& text, uint64_t value);
WideText formatUnsigned64(uint64_t value);

// value / 100 with exactly two decimals: 0 gives "0.00", 4799 gives "47.99".
void appendHundredths(WideText& text, uint32_t value);
WideText formatHundredths(uint32_t value);

// Beats per minute of a tempo in microseconds per quarter note,
// 60,000,000 / tempo, with the fewest decimals that convert back to the same
// tempo (500000 gives "120", 700000 gives "85.7143"); U+221E alone for 0.
void appendBpm(WideText& text, uint32_t tempo);
WideText formatBpm(uint32_t tempo);
