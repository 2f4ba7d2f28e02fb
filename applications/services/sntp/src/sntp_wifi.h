#pragma once
// Whether Wi-Fi is connected, as the time service needs to know before each attempt.

#define SNTP_RECORD_WIFI "wifi"

// False, without waiting, while no Wi-Fi service has published its record.
bool sntp_wifi_is_connected(void);

// The seam to the Wi-Fi service: reads its published connection state from the object of the
// record "wifi". Returns the Wi-Fi status (0 = ok); on 0, `connected` tells whether the state is
// Connected. The library "sntp_wifi_link" holds the build's own version; a test that defines
// this function itself gets its definition linked instead.
int sntp_wifi_link_get_connected(void* wifi, bool* connected);
