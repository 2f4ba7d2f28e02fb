/*
 * Checks the date conversions against fixed instants in both directions, and the validator and
 * leap-year helpers at their limits. The tests share only the make helper and keep no state
 * between them.
 */
#include "datetime/datetime.h"

#include <gtest/gtest.h>

namespace {

// Arguments run from the largest unit to the smallest, with the weekday last.
DateTime make(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint8_t weekday) {
    DateTime dt{};
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    dt.minute = minute;
    dt.second = second;
    dt.weekday = weekday;
    return dt;
}

TEST(DateTime, EpochIsThursdayMidnight) {
    DateTime dt{};
    datetime_timestamp_to_datetime(0, &dt);
    EXPECT_EQ(dt.year, 1970);
    EXPECT_EQ(dt.month, 1);
    EXPECT_EQ(dt.day, 1);
    EXPECT_EQ(dt.hour, 0);
    EXPECT_EQ(dt.minute, 0);
    EXPECT_EQ(dt.second, 0);
    EXPECT_EQ(dt.weekday, 4);
}

TEST(DateTime, RoundTripsKnownInstants) {
    struct Case {
        DateTime dt;
        uint32_t timestamp;
    };
    // The rows cover a leap day in a century year, the second after the epoch, the last second
    // before 2000, the day after a leap day, and the largest 32-bit timestamp.
    const Case cases[] = {
        {make(2000, 2, 29, 12, 0, 0, 2), 951825600u},
        {make(1970, 1, 1, 0, 0, 1, 4), 1u},
        {make(1999, 12, 31, 23, 59, 59, 5), 946684799u},
        {make(2024, 3, 1, 0, 0, 0, 5), 1709251200u},
        {make(2106, 2, 7, 6, 28, 15, 7), 0xFFFFFFFFu},
    };
    // The weekday is proved only by the way back, since the forward conversion does not read it.
    for(const Case& c : cases) {
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.dt), c.timestamp);
        DateTime back{};
        datetime_timestamp_to_datetime(c.timestamp, &back);
        EXPECT_EQ(back.year, c.dt.year);
        EXPECT_EQ(back.month, c.dt.month);
        EXPECT_EQ(back.day, c.dt.day);
        EXPECT_EQ(back.hour, c.dt.hour);
        EXPECT_EQ(back.minute, c.dt.minute);
        EXPECT_EQ(back.second, c.dt.second);
        EXPECT_EQ(back.weekday, c.dt.weekday) << c.timestamp;
    }
}

TEST(DateTime, WeekdayIsIgnoredWhenConverting) {
    DateTime a = make(2026, 12, 15, 8, 30, 0, 2);
    DateTime b = a;
    // 15 December 2026 is a Tuesday, so 7 is deliberately inconsistent with the date and must not
    // change the result.
    b.weekday = 7;
    EXPECT_EQ(datetime_datetime_to_timestamp(&a), datetime_datetime_to_timestamp(&b));
}

TEST(DateTime, Validation) {
    // 31 February passes because the day is compared with 31 whatever the month. The two rows also
    // sit at the ends of the accepted years.
    const DateTime valid[] = {make(2000, 2, 31, 0, 0, 0, 1), make(2099, 12, 31, 23, 59, 59, 7)};
    for(const DateTime& dt : valid) EXPECT_TRUE(datetime_validate_datetime(&dt));
    // Each row puts a single field just outside its range and keeps the others valid, so a
    // rejection can be traced to that field.
    const DateTime invalid[] = {
        make(2100, 1, 1, 0, 0, 0, 1),
        make(1999, 1, 1, 0, 0, 0, 1),
        make(2000, 0, 1, 0, 0, 0, 1),
        make(2000, 13, 1, 0, 0, 0, 1),
        make(2000, 1, 0, 0, 0, 0, 1),
        make(2000, 1, 32, 0, 0, 0, 1),
        make(2000, 1, 1, 24, 0, 0, 1),
        make(2000, 1, 1, 0, 60, 0, 1),
        make(2000, 1, 1, 0, 0, 60, 1),
        make(2000, 1, 1, 0, 0, 0, 0),
        make(2000, 1, 1, 0, 0, 0, 8),
    };
    for(const DateTime& dt : invalid) EXPECT_FALSE(datetime_validate_datetime(&dt));
}

TEST(DateTime, LeapYears) {
    // 1900 is divisible by 100 but not by 400, while 2000 is divisible by 400. Together they
    // exercise both century rules.
    EXPECT_FALSE(datetime_is_leap_year(1900));
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_TRUE(datetime_is_leap_year(2024));
    EXPECT_FALSE(datetime_is_leap_year(2023));
    EXPECT_EQ(datetime_get_days_per_year(2000), 366);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
}

}  // namespace
