#pragma once
// Where the board wants the web server to listen instead of the device's own port 80 of every
// interface. Tests define their own web_srv_listen_link_address in their sources, which the
// linker then takes instead of the default.

#include <cstddef>
#include <cstdint>

// `host` is a numeric address. False: the device's own address.
bool web_srv_listen_link_address(char* host, size_t host_size, uint16_t* port);
