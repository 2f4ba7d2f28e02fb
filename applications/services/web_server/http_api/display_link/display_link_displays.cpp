// The display routes on a build with both display services: their records, opened with the web
// thread's bounded wait.

#include "http_api_display_link.h"

#include <back_display/back_display.h>
#include <front_display/front_display.h>
#include <web_server/web_srv_record.h>

bool http_api_display_link_get_brightness(uint8_t* front, uint8_t* back) {
    WebSrvRecord<FrontDisplaySrv> front_display(RECORD_FRONT_DISPLAY);
    WebSrvRecord<BackDisplaySrv> back_display(RECORD_BACK_DISPLAY);
    // Both services are needed even if the caller wants one value; the outputs are untouched on
    // false.
    if(!front_display || !back_display) return false;
    *front = front_display_get_brightness_setting(front_display.get());
    *back = back_display_get_brightness(back_display.get());
    return true;
}

bool http_api_display_link_set_front(uint8_t brightness) {
    WebSrvRecord<FrontDisplaySrv> front_display(RECORD_FRONT_DISPLAY);
    if(!front_display) return false;
    // The value is passed on unchanged, including kHttpApiBrightnessAuto; no range is checked
    // here, so that is up to the caller. True means the service was there.
    front_display_set_brightness(front_display.get(), brightness);
    return true;
}

// Opens only the back display's record, so a missing front display does not matter.
bool http_api_display_link_set_back(uint8_t brightness) {
    WebSrvRecord<BackDisplaySrv> back_display(RECORD_BACK_DISPLAY);
    if(!back_display) return false;
    back_display_set_brightness(back_display.get(), brightness);
    return true;
}
