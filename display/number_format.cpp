// Number formatting for the screen (digits, decimal point, U+2212, U+221E).
//
// Pure functions on caller-owned or returned texts; called on the main
// thread (overlay, chooser) and on the audio device thread (loading screens).
#include "display/number_format.h"

namespace {

// Appends the decimal digits of `value`, most significant first, at least one.
void appendDigits(WideText& text, uint64_t value) {
    char16_t digits[20];  // 2^64 - 1 has twenty digits
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;  // floor
    } while (value != 0);
    while (count > 0) appendUnit(text, digits[--count]);
}

// Rounded quotient with halves going up: floor((a + floor(b / 2)) / b).
uint64_t roundedQuotient(uint64_t a, uint64_t b) { return (a + b / 2) / b; }

}  // namespace

void appendUnsigned(WideText& text, uint32_t value) { appendDigits(text, value); }

void appendSigned(WideText& text, int32_t value) {
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        appendUnit(text, MINUS_SIGN);
        magnitude = 0u - magnitude;  // two's-complement negation, exact for INT32_MIN
    }
    appendDigits(text, magnitude);
}

void appendUnsigned64(WideText& text, uint64_t value) { appendDigits(text, value); }

void appendHundredths(WideText& text, uint32_t value) {
    appendDigits(text, value / 100);  // floor; at least one digit before the point
    appendUnit(text, u'.');
    appendUnit(text, static_cast<char16_t>(u'0' + value / 10 % 10));
    appendUnit(text, static_cast<char16_t>(u'0' + value % 10));
}

void appendBpm(WideText& text, uint32_t tempo) {
    if (tempo == 0) {
        appendUnit(text, INFINITY_SIGN);
        return;
    }
    // Look for the fewest decimals i whose rounded quotient q converts back to
    // the same tempo. Every 24-bit tempo (the MIDI range) succeeds by i = 7.
    // The search stops at 11 decimals whatever the tempo, since m = 6e18 is
    // the largest such product below 2^64 (with room for the rounding terms);
    // a tempo beyond 24 bits then shows its 11-decimal value.
    const uint64_t n = tempo;
    uint64_t power = 1;  // 10^i
    uint32_t decimals = 0;
    uint64_t q = 0;
    for (;;) {
        const uint64_t m = 60000000ull * power;
        q = roundedQuotient(m, n);
        if (q != 0 && roundedQuotient(m, q) == n) break;
        if (decimals == 11) break;
        power *= 10;
        ++decimals;
    }
    appendDigits(text, q / power);  // floor: the whole beats
    if (decimals == 0) return;
    appendUnit(text, u'.');
    uint64_t fraction = q % power;
    for (uint64_t digit = power / 10; digit != 0; digit /= 10) {  // exactly i digits
        appendUnit(text, static_cast<char16_t>(u'0' + fraction / digit));
        fraction %= digit;
    }
}

WideText formatUnsigned(uint32_t value) {
    WideText text;
    appendUnsigned(text, value);
    return text;
}

WideText formatSigned(int32_t value) {
    WideText text;
    appendSigned(text, value);
    return text;
}

WideText formatUnsigned64(uint64_t value) {
    WideText text;
    appendUnsigned64(text, value);
    return text;
}

WideText formatHundredths(uint32_t value) {
    WideText text;
    appendHundredths(text, value);
    return text;
}

WideText formatBpm(uint32_t tempo) {
    WideText text;
    appendBpm(text, tempo);
    return text;
}
