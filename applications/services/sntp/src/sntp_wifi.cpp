#include "sntp_wifi.h"

#include "teko/core/log.h"
#include "teko/core/record.h"

#define TAG "SntpSvc"

bool sntp_wifi_is_connected(void) {
    // Wi-Fi may not be there at all: the open does not wait for it.
    TekoRecordHolder<void> wifi = TekoRecordHolder<void>::try_open(SNTP_RECORD_WIFI);
    if(!wifi) {
        TEKO_LOG_D(TAG, "Wifi is not connected");
        return false;
    }
    bool connected = false;
    const int status = sntp_wifi_link_get_connected(wifi.get(), &connected);
    wifi.reset();
    if(status != 0) {
        TEKO_LOG_D(TAG, "Failed to get Wifi info: %d", status);
        return false;
    }
    TEKO_LOG_D(TAG, connected ? "Wifi is connected" : "Wifi is not connected");
    return connected;
}
