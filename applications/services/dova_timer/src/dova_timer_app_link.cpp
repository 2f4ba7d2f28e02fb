// Stand-ins for builds without the desktop and the Dova application (the timer's own tests and
// other modules' tests): the desktop refuses, the application is never reached. They are weak:
// the firmware links the real calls (with the Dova application), and tests may define their own.

#include "dova_timer_app_link.h"

__attribute__((weak)) bool dova_timer_app_link_replace_current_app(void*, const char*, const char*) {
    return false;
}

__attribute__((weak)) void dova_timer_app_link_show_timer(void*) {}

__attribute__((weak)) void dova_timer_app_link_request_exit(void*) {}
