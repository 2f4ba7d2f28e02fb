// The host board's setting (`--http`; loopback by default, so that nothing listens beyond this
// machine unless asked).

#include "web_srv_listen_link.h"

#include <teko_hal/host_board.h>

bool web_srv_listen_link_address(char* host, size_t host_size, uint16_t* port) {
    return host_board_listen_address(host_board_config().http_api, host, host_size, port);
}
