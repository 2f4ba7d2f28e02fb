#pragma once
// Calendar date-times and seconds since 1970-01-01 00:00:00 (no time zone, no leap seconds).

#include <cstdint>

typedef struct {
    uint8_t hour;     // 0-23
    uint8_t minute;   // 0-59
    uint8_t second;   // 0-59
    uint8_t day;      // 1-31
    uint8_t month;    // 1-12
    uint16_t year;    // full year
    uint8_t weekday;  // 1 = Monday ... 7 = Sunday
} DateTime;

extern const uint16_t datetime_days_per_year[2];
extern const uint8_t datetime_days_per_month[2][12];

// Checked before a date-time is written to the real-time clock. The day is not checked against
// the month's length.
bool datetime_validate_datetime(const DateTime* datetime);
bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);
void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime);
