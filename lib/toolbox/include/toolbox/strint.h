#pragma once
// Strict text-to-integer conversion.
//
// Leading white space is skipped, then an optional sign, then a base prefix ("0x", "0b" or a
// leading "0"). A base of 0 takes the base from the prefix (10 without one); any other base is
// used as given. Parsing stops at the first character that is not a digit of the base; trailing
// text is not an error and is reported through `end`. Out-of-range values are refused rather
// than wrapped or saturated.

#include <cstdint>

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     // "-" for an unsigned value, or a second sign
    StrintParseAbsentError = 2,   // no digit where a number was expected
    StrintParseOverflowError = 3, // the value does not fit the result type
} StrintParseError;

// Parses an unsigned 32-bit value (0..4294967295).
// `end` (optional) receives the first unparsed character, `out` (optional) the value; both are
// written only on success. `base` is 0 or 2..36.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

// Parses a signed 32-bit value (-2147483648..2147483647). Arguments as for strint_to_uint32.
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
