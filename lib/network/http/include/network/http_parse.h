#pragma once
// HTTP/1.x message heads: parsing, header and query-variable lookup.
//
// Every text of a parsed message is a view into the parsed buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// At most this many headers are kept; further header lines are checked but ignored.
inline constexpr size_t kNetHttpMaxHeaders = 30;
// Body length of a message whose end is not announced: a POST or PUT request without
// Content-Length, a chunked body before it is complete, a response that ends with the connection.
inline constexpr size_t kNetHttpBodyUnknown = SIZE_MAX;

typedef struct {
    std::string_view name;
    std::string_view value;
} NetHttpHeader;

typedef struct {
    // Request: method, URI (before "?"), query (after "?", without it), protocol "HTTP/x.y".
    // Response: method is the protocol, uri the status code, proto the reason phrase.
    std::string_view method;
    std::string_view uri;
    std::string_view query;
    std::string_view proto;
    std::array<NetHttpHeader, kNetHttpMaxHeaders> headers;
    size_t header_count;
    std::string_view head;     // from the first line through the empty line
    std::string_view body;     // body bytes at hand (de-chunked), at most body_len
    std::string_view message;  // head and body
    size_t body_len;           // announced body length, or kNetHttpBodyUnknown
    bool chunked;              // the body comes with chunked transfer coding
    bool head_again;           // a repeated head event for the same request (body still arriving)
} NetHttpMessage;

// Parses a request head at the start of `buf`. Returns the head length when a complete head is
// there, 0 when more bytes are needed, -1 when the bytes are not a valid request head: a request
// line other than "METHOD URI HTTP/x.y", control characters or invalid UTF-8 in the method or
// URI, a header line without a name and ":", a Content-Length that is not a decimal number (or
// two that differ), or a Transfer-Encoding other than "chunked". Lines end in LF or CRLF; empty
// lines before the request line are skipped (and counted in the head).
// Body length: Content-Length; chunked: unknown until de-chunked; otherwise 0, except POST and
// PUT, whose length is unknown.
long net_http_parse_request(const char* buf, size_t len, NetHttpMessage* hm);

// The same for a response head ("HTTP/x.y NNN reason"). Body length: Content-Length; chunked;
// 0 for 1xx, 204 and 304; otherwise unknown (the body ends with the connection).
long net_http_parse_response(const char* buf, size_t len, NetHttpMessage* hm);

// The status code of a parsed response; 0 when it is not one.
int net_http_status(const NetHttpMessage* hm);

// The value of the first header with this name (compared case-insensitively), or null.
const std::string_view* net_http_get_header(const NetHttpMessage* hm, std::string_view name);

// Results of net_http_get_var.
inline constexpr int kNetHttpVarNoQuery = -1;    // the query is empty
inline constexpr int kNetHttpVarBadArgs = -2;    // no buffer, no room, or no name
inline constexpr int kNetHttpVarInvalid = -3;    // bad "%" escape, a NUL ("%00"), or the value does not fit
inline constexpr int kNetHttpVarAbsent = -4;     // no variable of that name

// Reads the query variable `name` (compared case-insensitively; the first one wins) from a
// query text "a=1&b=2", URL-decoded ("+" is a space) into `buf`, which is always terminated when
// `len` > 0. Returns the value's length, or a negative result above. When the value does not fit,
// `buf` still holds its first len - 1 bytes: callers treat every negative result as "no valid
// value" and do not read the buffer.
int net_http_get_var(std::string_view query, std::string_view name, char* buf, size_t len);

// True when the header holds `token` in its comma-separated list (case-insensitive), as in
// "Connection: keep-alive, close".
bool net_http_header_has_token(const NetHttpMessage* hm, std::string_view header, std::string_view token);

// Case-insensitive comparison of ASCII texts.
bool net_http_equal_nocase(std::string_view a, std::string_view b);

// True when values of that name (a query variable, a JSON key; any case) are secrets: the access
// key, passphrases, tokens, session ids, PINs. Nothing logs them.
bool net_http_is_secret_name(std::string_view name);
// `query` for a log line: the value of every secret variable replaced by "***".
std::string net_http_masked_query(std::string_view query);
