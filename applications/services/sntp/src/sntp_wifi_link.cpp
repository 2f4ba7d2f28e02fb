// The Wi-Fi service is not part of this build yet: nothing publishes the record "wifi", so the
// time service never reaches this. Should the record appear, the query fails.

#include "sntp_wifi.h"

int sntp_wifi_link_get_connected(void*, bool* connected) {
    *connected = false;
    return 1;
}
