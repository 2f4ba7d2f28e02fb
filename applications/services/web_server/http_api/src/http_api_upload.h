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
// file for writing" when the file cannot be made, 409 "File is in use" while another upload of
// it is on its way; otherwise takes the connection over. The body goes to a temporary file
// beside the target, which replaces the target in one rename once the body is whole (409 "File
// is in use" when a reader holds the target then, 500 "Failed to save file" on other failures).
// A broken-off or failed upload leaves the old file as it was and no part of the new one.
void http_api_upload_start(NetConn* c, NetHttpMessage* hm, const char* path, const HttpUploadKind* kind);
