#include "sntp_wifi.h"

#include "teko/core/log.h"
#include "teko/core/record.h"

#define TAG "SntpSvc"

bool sntp_wifi_is_connected(void) {
    // Opening a record that does not exist would wait for it: Wi-Fi may not be there at all.
    if(!teko_record_exists(SNTP_RECORD_WIFI)) {
        TEKO_LOG_D(TAG, "Wifi is not connected");
        return false;
    }
    bool connected = false;
    const int status = sntp_wifi_link_get_connected(teko_record_open(SNTP_RECORD_WIFI), &connected);
    teko_record_close(SNTP_RECORD_WIFI);
    if(status != 0) {
        TEKO_LOG_D(TAG, "Failed to get Wifi info: %d", status);
        return false;
    }
    TEKO_LOG_D(TAG, connected ? "Wifi is connected" : "Wifi is not connected");
    return connected;
}
