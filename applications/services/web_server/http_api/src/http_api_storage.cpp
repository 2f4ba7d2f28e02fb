// /api/storage: files and folders of the card's main volume; /api/assets: the files of drawing
// applications below "/ext/assets".

#include "http_api_common.h"
#include "http_api_modules.h"
#include "http_api_storage_path.h"
#include "http_api_upload.h"

#include <web_server/http_fs.h>
#include <web_server/http_response.h>

#include <network/http_serve.h>
#include <network/net_text.h>
#include <storage/storage.h>
#include <teko/core/record.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view kExt = "/ext";
constexpr std::string_view kPrivateData = "apps_data";
constexpr size_t kPathBufferSize = 64;
constexpr size_t kAssetNameBufferSize = 32;
constexpr uint16_t kNameBufferSize = 256;
constexpr const char* kAssetsRoot = "/ext/assets";

// The last member differs: a storage write makes only the parent folder itself, while an asset
// upload makes each missing folder on the way, so the first file of a new application needs no
// folder beforehand. A running upload keeps a pointer to its kind, so both objects need static
// lifetime.
constexpr HttpUploadKind kStorageWrite = {"HttpStorage", "Write", "Closing file after write data", false};
constexpr HttpUploadKind kAssetUpload = {"HttpAssets", "Upload", "Closing file after upload data", true};

using StorageRecord = TekoRecordHolder<Storage>;

// The query's "path" when the storage routes may use it; answers 400 otherwise.
TekoString* path_of(NetConn* c, const NetHttpMessage* hm) {
    char text[kPathBufferSize];
    const int length = http_get_var(hm, "path", text, sizeof(text));
    TekoString* path = teko_string_alloc();
    // The length is tested first, because a negative result cast to size_t would make a huge view
    // over the small buffer. On success path holds the normalized form, which the caller frees; on
    // null the 400 is already out and the caller must not answer again.
    if(length <= 0 || !http_api_storage_path_allowed(std::string_view(text, static_cast<size_t>(length)), path)) {
        teko_string_free(path);
        http_reply_error(c, 400, "Bad Request");
        return nullptr;
    }
    return path;
}

// A plain comparison is enough because the path check has already dropped one trailing slash, so
// "/ext/" arrives here as "/ext".
bool is_root(const TekoString* path) {
    return teko_string_equal_str(path, "/ext");
}

bool storage_write(const TekoString* rest, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(rest)) return false;
    TekoString* path = path_of(c, hm);
    if(!path) {
        // path_of has already sent the 400. Each refusal in the two upload handlers is followed by
        // http_refuse, as they run at head time and the body may still be on its way.
        http_refuse(c, hm);
        return true;
    }
    if(is_root(path)) {
        http_reply_error(c, 400, "Bad Request");
        http_refuse(c, hm);
    } else {
        // The upload makes its own copy of the target path, so path can be freed right below while
        // the body is still arriving.
        http_api_upload_start(c, hm, teko_string_get_cstr(path), &kStorageWrite);
    }
    teko_string_free(path);
    return true;
}

// The last name of a path, fit for a quoted header value.
void attachment_header(const TekoString* path, TekoString* header) {
    const char* text = teko_string_get_cstr(path);
    const char* slash = std::strrchr(text, '/');
    std::string_view name = slash ? slash + 1 : text;
    teko_string_set_str(header, "Content-Disposition: attachment; filename=\"");
    // Quotes, backslashes and control characters would break the quoted value or the header line,
    // so each becomes "_": a"b.txt is sent as a_b.txt. Bytes from 0x80 up pass unchanged, which
    // keeps UTF-8 names.
    for(char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        teko_string_push_back(header, byte < 0x20 || ch == '"' || ch == '\\' || ch == 0x7F ? '_' : ch);
    }
    teko_string_cat_str(header, "\"\r\n");
}

bool storage_read(const TekoString* rest, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(rest)) return false;
    TekoString* path = path_of(c, hm);
    if(!path) return true;
    bool exists = false;
    {
        // The record is held just for this check and let go before the file is served, which goes
        // through the web server's file adapter instead.
        StorageRecord storage(RECORD_STORAGE);
        exists = storage_file_exists(storage.get(), teko_string_get_cstr(path));
    }
    if(!exists) {
        http_reply_error(c, 400, "Bad Request");
    } else {
        TekoString* header = teko_string_alloc();
        attachment_header(path, header);
        NetHttpServeOpts opts{};
        opts.extra_headers = teko_string_get_cstr(header);
        opts.mime_types = "*=application/octet-stream";
        opts.fs = http_fs_get();
        net_http_serve_file(c, hm, teko_string_get_cstr(path), &opts);
        teko_string_free(header);
    }
    teko_string_free(path);
    return true;
}

bool storage_remove(const TekoString* rest, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(rest)) return false;
    TekoString* path = path_of(c, hm);
    if(!path) return true;
    bool ok = false;
    // The volume itself is not removed: that would take every application's data with it.
    if(!is_root(path)) {
        StorageRecord storage(RECORD_STORAGE);
        const char* text = teko_string_get_cstr(path);
        // The existence check makes a missing path a 400, whatever the recursive removal would
        // report for one.
        ok = storage_common_exists(storage.get(), text) && storage_simply_remove_recursive(storage.get(), text);
    }
    if(ok) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    teko_string_free(path);
    return true;
}

bool storage_mkdir(const TekoString* rest, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(rest)) return false;
    TekoString* path = path_of(c, hm);
    if(!path) return true;
    FS_Error error = FSE_INVALID_NAME;
    {
        StorageRecord storage(RECORD_STORAGE);
        error = storage_common_mkdir(storage.get(), teko_string_get_cstr(path));
    }
    if(error == FSE_OK) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    teko_string_free(path);
    return true;
}

bool storage_list(const TekoString* rest, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(rest)) return false;
    TekoString* path = path_of(c, hm);
    if(!path) return true;
    StorageRecord storage(RECORD_STORAGE);
    // The handle comes from this record, so it is freed by hand at the end, before the holder is
    // destroyed on leaving the function.
    File* dir = storage_file_alloc(storage.get());
    if(!storage_dir_open(dir, teko_string_get_cstr(path))) {
        http_reply_error(c, 400, "Bad Request");
    } else {
        TekoString* body = teko_string_alloc_set_str("{\"list\":[");
        char name[kNameBufferSize];
        FileInfo info{};
        bool first = true;
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            // The comma goes before each entry but the first, so an empty folder gives {"list":[]}
            // and there is no trailing comma. Only files carry a size, and names are escaped
            // because they land inside a quoted JSON string.
            if(!first) teko_string_push_back(body, ',');
            first = false;
            teko_string_cat_str(body, file_info_is_dir(&info) ? "{\"type\":\"dir\",\"name\":\"" : "{\"type\":\"file\",\"name\":\"");
            http_json_escape_cat(body, name);
            if(file_info_is_dir(&info)) {
                teko_string_cat_str(body, "\"}");
            } else {
                teko_string_cat_printf(body, "\",\"size\":%" PRIu64 "}", info.size);
            }
        }
        teko_string_cat_str(body, "]}\n");
        http_reply_json(c, 200, std::string_view(teko_string_get_cstr(body), teko_string_size(body)));
        teko_string_free(body);
    }
    storage_file_free(dir);
    teko_string_free(path);
    return true;
}

bool storage_status(const TekoString* rest, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(rest)) return false;
    uint64_t total = 0;
    uint64_t free_space = 0;
    bool read_only = false;
    FS_Error error = FSE_NOT_READY;
    {
        StorageRecord storage(RECORD_STORAGE);
        error = storage_common_fs_info(storage.get(), "/ext", &total, &free_space, &read_only);
    }
    if(error != FSE_OK) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    char body[160];
    // Used space is worked out as a difference: a total of 1000 with 400 free gives 600 used.
    std::snprintf(body, sizeof(body), "{\"used_bytes\":%" PRIu64 ",\"free_bytes\":%" PRIu64 ",\"total_bytes\":%" PRIu64 "}\n",
        total - free_space, free_space, total);
    http_reply_json(c, 200, body);
    return true;
}

// The application id of the asset routes; -1 absent (or unusable), 0 unsafe, 1 usable.
int asset_app_id(const NetHttpMessage* hm, char (&app_id)[kAssetNameBufferSize]) {
    const int length = http_get_var(hm, "app_id", app_id, sizeof(app_id));
    if(length <= 0) return -1;
    return http_api_name_is_safe(std::string_view(app_id, static_cast<size_t>(length)), false) ? 1 : 0;
}

bool assets_upload(const TekoString* rest, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(rest)) return false;
    char app_id[kAssetNameBufferSize];
    char file[kAssetNameBufferSize];
    const int app = asset_app_id(hm, app_id);
    const int file_length = http_get_var(hm, "file", file, sizeof(file));
    // A missing value and an unsafe one get different answers: 400 here, and 500 below with the
    // same words as a failed open. This test must come first, since file_length has to be positive
    // before it is cast to size_t.
    if(app < 0 || file_length <= 0) {
        http_reply_error(c, 400, "Bad Request");
        http_refuse(c, hm);
        return true;
    }
    // Anything that would leave the application's folder cannot be opened for writing there.
    if(app == 0 || !http_api_name_is_safe(std::string_view(file, static_cast<size_t>(file_length)), true)) {
        http_reply_error(c, 500, "Failed to open file for writing");
        http_refuse(c, hm);
        return true;
    }
    // Both parts have passed the name check by now. The file is checked with the same flag as the
    // storage paths and may name subfolders: app_id "demo" and file "img/a.bin" give
    // "/ext/assets/demo/img/a.bin".
    TekoString* path = teko_string_alloc_printf("%s/%s/%s", kAssetsRoot, app_id, file);
    http_api_upload_start(c, hm, teko_string_get_cstr(path), &kAssetUpload);
    teko_string_free(path);
    return true;
}

bool assets_delete(const TekoString* rest, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(rest)) return false;
    char app_id[kAssetNameBufferSize];
    bool ok = false;
    // Only 1 passes, so a missing and an unsafe app_id both end in the 400. The application's
    // whole folder goes, not a single file.
    if(asset_app_id(hm, app_id) == 1) {
        TekoString* path = teko_string_alloc_printf("%s/%s", kAssetsRoot, app_id);
        StorageRecord storage(RECORD_STORAGE);
        const char* text = teko_string_get_cstr(path);
        ok = storage_dir_exists(storage.get(), text) && storage_simply_remove_recursive(storage.get(), text);
        teko_string_free(path);
    }
    if(ok) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

// Only the write route is a head row: it has to start before the body is in, so that the body can
// be streamed to the card.
constexpr HttpHandler kStorageRows[] = {
    HTTP_API_HEAD_ROW("write", "POST", storage_write),
    HTTP_API_ROW("read", "GET", storage_read),
    HTTP_API_ROW("remove", "DELETE", storage_remove),
    HTTP_API_ROW("mkdir", "POST", storage_mkdir),
    HTTP_API_ROW("list", "GET", storage_list),
    HTTP_API_ROW("status", "GET", storage_status),
};

// The two rows share a name and differ in the method: POST stores one file, DELETE removes the
// folder of an application.
constexpr HttpHandler kAssetRows[] = {
    HTTP_API_HEAD_ROW("upload", "POST", assets_upload),
    HTTP_API_ROW("upload", "DELETE", assets_delete),
};

}  // namespace

bool http_api_storage_path_allowed(std::string_view path, TekoString* out) {
    if(path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if(path.substr(0, kExt.size()) != kExt) return false;
    const std::string_view below = path.substr(kExt.size());
    if(!below.empty()) {
        // Matching the prefix alone would let "/extra" through, so the next character has to be a
        // slash.
        if(below.front() != '/' || !http_api_name_is_safe(below.substr(1), true)) return false;
        // For "/apps_data/x" the next slash is at index 10, so 9 characters from index 1 give
        // "apps_data". Without a further slash find returns npos, and substr clamps the oversized
        // count to the rest of the text.
        const std::string_view first = below.substr(1, below.find('/', 1) - 1);
        // Only the first name below the root is compared, so a folder of that name deeper down, as
        // in "/ext/x/apps_data", is allowed.
        if(net_http_equal_nocase(first, kPrivateData)) return false;
    }
    // The output is written only on success. A view need not end in a zero byte, so its length
    // goes along as the precision.
    teko_string_set_str(out, "");
    teko_string_cat_printf(out, "%.*s", static_cast<int>(path.size()), path.data());
    return true;
}

const HttpHandlerTable http_api_storage_table = {kStorageRows, std::size(kStorageRows)};
const HttpHandlerTable http_api_assets_table = {kAssetRows, std::size(kAssetRows)};
HTTP_API_MODULE_ALLOC(storage)
HTTP_API_MODULE_ALLOC(assets)
