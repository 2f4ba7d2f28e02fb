#pragma once
// Streamed file uploads (storage write, asset upload): taken over at head time, the body goes to
// the file as it arrives, so it may be far larger than the receive buffer.

#include <network/http_parse.h>
#include <network/net_mgr.h>

typedef struct {
    const char* tag;         // log tag
    const char* verb;        // "Write" or "Upload": the start is logged as "<verb> len = N path = P"
    const char* close_log;   // logged when the file is closed after the data
    bool make_all_parents;   // else only the parent folder itself is made
} HttpUploadKind;

// Answers 400 without a Content-Length (an upload must say how long it is), 500 "Failed to open
// file for writing" when the file cannot be made; otherwise takes the connection over, replacing
// the file. A connection that closes before the whole body arrived leaves no partial file behind.
void http_api_upload_start(NetConn* c, NetHttpMessage* hm, const char* path, const HttpUploadKind* kind);
