// A build without the display services: the brightness routes answer that the service is not
// there.

#include "http_api_display_link.h"

bool http_api_display_link_get_brightness(uint8_t*, uint8_t*) {
    return false;
}

bool http_api_display_link_set_front(uint8_t) {
    return false;
}

bool http_api_display_link_set_back(uint8_t) {
    return false;
}
