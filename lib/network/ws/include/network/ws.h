#pragma once
// WebSocket connections: the server-side upgrade of an HTTP request, frames in both directions,
// and a small client.
//
// Frames from a client must be masked (an unmasked one closes the server's connection); frames
// from a server may be masked or not. Control frames over 125 bytes or fragmented, and frames
// that could never fit the receive buffer (net_mgr_limits), close the connection as soon as
// their head is in. While the connection's unsent bytes are above send_high no further frame
// is handled, so PING answers never pile up. A PING is answered with a PONG carrying its payload and
// then reported as NetEventWsCtl; a PONG is reported as NetEventWsCtl; a CLOSE is reported as
// NetEventWsCtl, echoed with its payload, and the connection drains. TEXT and BINARY frames
// arrive as NetEventWsMsg; a fragmented message is put together first (each CONTINUE fragment is
// also reported as NetEventWsCtl) and carries the flags of its first frame. An unknown opcode, a
// CONTINUE without a message to continue, a new message inside a fragmented one, or a frame
// announcing more than kNetWsMaxFrame bytes raise an error and close the connection. The
// connection's receive limit bounds every message.

#include <network/http_conn.h>
#include <network/net_mgr.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

typedef enum {
    NetWsOpContinue = 0,
    NetWsOpText = 1,
    NetWsOpBinary = 2,
    NetWsOpClose = 8,
    NetWsOpPing = 9,
    NetWsOpPong = 10,
} NetWsOp;

inline constexpr uint8_t kNetWsFin = 0x80;
inline constexpr uint64_t kNetWsMaxFrame = uint64_t{1} << 30;

// ev_data of NetEventWsMsg and NetEventWsCtl.
typedef struct {
    std::string_view data;  // unmasked payload (the whole message for NetEventWsMsg)
    uint8_t flags;          // first header byte of the frame: kNetWsFin | opcode (flags & 15)
} NetWsMessage;

// Answers the request with the handshake and turns the connection into a WebSocket:
// "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n
// Sec-WebSocket-Accept: <key>\r\n", the first protocol the client offered as
// "Sec-WebSocket-Protocol: <name>\r\n" (when it offered any), `extra_headers`, "\r\n".
// NetEventWsOpen is raised from inside this call. Without "Sec-WebSocket-Key" it answers 426
// "WS upgrade expected\n", drains the connection and returns false.
bool net_ws_upgrade(NetConn* c, const NetHttpMessage* hm, const char* extra_headers);

// Sends one frame with FIN set (masked on client connections). Returns the bytes queued.
size_t net_ws_send(NetConn* c, const void* data, size_t len, int op);

// Opens a client WebSocket to "ws://host:port/path". NetEventWsOpen (with the server's
// handshake as ev_data) follows a valid 101 answer; anything else raises NetEventError
// ("WS handshake error") and closes.
NetConn* net_ws_connect(NetMgr* mgr, const char* url, const NetConnectOpts* opts, const char* extra_headers,
    NetEventHandler fn, void* fn_data);

// The Sec-WebSocket-Accept value for a key (28 characters and a terminator).
void net_ws_accept_key(std::string_view key, char out[29]);
