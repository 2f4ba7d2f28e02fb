/*
 * Looks up the listen address from the board configuration's http_api setting.
 */
#include "teko_hal/listen.h"

#include "teko_hal/host_board.h"

bool teko_hal_http_listen_address(char* host, size_t host_size, uint16_t* port) {
    return host_board_listen_address(host_board_config().http_api, host, host_size, port);
}
