#pragma once
// Where the device's servers listen as this board carries them.

#include <cstddef>
#include <cstdint>

// Where the HTTP API listens. The device takes port 80 of every interface; the host board takes
// its setting (loopback by default, so that nothing listens beyond the machine unless asked).
// False: the device's own address. `host` is a numeric address.
bool teko_hal_http_listen_address(char* host, size_t host_size, uint16_t* port);
