/*
 * Overlays the two-word slot structure on the connection's own user bytes, so nothing is allocated
 * here, and clearing zeroes the pointers without releasing the context they led to.
 */
#include "web_server/connection_context.h"

#include <teko/core/check.h>

#include <cstring>

ConnectionContext* connection_context_get(NetConn* c) {
    teko_check(c);
    return reinterpret_cast<ConnectionContext*>(c->data);
}

void connection_context_set(NetConn* c, const ConnectionHandlers* handlers, void* context) {
    teko_check(c && handlers);
    ConnectionContext* slots = connection_context_get(c);
    slots->handlers = handlers;
    slots->context = context;
}

void connection_context_clear(NetConn* c) {
    std::memset(connection_context_get(c), 0, sizeof(ConnectionContext));
}
