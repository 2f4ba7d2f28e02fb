// /api/time: the clock's local time with the time-zone offset, setting the clock and the offset.
// The real-time clock holds local time.

#include "http_api_common.h"
#include "http_api_modules.h"

#include <web_server/http_response.h>

#include <datetime/datetime.h>
#include <sntp/sntp.h>
#include <teko_hal/rtc.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The longest accepted form is 20 characters with the "Z", plus the terminating zero.
constexpr size_t kTimestampBufferSize = 24;
// Fits a sign and five characters, as in "-12:00", plus the terminating zero.
constexpr size_t kTimezoneBufferSize = 7;
constexpr int32_t kOffsetMinMinutes = -720;
constexpr int32_t kOffsetMaxMinutes = 840;

// Reads digits up to `stop` (or the end); false when there are none or something else is there.
bool take_number(std::string_view* text, char stop, uint32_t max, uint32_t* value) {
    // A stop of 0 means the number runs to the end of the text. Otherwise the stop character must
    // be there and is taken off as well: "05-06" with '-' gives 5 and leaves "06". On failure the
    // text is left as it was.
    const size_t end = stop ? text->find(stop) : text->size();
    if(end == std::string_view::npos) return false;
    if(!http_api_parse_uint(text->substr(0, end), max, value)) return false;
    text->remove_prefix(stop ? end + 1 : end);
    return true;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional "Z"; false for anything else or a date that does not
// exist.
bool parse_timestamp(std::string_view text, DateTime* datetime, bool* utc) {
    *utc = !text.empty() && text.back() == 'Z';
    if(*utc) text.remove_suffix(1);
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each call eats its own field, so the order has to follow the text. The last one takes all
    // that is left, so anything after the seconds leads to a refusal.
    if(!take_number(&text, '-', 9999, &year) || !take_number(&text, '-', 12, &month) ||
        !take_number(&text, 'T', 31, &day) || !take_number(&text, ':', 23, &hour) ||
        !take_number(&text, ':', 59, &minute) || !take_number(&text, 0, 59, &second)) {
        return false;
    }
    // Month 0 has to be refused before the lookup of the days per month is asked about it.
    if(year < 2000 || year > 2099 || month < 1 || day < 1) return false;
    const auto y = static_cast<uint16_t>(year);
    // The limit of 31 above lets 2023-02-29 through; it is refused here.
    if(day > datetime_get_days_per_month(datetime_is_leap_year(y), static_cast<uint8_t>(month))) return false;
    *datetime = DateTime{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
        static_cast<uint8_t>(day), static_cast<uint8_t>(month), y, 1};
    return true;
}

bool time_get(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    HttpApiRecord<Sntp> sntp(RECORD_SNTP);
    if(!sntp) {
        http_reply_unavailable(c);
        return true;
    }
    SntpSettings settings{};
    sntp_get_settings(sntp.get(), &settings);
    DateTime now{};
    teko_hal_rtc_get_datetime(&now);
    const int32_t offset = settings.timezone_offset;
    // Sign and size are printed apart, since dividing a negative offset would put a minus into
    // both parts: -210 gives '-', 210 / 60 = 3 and 210 % 60 = 30, so "-03:30".
    const uint32_t magnitude = static_cast<uint32_t>(offset < 0 ? -offset : offset);
    char body[96];
    std::snprintf(body, sizeof(body), "{\"timestamp\":\"%04u-%02u-%02uT%02u:%02u:%02u%c%02u:%02u\"}\n",
        static_cast<unsigned>(now.year), static_cast<unsigned>(now.month), static_cast<unsigned>(now.day),
        static_cast<unsigned>(now.hour), static_cast<unsigned>(now.minute), static_cast<unsigned>(now.second),
        offset < 0 ? '-' : '+', static_cast<unsigned>(magnitude / 60), static_cast<unsigned>(magnitude % 60));
    http_reply_json(c, 200, body);
    return true;
}

bool timestamp_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char text[kTimestampBufferSize];
    const int length = http_get_var(hm, "timestamp", text, sizeof(text));
    DateTime parsed{};
    bool utc = false;
    if(length <= 0 || !parse_timestamp(std::string_view(text, static_cast<size_t>(length)), &parsed, &utc)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    int64_t offset_s = 0;
    // The offset is needed only for a time in UTC, so a local time can be set even while the SNTP
    // record is absent.
    if(utc) {
        HttpApiRecord<Sntp> sntp(RECORD_SNTP);
        if(!sntp) {
            http_reply_unavailable(c);
            return true;
        }
        SntpSettings settings{};
        sntp_get_settings(sntp.get(), &settings);
        offset_s = static_cast<int64_t>(settings.timezone_offset) * 60;
    }
    // The clock takes local time: "12:00:00Z" with an offset of 120 minutes adds 7200 seconds and
    // becomes 14:00. Signed 64 bits leave room for negative offsets and for sums above 32 bits.
    const int64_t local = static_cast<int64_t>(datetime_datetime_to_timestamp(&parsed)) + offset_s;
    DateTime datetime{};
    if(local >= 0 && local <= UINT32_MAX) datetime_timestamp_to_datetime(static_cast<uint32_t>(local), &datetime);
    // A sum outside 32 bits leaves the date at all zeros. The check runs on the shifted date
    // because the offset can carry it over a year end: 2000-01-01T00:00:00Z at -60 minutes is
    // 1999-12-31 23:00.
    if(!datetime_validate_datetime(&datetime)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    teko_hal_rtc_set_datetime(&datetime);
    http_reply_ok(c);
    return true;
}

// "H:M": the minutes take the sign of the hours and count as negative when the hours are 0 or
// below (so "0:30" is thirty minutes west).
bool parse_timezone(std::string_view text, int32_t* offset) {
    const size_t colon = text.find(':');
    if(colon == std::string_view::npos) return false;
    std::string_view hours_text = text.substr(0, colon);
    const bool negative = !hours_text.empty() && hours_text.front() == '-';
    if(negative || (!hours_text.empty() && hours_text.front() == '+')) hours_text.remove_prefix(1);
    uint32_t hours = 0;
    uint32_t minutes = 0;
    if(!http_api_parse_uint(hours_text, 14, &hours) || !http_api_parse_uint(text.substr(colon + 1), 59, &minutes)) {
        return false;
    }
    // The sign is applied to both parts: "-3:30" becomes -180 - 30 = -210, and "5:45" becomes 300
    // + 45 = 345.
    const int32_t signed_hours = negative ? -static_cast<int32_t>(hours) : static_cast<int32_t>(hours);
    const int32_t signed_minutes = signed_hours <= 0 ? -static_cast<int32_t>(minutes) : static_cast<int32_t>(minutes);
    *offset = signed_hours * 60 + signed_minutes;
    // The hour limit of 14 holds for both signs, so this range has the last word: "-13:00" is -780
    // and "14:30" is 870, and both are refused.
    return *offset >= kOffsetMinMinutes && *offset <= kOffsetMaxMinutes;
}

bool timezone_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char text[kTimezoneBufferSize];
    const int length = http_get_var(hm, "timezone", text, sizeof(text));
    int32_t offset = 0;
    if(length <= 0 || !parse_timezone(std::string_view(text, static_cast<size_t>(length)), &offset)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    HttpApiRecord<Sntp> sntp(RECORD_SNTP);
    if(!sntp) {
        http_reply_unavailable(c);
        return true;
    }
    SntpSettings settings{};
    // Read first, so that the other settings go back unchanged and only the offset is replaced.
    sntp_get_settings(sntp.get(), &settings);
    settings.timezone_offset = offset;
    if(sntp_set_settings(sntp.get(), &settings)) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("", "GET", time_get),
    HTTP_API_ROW("timestamp", "POST", timestamp_post),
    HTTP_API_ROW("timezone", "POST", timezone_post),
};

}  // namespace

const HttpHandlerTable http_api_time_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(time)
