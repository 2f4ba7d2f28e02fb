#pragma once
// Event manager: one thread owns a manager and every connection in it.
//
// Everything for a manager happens inside net_mgr_poll() on its owning thread: socket I/O,
// protocol handlers, timers, closing. The only operation other threads may call is
// net_wakeup(), which hands a data block to a connection by id without ever dropping it.
//
// A connection delivers its events first to its protocol handler (`pfn`, set by the HTTP and
// WebSocket layers) and then to the user handler (`fn`). NetEventClose is delivered exactly once
// and is the last event a connection sees; its memory is released right after it.

#include <network/net_addr.h>
#include <network/net_iobuf.h>

#include <cstddef>
#include <cstdint>

typedef struct NetMgr NetMgr;
typedef struct NetTimer NetTimer;
typedef struct NetConnImpl NetConnImpl;
typedef struct NetConn NetConn;

typedef enum {
    NetEventOpen,       // connection object created; ev_data none
    NetEventPoll,       // once per poll round; ev_data: const uint64_t* (now, ms)
    NetEventAccept,     // inbound connection accepted; ev_data none
    NetEventConnect,    // outbound connection established; ev_data none
    NetEventRead,       // bytes appended to `recv`; ev_data: const size_t* (count)
    NetEventWrite,      // bytes of `send` written to the socket; ev_data: const size_t* (count)
    NetEventClose,      // the connection closes; ev_data none
    NetEventError,      // ev_data: const char* (text); a close follows
    NetEventWakeup,     // ev_data: const NetWakeupData*
    NetEventHttpHdrs,   // ev_data: NetHttpMessage* (network/http_parse.h)
    NetEventHttpMsg,    // ev_data: NetHttpMessage*
    NetEventWsOpen,     // ev_data: NetHttpMessage* (the upgrade request)
    NetEventWsMsg,      // ev_data: NetWsMessage* (network/ws.h)
    NetEventWsCtl,      // ev_data: NetWsMessage*
    NetEventCount,
} NetEvent;

typedef void (*NetEventHandler)(NetConn* c, NetEvent ev, void* ev_data, void* fn_data);

typedef struct {
    const void* data;
    size_t len;
} NetWakeupData;

// Receive buffers grow in steps of this size; it is also the read and file chunk size.
inline constexpr size_t kNetIoSize = 1460;
// A connection whose receive buffer would have to grow to this size is closed with the error
// text kNetMaxRecvSizeError.
inline constexpr size_t kNetMaxRecvSize = 262144;
inline constexpr const char* kNetMaxRecvSizeError = "MG_MAX_RECV_SIZE";
inline constexpr size_t kNetConnDataSize = 32;

// What one manager lets its peers hold. A zero field means no limit of that kind.
typedef struct {
    // Accepted connections held at once. A new one closes an accepted non-WebSocket connection
    // (the quietest of the peer address that holds the most), or is closed itself when there is
    // none. New connections are taken reads_per_round at a time.
    size_t max_conns;
    size_t recv_max;        // one connection's receive buffer (kNetMaxRecvSizeError beyond it)
    size_t recv_budget;     // all receive buffers together, growth included ("receive budget")
    // Unsent bytes above which a connection's input is left unread (and its buffered requests
    // unhandled) until the peer takes its answers.
    size_t send_high;
    uint64_t send_stall_ms;  // a connection over send_high this long is closed ("send stalled")
    uint64_t idle_ms;        // accepted non-WebSocket connections quiet this long are closed ("idle")
    uint32_t reads_per_round;  // socket reads per connection per poll round: a busy peer waits its turn
    // After its answer, a draining connection reads and drops up to this many bytes (the rest of
    // a refused body) before it closes, so that the peer sees the answer rather than a reset.
    size_t drain_max;
    uint64_t linger_ms;  // ... for at most this long
} NetLimits;

// No connection limit, budgets or time-outs; kNetMaxRecvSize per connection.
inline constexpr NetLimits kNetLimitsDefault = {0, kNetMaxRecvSize, 0, 0, 0, 0, 16, 65536, 2000};

struct NetConn {
    uint64_t id;         // unique within the manager, never 0
    NetMgr* mgr;
    NetAddr loc;         // local address
    NetAddr rem;         // peer address
    NetIoBuf recv;       // received, not yet consumed bytes (handlers delete what they use)
    NetIoBuf send;       // bytes waiting to be written
    alignas(8) uint8_t data[kNetConnDataSize];  // user area, zero when the connection opens
    NetEventHandler fn;  // user handler
    void* fn_data;
    NetEventHandler pfn; // protocol handler, or none
    void* pfn_data;      // protocol state, owned by the protocol handler
    bool is_listening;
    bool is_client;      // made by net_connect
    bool is_accepted;
    bool is_connecting;  // outbound connection not yet established
    bool is_websocket;
    bool is_draining;    // close once `send` is empty and the peer's further input is dropped
    bool is_closing;     // close at the end of this poll round
    bool is_pseudo;      // no socket: a target for wake-ups and timers
    NetConnImpl* impl;
};

typedef uint64_t (*NetClockFn)(void* context);

NetMgr* net_mgr_alloc(void);
// Closes every connection (each gets its close event) and frees all timers. Owning thread only.
void net_mgr_free(NetMgr* mgr);

// Runs one round: waits at most `timeout_ms` for I/O (less when a timer is due sooner or a
// connection has work), then handles what is ready, fires due timers, sends NetEventPoll to every
// connection, writes pending output and closes connections marked for closing.
void net_mgr_poll(NetMgr* mgr, uint32_t timeout_ms);

// Replaces the millisecond clock used for timers and NetEventPoll (default: a monotonic host
// clock). Tests move it by hand.
void net_mgr_set_clock(NetMgr* mgr, NetClockFn clock, void* context);
uint64_t net_mgr_now(NetMgr* mgr);

// Replaces the limits (kNetLimitsDefault until then). Owning thread only.
void net_mgr_set_limits(NetMgr* mgr, const NetLimits* limits);
const NetLimits* net_mgr_limits(const NetMgr* mgr);
// True while the connection's unsent bytes are above its manager's send_high: its protocol
// handles no further input until they drain.
bool net_send_is_over(const NetConn* c);

// Listens on "tcp://ip:port" (also "http://", "ws://"; port 0 picks a free port, readable in the
// returned connection's `loc`). Accepted connections take `fn`/`fn_data` and the listener's `pfn`
// (with no `pfn_data`: the protocol makes its state on NetEventOpen). Null when the address
// cannot be read or bound.
NetConn* net_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);

typedef struct {
    const char* bind_ip;  // local address to bind before connecting, or none
} NetConnectOpts;

// Starts an outbound connection to "tcp://host:port" (also "http://", "ws://"). Null when the URL
// cannot be read; resolution and connection failures arrive as NetEventError ("DNS error",
// "connect: <errno>") followed by the close. Data sent before the connection is established is
// written once it is.
NetConn* net_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
NetConn* net_connect_opts(NetMgr* mgr, const char* url, const NetConnectOpts* opts, NetEventHandler fn,
    void* fn_data);

// A connection without a socket; it receives wake-ups, timers' attention and the poll event.
NetConn* net_pseudo_conn_alloc(NetMgr* mgr, NetEventHandler fn, void* fn_data);

// The connection with this id, or none.
NetConn* net_conn_find(NetMgr* mgr, uint64_t id);

// Appends to the send buffer. False for a connection that is closing, and when the memory for
// the bytes is not there: the connection then closes with the error "out of memory".
bool net_send(NetConn* c, const void* data, size_t len);
// Formatted append; returns the number of bytes added.
size_t net_printf(NetConn* c, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Raises NetEventError with the text and marks the connection closing.
void net_error(NetConn* c, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Delivers the event to the connection's protocol handler and then its user handler.
void net_call(NetConn* c, NetEvent ev, void* ev_data);

// Any thread: queues `len` bytes (copied) for the connection `conn_id` and wakes the owning
// thread, which delivers them as NetEventWakeup in the order sent. Nothing is ever dropped on
// the way; a wake-up for an id that no longer exists is discarded on delivery.
bool net_wakeup(NetMgr* mgr, uint64_t conn_id, const void* data, size_t len);

typedef enum {
    NetTimerOnce = 0,
    NetTimerRepeat = 1,    // fire every period
    NetTimerRunNow = 2,    // also fire at the first poll after creation
    NetTimerAutoFree = 4,  // a one-shot timer frees itself after firing
} NetTimerFlags;

typedef void (*NetTimerFn)(void* arg);

// Adds a timer; its first expiry is set at the first poll after this call (one period later).
// A repeating timer that is late by more than one period re-bases (next = now + period),
// otherwise the next expiry is one period after the previous one. Owning thread only.
NetTimer* net_timer_add(NetMgr* mgr, uint64_t period_ms, uint32_t flags, NetTimerFn fn, void* arg);
// Removes the timer; safe from inside any timer callback, including its own.
void net_timer_free(NetMgr* mgr, NetTimer* timer);
// Sets the next expiry to now + `delay_ms`; a fired one-shot timer fires again then.
void net_timer_rearm(NetMgr* mgr, NetTimer* timer, uint64_t delay_ms);
