#pragma once
// The server's own route table: "/api" (gate and API), "/api" OPTIONS, and the device's page for
// every other GET.

#include "web_server/http_handler.h"

extern const HttpHandlerTable web_srv_root_table;

// Writes the page bundled with this firmware into "/assets/www/" when the card holds another
// bundle (or none). Runs on the server's thread, whose "/assets" that is.
void web_srv_www_install(void);
