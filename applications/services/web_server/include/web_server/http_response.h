#pragma once
// Answers of the HTTP API: the header sets, the OK and error bodies, JSON text pieces.
//
// JSON objects are composed as member text ("\"a\":1,\"b\":\"x\"") in a TekoString and sent as
// "{<members>}\n". Strings are always escaped; text that needs no escaping stays byte-identical.

#include <network/http_parse.h>
#include <network/net_mgr.h>
#include <teko/core/string.h>

#include <string_view>

#define HTTP_CORS_HEADERS                                                                                    \
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"           \
    "Access-Control-Allow-Headers: *\r\n"
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"

// 200 "{\"result\":\"OK\"}\n".
void http_reply_ok(NetConn* c);
// "{\"error\":\"<message>\"}\n" with the status.
void http_reply_error(NetConn* c, int status, std::string_view message);
// The body as it is, with the JSON headers.
void http_reply_json(NetConn* c, int status, std::string_view body);
// "{<members>}\n" with the JSON headers.
void http_reply_json_object(NetConn* c, int status, const TekoString* members);
// 503 for a service that is not there (or did not answer in time).
void http_reply_unavailable(NetConn* c);

// Appends `text` as the inside of a JSON string: quote, backslash and control characters escaped,
// bytes that are not valid UTF-8 replaced by U+FFFD.
void http_json_escape_cat(TekoString* out, std::string_view text);
// Appends a member whose value is JSON text as it is ("," first when `members` is not empty).
void http_json_add_raw(TekoString* members, const char* key, std::string_view value);
// Appends a member whose value is a string (escaped).
void http_json_add_str(TekoString* members, const char* key, std::string_view value);

// Answers at head time are final: the head is dropped, the HTTP handler detached and the
// connection closes once the answer is out, so the body is never read.
void http_refuse(NetConn* c, const NetHttpMessage* hm);

// A query variable into `buf` (see net_http_get_var); the length, or a negative result when it
// is absent or unusable (bad escape, too long for the buffer).
int http_get_var(const NetHttpMessage* hm, const char* name, char* buf, size_t size);
