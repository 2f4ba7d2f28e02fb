#pragma once
// Helpers shared by the endpoint modules.

#include <cjson/cJSON.h>
#include <http_api/http_api_names.h>
#include <network/http_parse.h>
#include <network/net_mgr.h>
#include <teko/core/string.h>
#include <web_server/web_srv_record.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// JSON bodies and WebSocket messages above this size are refused before they are parsed: every
// node of a parsed tree costs heap, and the API's documents are small.
inline constexpr size_t kHttpApiJsonMax = 8192;

// Records are opened with a bounded wait (a route whose service is missing answers 503).
template <typename T>
using HttpApiRecord = WebSrvRecord<T>;

// The last row of a module whose other methods are refused: 405 "Method Not Allowed" for an
// empty remaining path. OPTIONS goes on to the "/api" OPTIONS answer, so that a browser's preflight
// of a request with the access key is not refused.
bool http_api_other_method(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);

// A decimal number of digits only (no sign, no space) not above `max`.
bool http_api_parse_uint(std::string_view text, uint32_t max, uint32_t* value);

// Parses a whole JSON text (nothing but white space after the value) of at most kHttpApiJsonMax
// bytes; null otherwise. Free with cJSON_Delete.
cJSON* http_api_parse_json(std::string_view text);
