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

namespace {

// WriteClientCtx / UploadClientCtx.
struct UploadCtx {
    size_t len_remain;
    void* file;  // of the web server's file adapter
    const HttpUploadKind* kind;
    TekoString* path;
};

void finish(NetConn* c, UploadCtx* ctx) {
    TEKO_LOG_I(ctx->kind->tag, "%s", ctx->kind->close_log);
    const NetFs* fs = http_fs_get();
    fs->close(ctx->file, fs->ctx);
    ctx->file = nullptr;
    c->is_draining = true;
}

void upload_data(NetConn* c, NetIoBuf* recv, void* context) {
    auto* ctx = static_cast<UploadCtx*>(context);
    if(ctx->file) {
        const size_t count = recv->len < ctx->len_remain ? recv->len : ctx->len_remain;
        const NetFs* fs = http_fs_get();
        if(count > 0 && fs->write(ctx->file, recv->buf, count, fs->ctx) != count) {
            TEKO_LOG_E(ctx->kind->tag, "Failed to write file chunk");
            http_reply_error(c, 500, "Failed to write file chunk");
            finish(c, ctx);
        } else {
            ctx->len_remain -= count;
            TEKO_LOG_T(ctx->kind->tag, "Wrote %zu bytes to file, remaining %zu bytes", count, ctx->len_remain);
            if(ctx->len_remain == 0) {
                http_reply_ok(c);
                finish(c, ctx);
            }
        }
    }
    net_iobuf_del(recv, 0, recv->len);
}

void upload_free(UploadCtx* ctx) {
    teko_string_free(ctx->path);
    delete ctx;
}

void upload_close(NetConn* c, void* context) {
    auto* ctx = static_cast<UploadCtx*>(context);
    if(ctx->file) {
        // The body never arrived in full: a truncated file would pass for the real one.
        const NetFs* fs = http_fs_get();
        fs->close(ctx->file, fs->ctx);
        fs->remove(teko_string_get_cstr(ctx->path), fs->ctx);
        TEKO_LOG_W(ctx->kind->tag, "Upload of %s broke off, %zu bytes missing", teko_string_get_cstr(ctx->path),
            ctx->len_remain);
    }
    upload_free(ctx);
    connection_context_clear(c);
}

constexpr ConnectionHandlers kUploadHandlers = {nullptr, nullptr, upload_data, upload_close, nullptr};

// Removes what is at the target and makes its folder; false when the target cannot be a file.
bool prepare_target(const char* path, bool make_all_parents) {
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    FileInfo info{};
    if(storage_common_stat(storage.get(), path, &info) == FSE_OK) {
        if(file_info_is_dir(&info) || !storage_simply_remove(storage.get(), path)) return false;
    }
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
    if(hm->chunked || hm->body_len == kNetHttpBodyUnknown) {
        http_reply_error(c, 400, "Bad Request");
        http_refuse(c, hm);
        return;
    }
    const NetFs* fs = http_fs_get();
    void* file = prepare_target(path, kind->make_all_parents) ? fs->open(path, NetFsWrite, fs->ctx) : nullptr;
    if(!file) {
        http_reply_error(c, 500, "Failed to open file for writing");
        http_refuse(c, hm);
        return;
    }
    TEKO_LOG_I(kind->tag, "%s len = %zu path = %s", kind->verb, hm->body_len, path);
    auto* ctx = new UploadCtx{hm->body_len, file, kind, teko_string_alloc_set_str(path)};
    connection_context_set(c, &kUploadHandlers, ctx);
    net_http_takeover(c, hm);
    upload_data(c, &c->recv, ctx);
}
