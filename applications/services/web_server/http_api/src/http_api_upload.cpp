/*
 * Streams a request body into a temporary file and puts it in the target's place once the last
 * byte is written. http_api_upload_start checks the request, opens the temporary file and hands
 * the connection to a data and a close handler, which share one heap context. Each arriving piece
 * is written and counted down; reaching zero, or a failed write, closes the file and settles the
 * answer. The context lives on until the connection closes, and a null file in it tells later
 * calls that the outcome is settled.
 */
#include "http_api_upload.h"

#include <web_server/connection_context.h>
#include <web_server/http_fs.h>
#include <web_server/http_response.h>

#include <network/http_conn.h>
#include <storage/storage.h>
#include <teko/core/check.h>
#include <teko/core/log.h>
#include <teko/core/record.h>
#include <teko/core/string.h>
#include <toolbox/path.h>

#include <string_view>

namespace {

// The body goes to "<folder>/.<name>.upload" and takes the final name only once it is whole: a
// broken-off upload or a power loss leaves the old file as it was.
constexpr const char* kTempPrefix = ".";
constexpr const char* kTempSuffix = ".upload";

// WriteClientCtx / UploadClientCtx.
struct UploadCtx {
    // Body bytes still to come; the upload is complete when this reaches 0.
    size_t len_remain;
    void* file;  // of the web server's file adapter
    const HttpUploadKind* kind;
    TekoString* path;
    TekoString* temp;
};

// "/ext/a/b.txt" gives "/ext/a/.b.txt.upload". Staying in the target's folder keeps both files on
// one volume, so the last step can be a rename.
TekoString* temp_path_alloc(const char* path) {
    const std::string_view whole(path);
    const size_t slash = whole.rfind('/');
    const std::string_view dir = whole.substr(0, slash == std::string_view::npos ? 0 : slash);
    const std::string_view name = whole.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return teko_string_alloc_printf("%.*s/%s%.*s%s", static_cast<int>(dir.size()), dir.data(), kTempPrefix,
        static_cast<int>(name.size()), name.data(), kTempSuffix);
}

// Closes the temporary file; with `keep` it takes the final name, otherwise it goes.
FS_Error close_temp(UploadCtx* ctx, bool keep) {
    const NetFs* fs = http_fs_get();
    // The file has to be closed before it is renamed or removed, and clearing the pointer keeps
    // upload_close from closing it a second time.
    fs->close(ctx->file, fs->ctx);
    ctx->file = nullptr;
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    const FS_Error result =
        keep ? storage_common_replace(storage.get(), teko_string_get_cstr(ctx->temp), teko_string_get_cstr(ctx->path))
             : FSE_INTERNAL;
    // Also reached with keep set when the replacement failed, so the part is removed in that case
    // too.
    if(result != FSE_OK) storage_simply_remove(storage.get(), teko_string_get_cstr(ctx->temp));
    return result;
}

void finish(NetConn* c, UploadCtx* ctx, bool complete) {
    TEKO_LOG_I(ctx->kind->tag, "%s", ctx->kind->close_log);
    const FS_Error result = close_temp(ctx, complete);
    if(!complete) {
        // The error answer is out already.
    } else if(result == FSE_OK) {
        http_reply_ok(c);
    } else if(result == FSE_ALREADY_OPEN) {
        http_reply_error(c, 409, "File is in use");
    } else {
        http_reply_error(c, 500, "Failed to save file");
    }
    c->is_draining = true;
}

void upload_data(NetConn* c, NetIoBuf* recv, void* context) {
    auto* ctx = static_cast<UploadCtx*>(context);
    if(ctx->file) {
        // Bytes past the announced length are not written: with 10 remaining and 15 received, 10
        // go to the file and the rest is dropped below.
        const size_t count = recv->len < ctx->len_remain ? recv->len : ctx->len_remain;
        const NetFs* fs = http_fs_get();
        if(count > 0 && fs->write(ctx->file, recv->buf, count, fs->ctx) != count) {
            TEKO_LOG_E(ctx->kind->tag, "Failed to write file chunk");
            http_reply_error(c, 500, "Failed to write file chunk");
            finish(c, ctx, false);
        } else {
            ctx->len_remain -= count;
            TEKO_LOG_T(ctx->kind->tag, "Wrote %zu bytes to file, remaining %zu bytes", count, ctx->len_remain);
            if(ctx->len_remain == 0) finish(c, ctx, true);
        }
    }
    // Emptied in every case, also after the file is closed, so that late bytes do not pile up.
    net_iobuf_del(recv, 0, recv->len);
}

void upload_free(UploadCtx* ctx) {
    teko_string_free(ctx->path);
    teko_string_free(ctx->temp);
    delete ctx;
}

void upload_close(NetConn* c, void* context) {
    auto* ctx = static_cast<UploadCtx*>(context);
    if(ctx->file) {
        // The body never arrived in full: the old file stays, the part goes.
        close_temp(ctx, false);
        TEKO_LOG_W(ctx->kind->tag, "Upload of %s broke off, %zu bytes missing", teko_string_get_cstr(ctx->path),
            ctx->len_remain);
    }
    upload_free(ctx);
    connection_context_clear(c);
}

constexpr ConnectionHandlers kUploadHandlers = {nullptr, nullptr, upload_data, upload_close, nullptr};

// Makes the target's folder and clears a stale temporary file; false when the target cannot be
// a file, with `busy` when another upload of it is on its way.
bool prepare_target(const char* path, const char* temp, bool make_all_parents, bool* busy) {
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    FileInfo info{};
    if(storage_common_stat(storage.get(), path, &info) == FSE_OK && file_info_is_dir(&info)) return false;
    // The temporary name follows from the target, so it also works as a lock: a leftover of a
    // power loss is removed here, while one that is still open belongs to a running upload and
    // sets busy.
    const FS_Error stale = storage_common_remove(storage.get(), temp);
    if(stale == FSE_ALREADY_OPEN) *busy = true;
    if(stale != FSE_OK && stale != FSE_NOT_EXIST) return false;
    TekoString* parent = teko_string_alloc();
    path_extract_dirname(path, parent);
    const char* dir = teko_string_get_cstr(parent);
    const bool ok = make_all_parents ? path_recursive_create_dir(storage.get(), dir) == FSE_OK
                                     : storage_simply_mkdir(storage.get(), dir);
    teko_string_free(parent);
    return ok;
}

}  // namespace

void http_api_upload_start(NetConn* c, NetHttpMessage* hm, const char* path, const HttpUploadKind* kind) {
    teko_check(c && hm && path && kind);
    // The countdown in the context needs the length up front, which a chunked body does not
    // announce.
    if(hm->chunked || hm->body_len == kNetHttpBodyUnknown) {
        http_reply_error(c, 400, "Bad Request");
        http_refuse(c, hm);
        return;
    }
    const NetFs* fs = http_fs_get();
    TekoString* temp = temp_path_alloc(path);
    bool busy = false;
    void* file = prepare_target(path, teko_string_get_cstr(temp), kind->make_all_parents, &busy)
                     ? fs->open(teko_string_get_cstr(temp), NetFsWrite, fs->ctx)
                     : nullptr;
    if(!file) {
        teko_string_free(temp);
        if(busy) {
            http_reply_error(c, 409, "File is in use");
        } else {
            http_reply_error(c, 500, "Failed to open file for writing");
        }
        http_refuse(c, hm);
        return;
    }
    TEKO_LOG_I(kind->tag, "%s len = %zu path = %s", kind->verb, hm->body_len, path);
    // From here the context owns temp and its own copy of path, while kind stays a bare pointer
    // and must outlive the connection.
    auto* ctx = new UploadCtx{hm->body_len, file, kind, teko_string_alloc_set_str(path), temp};
    connection_context_set(c, &kUploadHandlers, ctx);
    net_http_takeover(c, hm);
    // Body bytes that came in together with the head are already in the receive buffer. This call
    // also completes an empty body, for which no more data would arrive: 0 remaining finishes at
    // once and leaves an empty file.
    upload_data(c, &c->recv, ctx);
}
