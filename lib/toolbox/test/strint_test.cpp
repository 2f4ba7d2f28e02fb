/*
 * Checks the text to integer parsers for unsigned and signed 32-bit values. Tables list a text and
 * a base with the expected error, and for successful rows the value and, in the unsigned table,
 * where parsing stopped. Outputs are seeded with marker values first, so a failing parse can be
 * shown to leave them alone. Separate tests cover null outputs, the end pointer, and arguments
 * that stop the process.
 */
#include <toolbox/strint.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Uint32Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    uint32_t value;
    size_t end_offset; // checked on success only
};

class StrintUint32Test : public testing::TestWithParam<Uint32Case> {};

TEST_P(StrintUint32Test, Parses) {
    const Uint32Case& c = GetParam();
    // Marker value and null end pointer: both must still be there after an error.
    uint32_t value = 0xDEADBEEF;
    char* end = nullptr;
    EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
    if(c.error == StrintParseNoError) {
        EXPECT_EQ(value, c.value) << c.text;
        // The offset counts from the start of the text, including blanks, sign and prefix. Seven
        // whitespace characters before "42" give 9.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end_offset) << c.text;
    } else {
        EXPECT_EQ(value, 0xDEADBEEFu) << "output untouched on error: " << c.text;
        EXPECT_EQ(end, nullptr) << c.text;
    }
}

// Base 0 takes the base from the prefix: "0x1F" is 16 + 15 = 31, "0b101" is 5 and "017" is 8 + 7 =
// 15. In "08" the leading zero selects octal, so parsing stops before the 8 with value 0 and
// offset 1. With base 10 the "0x" of "0x1F" is still skipped, then 1 is read and F ends the number
// at offset 3. A prefix with no digit after it is an absent number, not 0, and a minus sign is
// refused even for "-0".
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StrintUint32Test,
    testing::Values(
        Uint32Case{"0", 0, StrintParseNoError, 0, 1},
        Uint32Case{"0", 10, StrintParseNoError, 0, 1},
        Uint32Case{"123", 10, StrintParseNoError, 123, 3},
        Uint32Case{"  \t\r\n\v\f42", 0, StrintParseNoError, 42, 9},
        Uint32Case{"+7", 0, StrintParseNoError, 7, 2},
        Uint32Case{"4294967295", 10, StrintParseNoError, 4294967295u, 10},
        Uint32Case{"0xFFFFFFFF", 0, StrintParseNoError, 0xFFFFFFFFu, 10},
        Uint32Case{"0x1F", 0, StrintParseNoError, 31, 4},
        Uint32Case{"0X1f", 16, StrintParseNoError, 31, 4},
        Uint32Case{"1F", 16, StrintParseNoError, 31, 2},
        Uint32Case{"0b101", 0, StrintParseNoError, 5, 5},
        Uint32Case{"0B11", 2, StrintParseNoError, 3, 4},
        Uint32Case{"017", 0, StrintParseNoError, 15, 3},
        Uint32Case{"012", 10, StrintParseNoError, 12, 3},
        Uint32Case{"08", 0, StrintParseNoError, 0, 1},
        Uint32Case{"0x1F", 10, StrintParseNoError, 1, 3},
        Uint32Case{"12abc", 10, StrintParseNoError, 12, 2},
        Uint32Case{"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        // 'b' is a digit in base 16, so "0b" is not the binary prefix there.
        Uint32Case{"0b12", 16, StrintParseNoError, 0xB12, 4},
        Uint32Case{"0B1234FF", 16, StrintParseNoError, 0x0B1234FF, 8},
        Uint32Case{"-1", 10, StrintParseSignError, 0, 0},
        Uint32Case{"-0", 0, StrintParseSignError, 0, 0},
        Uint32Case{"+-1", 0, StrintParseSignError, 0, 0},
        Uint32Case{"++1", 0, StrintParseSignError, 0, 0},
        Uint32Case{"4294967296", 10, StrintParseOverflowError, 0, 0},
        Uint32Case{"0x100000000", 0, StrintParseOverflowError, 0, 0},
        Uint32Case{"99999999999999999999999", 10, StrintParseOverflowError, 0, 0},
        Uint32Case{"abc", 10, StrintParseAbsentError, 0, 0},
        Uint32Case{"", 0, StrintParseAbsentError, 0, 0},
        Uint32Case{"   ", 0, StrintParseAbsentError, 0, 0},
        Uint32Case{"+", 0, StrintParseAbsentError, 0, 0},
        Uint32Case{"0x", 0, StrintParseAbsentError, 0, 0},
        Uint32Case{"0xg", 16, StrintParseAbsentError, 0, 0},
        Uint32Case{"0b2", 0, StrintParseAbsentError, 0, 0},
        Uint32Case{"+ 1", 0, StrintParseAbsentError, 0, 0}
    )
);

struct Int32Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int32_t value;
};

class StrintInt32Test : public testing::TestWithParam<Int32Case> {};

TEST_P(StrintInt32Test, Parses) {
    const Int32Case& c = GetParam();
    int32_t value = 12345;
    EXPECT_EQ(strint_to_int32(c.text, nullptr, &value, c.base), c.error) << c.text;
    // On an error the marker 12345 must remain, so the value column of failing rows is not used.
    EXPECT_EQ(value, c.error == StrintParseNoError ? c.value : 12345) << c.text;
}

// The limits are not symmetric: 2147483648 fits with a minus sign but overflows without one. The
// prefix comes after the sign, so "-010" in base 0 is octal and gives -8. A second sign is an
// error, whichever sign it is.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StrintInt32Test,
    testing::Values(
        Int32Case{"-2147483648", 10, StrintParseNoError, INT32_MIN},
        Int32Case{"2147483647", 10, StrintParseNoError, INT32_MAX},
        Int32Case{"-0x80000000", 0, StrintParseNoError, INT32_MIN},
        Int32Case{"-17", 0, StrintParseNoError, -17},
        Int32Case{"-010", 0, StrintParseNoError, -8},
        Int32Case{"+5", 10, StrintParseNoError, 5},
        Int32Case{"-0", 10, StrintParseNoError, 0},
        Int32Case{"2147483648", 10, StrintParseOverflowError, 0},
        Int32Case{"-2147483649", 10, StrintParseOverflowError, 0},
        Int32Case{"--1", 10, StrintParseSignError, 0},
        Int32Case{"-+1", 10, StrintParseSignError, 0},
        Int32Case{"-", 10, StrintParseAbsentError, 0}
    )
);

TEST(StrintTest, OutputsAreOptional) {
    // Both output pointers may be null, which leaves the returned error as a plain validity check.
    EXPECT_EQ(strint_to_uint32("77", nullptr, nullptr, 0), StrintParseNoError);
    EXPECT_EQ(strint_to_int32("-77", nullptr, nullptr, 0), StrintParseNoError);
}

TEST(StrintTest, EndPointsAtFirstUnparsedCharacter) {
    const char* text = "  0x2Az";
    char* end = nullptr;
    uint32_t value = 0;
    ASSERT_EQ(strint_to_uint32(text, &end, &value, 0), StrintParseNoError);
    // 0x2A is 2 * 16 + 10 = 42, and 'z' is no hexadecimal digit, so the end pointer stops on it.
    EXPECT_EQ(value, 42u);
    EXPECT_STREQ(end, "z");
}

TEST(StrintDeathTest, BadBaseOrNullTextStops) {
    // 1 and 37 lie just outside the accepted bases; the table above uses 2 and 36 with success.
    // Each call dies in its own child process, so the next line still runs.
    EXPECT_DEATH(strint_to_uint32("1", nullptr, nullptr, 1), "");
    EXPECT_DEATH(strint_to_uint32("1", nullptr, nullptr, 37), "");
    EXPECT_DEATH(strint_to_int32(nullptr, nullptr, nullptr, 10), "");
}

} // namespace
