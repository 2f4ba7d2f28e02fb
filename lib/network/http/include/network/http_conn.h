#pragma once
// HTTP/1.1 over manager connections: the server side (request events, replies, pipelining,
// keep-alive, takeover) and a plain client side (response events).
//
// Server connections raise, for every request:
// - NetEventHttpHdrs as soon as the head is buffered, and again after every further read until
//   the body is complete (`head_again` is set on the repeats, so a gate can run once per
//   request). A handler that deletes bytes from `recv` (or calls net_http_takeover) takes the
//   connection over: from then on its data arrives only as NetEventRead.
// - NetEventHttpMsg when head and body are complete (chunked bodies de-chunked). Pipelined
//   requests wait until the pending response is complete.
// A head that cannot be parsed, an unknown Transfer-Encoding or bad chunk framing make the
// connection drain without any answer. These get an answer with an empty body and then drain:
// a head above kNetHttpMaxHead bytes 431, a head not complete kNetHttpHeadTimeoutMs after its
// first byte 408, Content-Length together with chunked coding 400 (before any handler sees it),
// a Content-Length that the receive buffer could never hold (for a request no head handler
// took) 413, a POST or PUT without Content-Length or chunked coding that no head handler took
// 411. A draining connection reads and drops what still comes (net_mgr.h). Keep-alive is the
// default for every protocol version; "Connection: close" drains the connection after the
// response. While a connection's unsent answers are above its manager's send_high, its further
// requests wait.

#include <network/http_parse.h>
#include <network/net_mgr.h>

#include <cstddef>
#include <string_view>

// A real client's head (request line, cookies, tokens) fits easily.
inline constexpr size_t kNetHttpMaxHead = 8192;
inline constexpr uint64_t kNetHttpHeadTimeoutMs = 10000;

// Listens for HTTP; accepted connections raise the HTTP events to `fn`.
NetConn* net_http_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);

// Opens a client connection: responses raise NetEventHttpHdrs/NetEventHttpMsg (a response whose
// length is not announced completes when the server closes).
NetConn* net_http_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
NetConn* net_http_connect_opts(NetMgr* mgr, const char* url, const NetConnectOpts* opts, NetEventHandler fn,
    void* fn_data);

// Makes an existing connection (a pseudo connection in tests and benchmarks, say) an HTTP server
// connection: bytes appended to its `recv` followed by NetEventRead are handled as requests.
void net_http_attach_server(NetConn* c);

// Takes a server connection over at head time: removes the head from `recv` and detaches the
// HTTP handler. Body bytes already buffered stay in `recv`.
void net_http_takeover(NetConn* c, const NetHttpMessage* hm);

// Removes the HTTP handler (and its state) from the connection, leaving `recv` as it is.
void net_http_detach(NetConn* c);

// True while the current request of a server connection waits for its response.
bool net_http_response_pending(const NetConn* c);

// Marks the current response complete: pipelined requests go on, and a "Connection: close"
// request drains the connection. The reply functions below call it; a handler that writes a
// response by hand calls it when done.
void net_http_response_done(NetConn* c);

// Reason phrase of a status code ("" when unknown).
const char* net_http_status_text(int status);

// Sends "HTTP/1.1 <status> <reason>\r\n" + headers + "Content-Length: <n>" (n left-aligned in
// ten characters, then a space) + "\r\n\r\n" + the formatted body, and completes the response.
// A HEAD request gets the same head without the body.
void net_http_reply(NetConn* c, int status, const char* headers, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The same with a body sent as it is (never used as a format).
void net_http_reply_body(NetConn* c, int status, const char* headers, std::string_view body);

// A response body produced piece by piece (a file being served).
typedef struct {
    // Reads up to `len` bytes; 0 means the source failed before `remaining` bytes were read.
    size_t (*read)(void* context, void* buf, size_t len);
    void (*close)(void* context);  // called once, when done or when the connection closes
    void* context;
    size_t remaining;  // bytes to send
} NetHttpBodySource;

// Sends the source's bytes after a head the caller already queued, a few kNetIoSize chunks at a
// time as the connection drains, and completes the response at the end. A source that fails
// early closes the connection (the peer sees a short body).
void net_http_send_body(NetConn* c, const NetHttpBodySource* source);

// True when the request being answered was a HEAD request.
bool net_http_is_head_request(const NetConn* c);
