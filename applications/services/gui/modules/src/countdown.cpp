// The countdown module: a label and a 100 ms timer that recomputes once a clock second.

#include "countdown_i.h"

#include "gui/modules/label.h"
#include "module_i.h"
#include "sntp/sntp.h"

#include "teko/core/record.h"
#include "teko_hal/rtc.h"

#include <lumen/timer.h>

#include <cstdio>
#include <cstring>

using namespace gui_modules;

namespace {
constexpr uint32_t kRefreshMs = 100;
// The longest text, "HH:MM:SS", takes nine bytes with its terminator, so the buffer passes the
// size check in countdown_format.
constexpr size_t kTextSize = 12;
}  // namespace

struct Countdown {
    Widget widget;
    Label* label;
    LumenTimer* timer;
    CountdownClock clock;
    bool uses_sntp;
    // Stays null until refresh first needs the built-in clock, and doubles as the sign that the
    // record is open and has to be closed.
    Sntp* sntp;
    uint64_t timestamp;
    CountdownDirection direction;
    CountdownShowHour show_hour;
    // Local time of the last recompute, meaningful once computed is true.
    DateTime last;
    bool computed;
    char text[kTextSize];
};

namespace {

// Relies on refresh having opened the record before it asks the clock for the time.
uint64_t sntp_now(void* context) {
    return sntp_get_utc_timestamp(static_cast<Countdown*>(context)->sntp);
}

void rtc_datetime(DateTime* datetime, void*) {
    teko_hal_rtc_get_datetime(datetime);
}

bool same_second(const DateTime& a, const DateTime& b) {
    return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day && a.month == b.month &&
           a.year == b.year;
}

void destructor(LumenObj* obj) {
    Countdown* countdown = from_obj<Countdown>(obj);
    // The timer goes first, because its callback works on this object and its label.
    if(countdown->timer) lumen_timer_free(countdown->timer);
    countdown->timer = nullptr;
    if(countdown->sntp) teko_record_close(RECORD_SNTP);
    countdown->sntp = nullptr;
}

const LumenClass countdown_class = widget_class("countdown", sizeof(Countdown), destructor);

// Two clocks take part: the local one decides when to recompute, the UTC one supplies the value.
// Of the roughly ten ticks in a second, those that find the same local second return early, so the
// text changes in step with the local clock.
void refresh(LumenTimer*, void* context) {
    Countdown* countdown = static_cast<Countdown*>(context);
    DateTime now_local{};
    countdown->clock.local_datetime(&now_local, countdown->clock.context);
    if(countdown->computed && same_second(now_local, countdown->last)) return;
    // Opened on demand, so a countdown that is never begun, or is given its own clock before it
    // begins, does not touch the time service.
    if(countdown->uses_sntp && !countdown->sntp) countdown->sntp = static_cast<Sntp*>(teko_record_open(RECORD_SNTP));
    countdown->last = now_local;
    countdown->computed = true;
    countdown_format(countdown->text, sizeof(countdown->text), countdown->timestamp,
        countdown->clock.utc_now(countdown->clock.context), countdown->direction, countdown->show_hour);
    // The text often stays the same, for instance once a time-left countdown has reached zero, and
    // the label is then left alone.
    if(std::strcmp(label_get_text(countdown->label), countdown->text) != 0) label_set_text(countdown->label, countdown->text);
}

}  // namespace

// With 3725 seconds to show, the fields are 3725 % 60 = 5, 62 % 60 = 2 and 3725 / 3600 = 1, giving
// "01:02:05". With 125 seconds the hour is zero, so the text is "02:05", or "00:02:05" when the
// hour is always shown.
void countdown_format(char* text, size_t size, uint64_t timestamp, uint64_t now, CountdownDirection direction,
    CountdownShowHour show_hour) {
    teko_check(text && size >= 9);
    uint64_t d = 0;
    if(direction == CountdownDirectionTimeLeft) {
        // Comparing before subtracting keeps the unsigned difference from wrapping; a moment on
        // the wrong side of now counts as zero.
        d = timestamp > now ? timestamp - now : 0;
    } else {
        d = now > timestamp ? now - timestamp : 0;
    }
    // Spans beyond the two-digit hour field stay at its largest value rather than wrapping.
    const uint64_t max = COUNTDOWN_MAX_HOURS * 3600u + 59u * 60u + 59u;
    if(d > max) d = max;
    const auto seconds = static_cast<uint8_t>(d % 60);
    const auto minutes = static_cast<uint8_t>((d / 60) % 60);
    const auto hours = static_cast<uint8_t>(d / 3600);
    if(hours != 0 || show_hour == CountdownShowHourAlways) {
        std::snprintf(text, size, "%02hhu:%02hhu:%02hhu", hours, minutes, seconds);
    } else {
        std::snprintf(text, size, "%02hhu:%02hhu", minutes, seconds);
    }
}

Countdown* countdown_alloc(LumenObj* parent) {
    Countdown* countdown = widget_new<Countdown>(&countdown_class, parent);
    lumen_obj_set_size(&countdown->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    countdown->label = label_alloc(&countdown->widget.obj);
    countdown->clock = CountdownClock{sntp_now, rtc_datetime, countdown};
    countdown->uses_sntp = true;
    countdown->timer = lumen_timer_alloc(refresh, kRefreshMs, countdown);
    // Ticks wait for countdown_begin, as there is no timestamp to show yet.
    lumen_timer_pause(countdown->timer);
    return countdown;
}

Widget* countdown_get_base(Countdown* countdown) {
    return &checked(countdown)->widget;
}

void countdown_begin(Countdown* countdown, uint64_t utc_timestamp, CountdownDirection direction, CountdownShowHour show_hour) {
    teko_check(countdown);
    teko_check(direction == CountdownDirectionTimeLeft || direction == CountdownDirectionTimeSince);
    teko_check(show_hour == CountdownShowHourAlways || show_hour == CountdownShowHourWhenNonZero);
    countdown->timestamp = utc_timestamp;
    countdown->direction = direction;
    countdown->show_hour = show_hour;
    // Forces the refresh below to recompute even within the second already shown, so new settings
    // appear at once and not at the next tick.
    countdown->computed = false;
    refresh(countdown->timer, countdown);
    lumen_timer_resume(countdown->timer);
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    label_set_text_color(checked(countdown)->label, color);
}

const char* countdown_get_text(Countdown* countdown) {
    return label_get_text(checked(countdown)->label);
}

// Copies the clock struct, but its context must outlive its use here. The text is not recomputed
// now: the new clock is first read at the next refresh. A time service record that is already open
// stays open until the destructor.
void countdown_set_clock(Countdown* countdown, const CountdownClock* clock) {
    teko_check(countdown && clock && clock->utc_now && clock->local_datetime);
    countdown->clock = *clock;
    countdown->uses_sntp = false;
}
