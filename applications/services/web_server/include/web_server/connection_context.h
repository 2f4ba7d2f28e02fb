#pragma once
// Per-connection slots kept in the connection's 32-byte user area. A handler that takes a
// connection over (streamed upload, WebSocket, long poll) fills them; its on_close must release
// its context and clear the slots.
//
// The callbacks of one kind of handler form a constant table, so the slots need only two words
// whatever the pointer size.

#include <network/net_iobuf.h>
#include <network/net_mgr.h>
#include <network/ws.h>

#include <cstddef>

typedef struct {
    // WebSocket connections: the handshake completed; a message or control frame arrived (the
    // opcode is `flags & 15`).
    void (*on_open)(NetConn* c, void* context);
    void (*on_message)(NetConn* c, const NetWsMessage* message, void* context);
    // Plain connections taken over at head time: bytes arrived in `recv` (the handler deletes
    // what it consumes).
    void (*on_data)(NetConn* c, NetIoBuf* recv, void* context);
    void (*on_close)(NetConn* c, void* context);
    // Another thread woke this connection with a data block (copied; valid during the call).
    void (*on_wakeup)(NetConn* c, const void* data, size_t len, void* context);
} ConnectionHandlers;

typedef struct {
    const ConnectionHandlers* handlers;
    void* context;  // the handler's own per-connection state
} ConnectionContext;

static_assert(sizeof(ConnectionContext) <= kNetConnDataSize, "connection slots must fit the user area");

// The slots of a connection (zero when it opens).
ConnectionContext* connection_context_get(NetConn* c);
void connection_context_set(NetConn* c, const ConnectionHandlers* handlers, void* context);
void connection_context_clear(NetConn* c);
