#pragma once
// /api/display/draw: drawing elements through the canvas application, and removing them.

#include <network/http_parse.h>
#include <network/net_mgr.h>
#include <teko/core/string.h>

bool http_api_draw_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);
bool http_api_draw_delete(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);
