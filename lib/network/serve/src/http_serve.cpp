/*
 * Answers requests with files or parts of files read through a NetFs. The directory entry point
 * decodes and checks the URI, joins it to the root and settles on a file, a redirect or an error;
 * the file entry point chooses between the plain file and its .gz neighbour. A chosen file ends in
 * serve_resolved, which sends the head itself and hands the open file to the connection as a body
 * source. Until that hand-over, an early exit after opening has to close the file itself.
 */
#include <network/http_serve.h>

#include <network/net_text.h>

#include <teko/core/check.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kIndexFiles[] = {"index.html", "index.shtml"};
constexpr const char* kGzipIndex = "index.html.gz";

const NetFs* fs_of(const NetHttpServeOpts* opts) {
    return opts && opts->fs ? opts->fs : net_fs_posix();
}

const char* extra_of(const NetHttpServeOpts* opts) {
    return opts && opts->extra_headers ? opts->extra_headers : "";
}

bool is_file(const NetFs* fs, const std::string& path) {
    const int flags = fs->stat(path.c_str(), nullptr, nullptr, fs->ctx);
    return flags != 0 && !(flags & NetFsDir);
}

struct FileSource {
    const NetFs* fs;
    void* file;
};

size_t source_read(void* context, void* buf, size_t len) {
    auto* src = static_cast<FileSource*>(context);
    return src->fs->read(src->file, buf, len, src->fs->ctx);
}

// Ends the ownership begun in serve_resolved: the FileSource is freed together with its file, so
// neither may be used afterwards.
void source_close(void* context) {
    auto* src = static_cast<FileSource*>(context);
    src->fs->close(src->file, src->fs->ctx);
    delete src;
}

enum class RangeResult { Whole, Part, Unsatisfiable };

bool read_number(std::string_view text, size_t* value) {
    if(text.empty()) return false;
    size_t v = 0;
    for(char ch : text) {
        if(ch < '0' || ch > '9') return false;
        const auto digit = static_cast<size_t>(ch - '0');
        // Tested before multiplying, because size_t would wrap silently and a huge number would
        // pass as a small one.
        if(v > (SIZE_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// One byte range; anything this server does not serve as a part (several ranges, other units,
// bad syntax) gets the whole file.
RangeResult parse_range(std::string_view value, size_t size, size_t* first, size_t* last) {
    constexpr std::string_view kPrefix = "bytes=";
    if(value.substr(0, kPrefix.size()) != kPrefix) return RangeResult::Whole;
    const std::string_view ranges = value.substr(kPrefix.size());
    if(ranges.find(',') != std::string_view::npos) return RangeResult::Whole;
    const size_t dash = ranges.find('-');
    if(dash == std::string_view::npos) return RangeResult::Whole;
    const std::string_view a = ranges.substr(0, dash);
    const std::string_view b = ranges.substr(dash + 1);
    size_t from = 0;
    size_t to = 0;
    // "-300" on 1000 bytes gives 700 to 999; "-5000" asks for more than there is and gives 0 to
    // 999.
    if(a.empty()) {
        // The last n bytes.
        if(!read_number(b, &to)) return RangeResult::Whole;
        if(to == 0 || size == 0) return RangeResult::Unsatisfiable;
        *first = to >= size ? 0 : size - to;
        *last = size - 1;
        return RangeResult::Part;
    }
    if(!read_number(a, &from)) return RangeResult::Whole;
    if(b.empty()) {
        // An open end is the largest value, which the clamp below turns into the last byte: "900-"
        // of 1000 bytes gives 900 to 999.
        to = SIZE_MAX;
    } else if(!read_number(b, &to) || to < from) {
        return RangeResult::Whole;
    }
    // True for an empty file whatever the start, so the size - 1 below is not reached with size 0.
    if(from >= size) return RangeResult::Unsatisfiable;
    *first = from;
    *last = to >= size ? size - 1 : to;
    return RangeResult::Part;
}

// Serves a file that has been chosen (and maybe is the gzip variant of what was asked for).
void serve_resolved(NetConn* c, const NetHttpMessage* hm, const std::string& path, std::string_view mime, bool gzip,
    const NetHttpServeOpts* opts) {
    const NetFs* fs = fs_of(opts);
    const char* extra = extra_of(opts);
    size_t size = 0;
    uint64_t mtime = 0;
    const int flags = fs->stat(path.c_str(), &size, &mtime, fs->ctx);
    if(flags == 0 || (flags & NetFsDir)) {
        net_http_reply(c, 404, extra, "%s", "Not found\n");
        return;
    }
    char etag[64];
    snprintf(etag, sizeof(etag), "\"%" PRIu64 ".%zu\"", mtime, size);
    const std::string_view* if_none_match = net_http_get_header(hm, "If-None-Match");
    // Compared as a whole, so a list of tags does not match. The tag is built from the file
    // chosen, the .gz variant included, and a match ends here before the file is opened.
    if(if_none_match && *if_none_match == etag) {
        net_http_reply(c, 304, extra, "%s", "");
        return;
    }
    void* file = fs->open(path.c_str(), NetFsRead, fs->ctx);
    if(!file) {
        // It is there but cannot be had now (another client has it open).
        net_http_reply(c, 409, extra, "%s", "File is in use\n");
        return;
    }

    int status = 200;
    size_t first = 0;
    size_t count = size;
    char range_line[96] = "";
    const std::string_view* range = net_http_get_header(hm, "Range");
    if(range) {
        size_t last = 0;
        switch(parse_range(*range, size, &first, &last)) {
        case RangeResult::Whole:
            break;
        case RangeResult::Unsatisfiable: {
            fs->close(file, fs->ctx);
            std::string headers = "Content-Range: bytes */" + std::to_string(size) + "\r\n" + extra;
            net_http_reply(c, 416, headers.c_str(), "%s", "");
            return;
        }
        case RangeResult::Part:
            status = 206;
            count = last - first + 1;
            snprintf(range_line, sizeof(range_line), "Content-Range: bytes %zu-%zu/%zu\r\n", first, last, size);
            break;
        }
    }
    // Done before the head goes out, since a 500 could not be sent after a 206 head.
    if(first > 0 && !fs->seek(file, first, fs->ctx)) {
        fs->close(file, fs->ctx);
        net_http_reply(c, 500, extra, "%s", "Read error\n");
        return;
    }

    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 " + std::to_string(status) + " " + net_http_status_text(status) + "\r\n";
    head += "Content-Type: ";
    head += mime;
    head += "\r\nEtag: ";
    head += etag;
    head += "\r\nContent-Length: " + std::to_string(count) + "\r\n";
    if(gzip) head += "Content-Encoding: gzip\r\n";
    head += range_line;
    head += extra;
    head += "\r\n";
    net_send(c, head.data(), head.size());

    // A HEAD answer keeps the Content-Length of the body it leaves out. No body source takes over
    // the file here, so it is closed and the response ended by hand.
    if(hm->method == "HEAD" || count == 0) {
        fs->close(file, fs->ctx);
        net_http_response_done(c);
        return;
    }
    // From here source_close is responsible for the file and the FileSource; closing the file here
    // too would release it twice.
    NetHttpBodySource source{source_read, source_close, new FileSource{fs, file}, count};
    net_http_send_body(c, &source);
}

} // namespace

void net_http_serve_file(NetConn* c, const NetHttpMessage* hm, const char* path, const NetHttpServeOpts* opts) {
    teko_check(c);
    teko_check(hm);
    teko_check(path);
    // Taken from the name asked for, not from the .gz one, so app.js.gz goes out as JavaScript
    // with gzip encoding.
    const std::string_view mime = net_http_guess_mime(path, opts ? opts->mime_types : nullptr);
    const std::string_view* accept = net_http_get_header(hm, "Accept-Encoding");
    if(accept && accept->find("gzip") != std::string_view::npos) {
        std::string gz = std::string(path) + ".gz";
        if(is_file(fs_of(opts), gz)) {
            serve_resolved(c, hm, gz, mime, true, opts);
            return;
        }
    }
    serve_resolved(c, hm, path, mime, false, opts);
}

void net_http_serve_dir(NetConn* c, const NetHttpMessage* hm, const NetHttpServeOpts* opts) {
    teko_check(c);
    teko_check(hm);
    teko_check(opts && opts->root_dir);
    char decoded[kNetPathMax];
    const long n = net_url_decode(hm->uri, decoded, sizeof(decoded), false);
    if(n == kNetUrlDecodeTooLong) {
        net_http_reply(c, 400, "", "%s", "Exceeded path size");
        return;
    }
    // The check sees decoded text, so "%2e%2e" is treated like "..". A negative n has to be ruled
    // out before the cast to a length.
    if(n < 0 || !net_path_is_sane(std::string_view(decoded, static_cast<size_t>(n)))) {
        net_http_reply(c, 400, "", "%s", "Invalid path");
        return;
    }
    std::string path = opts->root_dir;
    while(path.size() > 1 && path.back() == '/') path.pop_back();
    if(decoded[0] != '/') path += '/';
    path.append(decoded, static_cast<size_t>(n));
    // The decoded URI fits its buffer, but the root adds to it: 200 and 60 bytes make 260 and are
    // refused.
    if(path.size() >= kNetPathMax) {
        net_http_reply(c, 400, "", "%s", "Exceeded path size");
        return;
    }
    while(path.size() > 1 && path.back() == '/') path.pop_back();

    const NetFs* fs = fs_of(opts);
    const int flags = fs->stat(path.c_str(), nullptr, nullptr, fs->ctx);
    // A missing entry has no directory flag and goes this way too, so its .gz variant can still be
    // found before a 404 is sent.
    if(!(flags & NetFsDir)) {
        net_http_serve_file(c, hm, path.c_str(), opts);
        return;
    }
    // path has lost its trailing slashes, so only the URI can tell. Without the redirect a browser
    // would resolve relative links in the index page against the parent folder.
    if(hm->uri.back() != '/') {
        std::string headers = "Location: ";
        headers += hm->uri;
        headers += "/\r\n";
        headers += extra_of(opts);
        net_http_reply(c, 301, headers.c_str(), "%s", "");
        return;
    }
    for(const char* index : kIndexFiles) {
        const std::string candidate = path + "/" + index;
        if(is_file(fs, candidate)) {
            net_http_serve_file(c, hm, candidate.c_str(), opts);
            return;
        }
    }
    const std::string gz = path + "/" + kGzipIndex;
    if(is_file(fs, gz)) {
        // The type is guessed from index.html, as the .gz name would give application/gzip.
        serve_resolved(c, hm, gz, net_http_guess_mime("index.html", opts->mime_types), true, opts);
        return;
    }
    net_http_reply(c, 403, "", "%s", "Forbidden\n");
}
