/*
 * Converts between calendar fields and seconds since the epoch by walking whole years and then
 * whole months. Both directions take their lengths from the same leap-aware tables, which keeps
 * them inverse to each other. Validation stands apart: neither conversion calls it, and its year
 * range is narrower than what they handle.
 */
#include "datetime/datetime.h"

#include "teko/core/check.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint16_t kEpochYear = 1970;

}  // namespace

// The first index of both tables is the leap flag: 0 for a common year, 1 for a leap year.
const uint16_t datetime_days_per_year[2] = {365, 366};
const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_validate_datetime(const DateTime* datetime) {
    teko_check(datetime);
    return datetime->hour < 24 && datetime->minute < 60 && datetime->second < 60 && datetime->year >= 2000 &&
           datetime->year <= 2099 && datetime->month >= 1 && datetime->month <= 12 && datetime->day >= 1 &&
           datetime->day <= 31 && datetime->weekday >= 1 && datetime->weekday <= 7;
}

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_days_per_year[datetime_is_leap_year(year) ? 1 : 0];
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    teko_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    teko_check(datetime);
    uint32_t days = 0;
    for(uint16_t year = kEpochYear; year < datetime->year; year++) days += datetime_get_days_per_year(year);
    const bool leap = datetime_is_leap_year(datetime->year);
    // The second condition keeps an oversized month from reaching the helper, whose check would
    // halt.
    for(uint8_t month = 1; month < datetime->month && month <= 12; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    // Days count from 1, so 29 February 2000 gives 10957 + 31 + 28 = 11016 whole days.
    days += datetime->day - 1u;
    return days * kSecondsPerDay + datetime->hour * 3600u + datetime->minute * 60u + datetime->second;
}

void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime) {
    teko_check(datetime);
    uint32_t days = timestamp / kSecondsPerDay;
    const uint32_t seconds = timestamp % kSecondsPerDay;
    // Day 0 was a Thursday: (0 + 3) % 7 + 1 = 4. This has to happen before the loops below use up
    // the day count.
    datetime->weekday = static_cast<uint8_t>((days + 3) % 7 + 1);

    uint16_t year = kEpochYear;
    while(days >= datetime_get_days_per_year(year)) {
        days -= datetime_get_days_per_year(year);
        year++;
    }
    const bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    // What is left is smaller than the year's length, so the month cannot run past 12.
    while(days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }
    datetime->year = year;
    datetime->month = month;
    datetime->day = static_cast<uint8_t>(days + 1);
    datetime->hour = static_cast<uint8_t>(seconds / 3600);
    datetime->minute = static_cast<uint8_t>(seconds % 3600 / 60);
    datetime->second = static_cast<uint8_t>(seconds % 60);
}
