// The desktop and the Dova application are not part of this build yet: nothing publishes their
// records, so the timer never reaches these. Should a record appear, the desktop refuses.

#include "dova_timer_app_link.h"

bool dova_timer_app_link_replace_current_app(void*, const char*, const char*) {
    return false;
}

void dova_timer_app_link_show_timer(void*) {}

void dova_timer_app_link_request_exit(void*) {}
