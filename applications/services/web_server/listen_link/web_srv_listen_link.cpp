// The host board's default until the board carries a setting of its own: loopback only, so that
// nothing listens beyond this machine unless asked.

#include "web_srv_listen_link.h"

#include <cstring>

bool web_srv_listen_link_address(char* host, size_t host_size, uint16_t* port) {
    static constexpr char kHost[] = "127.0.0.1";
    if(host_size < sizeof(kHost)) return false;
    std::memcpy(host, kHost, sizeof(kHost));
    *port = 8080;
    return true;
}
