#pragma once
// The calls the timer makes into the desktop and the Dova application, on the objects of their
// records ("desktop", "dova_app"). Kept to this one seam so that the timer builds and is tested
// before those modules exist: the library "dova_timer_app_link" holds the build's own version,
// and a test that defines these functions itself gets its definitions linked instead.

#define DOVA_TIMER_RECORD_DESKTOP "desktop"
#define DOVA_TIMER_RECORD_DOVA_APP "dova_app"

// Asks the desktop to replace the foreground application; false when the request cannot be
// queued at the moment.
bool dova_timer_app_link_replace_current_app(void* desktop, const char* name, const char* args);
// Synchronous requests to the running Dova application.
void dova_timer_app_link_show_timer(void* dova_app);
void dova_timer_app_link_request_exit(void* dova_app);
