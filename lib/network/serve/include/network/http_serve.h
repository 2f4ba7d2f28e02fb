#pragma once
// Static files over HTTP through a file-system adapter.

#include <network/http_conn.h>
#include <network/net_fs.h>

#include <cstddef>
#include <string_view>

// Longest file path the file server builds (root and URI together).
inline constexpr size_t kNetPathMax = 256;

typedef struct {
    const char* root_dir;       // net_http_serve_dir: the folder below which URIs are looked up
    const char* extra_headers;  // header text added to every answer, or none
    const char* mime_types;     // overrides "ext=type,ext2=type2", "*" matches every name; or none
    const NetFs* fs;            // none: host paths (net_fs_posix)
} NetHttpServeOpts;

// Serves the request URI (percent-decoded, "+" kept) below `root_dir`:
// - a path of kNetPathMax bytes or more: 400 "Exceeded path size";
// - a URI that is not valid percent-coding or has a component starting with "..": 400
//   "Invalid path" (no extra headers);
// - a directory without a trailing "/" (other than "/"): 301 with "Location: <uri>/";
// - a directory: its "index.html", "index.shtml" or "index.html.gz", else 403 "Forbidden\n";
// - otherwise the file as net_http_serve_file does.
void net_http_serve_dir(NetConn* c, const NetHttpMessage* hm, const NetHttpServeOpts* opts);

// Serves one file: "<path>.gz" first when the request accepts gzip (then with
// "Content-Encoding: gzip"); 404 "Not found\n" with the extra headers when missing; 304 when
// "If-None-Match" equals the Etag "\"<mtime>.<size>\""; one "Range: bytes=a-b", "a-" or "-n" gives
// 206 with Content-Range, or 416 with "Content-Range: bytes */<size>" when it cannot be met; HEAD
// gets the head only. The 200/206 head is "HTTP/1.1 <status> <reason>\r\nContent-Type: <mime>\r\n
// Etag: <etag>\r\nContent-Length: <n>\r\n", the encoding and range lines, the extra headers and
// "\r\n"; the body follows from the adapter in kNetIoSize pieces.
void net_http_serve_file(NetConn* c, const NetHttpMessage* hm, const char* path, const NetHttpServeOpts* opts);

// MIME type for a file name, by its extension (case-insensitive) after the last ".": the
// overrides first, then the built-in table, else "text/plain; charset=utf-8".
std::string_view net_http_guess_mime(std::string_view path, const char* overrides);
