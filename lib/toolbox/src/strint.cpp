/*
 * Parses text into signed or unsigned 32-bit integers. Both public functions call one parser that
 * works on a 64-bit magnitude and a separate sign, and they pass it the limits of their own type.
 * The parser skips white space, takes one optional sign, settles the base from a prefix and
 * gathers digits up to the first character that does not fit. Results and the end pointer are
 * written only on success.
 */
#include <toolbox/strint.h>

#include <teko/core/check.h>

namespace {

// Larger than the highest base, 36, so the digit >= base test also ends the number at characters
// that are no digits, including the terminating zero.
constexpr uint8_t kNotADigit = 0xFF;

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr uint8_t digit_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    if(c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    return kNotADigit;
}

// A prefix letter only counts as one when it cannot be a digit of the requested base, so
// "0b12" in base 16 is 0xB12, not binary 12.
constexpr bool prefix_letter_allowed(char letter, uint8_t base) {
    return base == 0 || digit_value(letter) >= base;
}

// Both public parsers run on this one; `limit_positive` and `limit_negative` bound the magnitude
// (a zero negative limit refuses "-").
StrintParseError strint_parse(
    const char* str,
    char** end,
    uint64_t limit_positive,
    uint64_t limit_negative,
    uint8_t base,
    uint64_t* magnitude,
    bool* negative
) {
    teko_check(str);
    teko_check(base == 0 || (base >= 2 && base <= 36));

    const char* p = str;
    while(is_space(*p)) p++;

    bool is_negative = false;
    if(*p == '+' || *p == '-') {
        is_negative = (*p == '-');
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
        if(is_negative && limit_negative == 0) return StrintParseSignError;
    }

    uint8_t inferred = 10;
    bool leading_zero = false;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && prefix_letter_allowed(p[1], base)) {
        inferred = 16;
        p += 2;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B') && prefix_letter_allowed(p[1], base)) {
        inferred = 2;
        p += 2;
    } else if(p[0] == '0') {
        inferred = 8;
        // The zero is consumed here, before the digit loop, so this flag is what makes a lone "0"
        // a number. With base 0, "09" is taken as octal and stops at the 9 with value 0.
        leading_zero = true;
        p += 1;
    }
    if(base == 0) base = inferred;

    const uint64_t limit = is_negative ? limit_negative : limit_positive;
    uint64_t value = 0;
    bool any_digit = false;
    for(;; p++) {
        const uint8_t digit = digit_value(*p);
        if(digit >= base) break;
        // Tests before multiplying, so the product cannot wrap. With limit 4294967295, base 10 and
        // value 429496729, a digit 5 passes because (limit - 5) / 10 is 429496729, while a digit 6
        // gives 429496728 and is refused.
        if(value > (limit - digit) / base) return StrintParseOverflowError;
        value = value * base + digit;
        any_digit = true;
    }

    if(!any_digit && !leading_zero) return StrintParseAbsentError;

    *magnitude = value;
    *negative = is_negative;
    if(end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error =
        strint_parse(str, end, UINT32_MAX, 0, base, &magnitude, &negative);
    if(error == StrintParseNoError && out) *out = static_cast<uint32_t>(magnitude);
    return error;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error = strint_parse(
        str, end, INT32_MAX, static_cast<uint64_t>(INT32_MAX) + 1, base, &magnitude, &negative
    );
    if(error == StrintParseNoError && out) {
        // Negated in 64 bits because the magnitude of the lowest value, 2147483648, does not fit
        // an int32_t until it has its sign.
        const int64_t value =
            negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        *out = static_cast<int32_t>(value);
    }
    return error;
}
