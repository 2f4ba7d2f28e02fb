#pragma once
// The HTTP API below "/api": the access and version gate, the access settings, and the table of
// endpoint modules.

#include "http_api/http_api_access.h"

#include <web_server/http_handler.h>

#include <network/http_parse.h>
#include <network/net_mgr.h>

#include <cstdint>

#define HTTP_API_SEMVER "4.1.0"
#define HTTP_API_SEMVER_MAJOR 4

typedef struct ApiRootCtx ApiRootCtx;

// The API table (sub-paths below "/api/", in dispatch order) and the access endpoint's rows.
extern const HttpHandlerTable http_api_table;
extern const HttpHandlerTable http_api_access_table;

// The "/api" root entry: its context (the API list and the access settings from the file), the
// head gate and the body handler.
void* http_api_root_alloc(void);
void http_api_root_free(void* context);
bool http_api_root_hdr_callback(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);
bool http_api_root_callback(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);
// The "/api" OPTIONS entry: 200 with the CORS headers and an empty body.
bool http_api_options_callback(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);

// The gate's two checks. The access check needs the remote address and the request; the version
// check answers itself when it refuses.
bool http_api_is_access_allowed(const ApiRootCtx* ctx, const NetConn* c, const NetHttpMessage* hm);
bool http_api_is_version_allowed(NetConn* c, const NetHttpMessage* hm);

ApiAccessMode http_api_get_access_mode(const ApiRootCtx* ctx);

// True for the addresses of the USB network's DHCP pool (the trusted cable link).
bool http_api_is_usb_pool_address(const NetAddr* addr);
