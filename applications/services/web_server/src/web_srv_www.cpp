// Puts the page bundled with the firmware onto the card. The card keeps a stamp of the bundle it
// holds; a card with the same stamp is left alone, so edits of other files survive until the
// firmware brings a different page.

#include "web_server/web_srv_root.h"
#include "web_server/web_server.h"

#include "web_srv_www_bundle.h"

#include <storage/storage.h>
#include <teko/core/log.h>
#include <teko/core/record.h>
#include <teko/core/string.h>

#include <cstring>

#define TAG "WebSrv"

namespace {

constexpr const char* kWwwDir = "/assets/www";
constexpr const char* kStampFile = WEB_SRV_WWW_ROOT ".bundle";
constexpr size_t kStampSize = 64;

bool card_has_bundle(Storage* storage) {
    File* file = storage_file_alloc(storage);
    char stamp[kStampSize + 1] = {};
    const bool same = storage_file_open(file, kStampFile, FSAM_READ, FSOM_OPEN_EXISTING) &&
                      storage_file_read(file, stamp, kStampSize + 1) == kStampSize &&
                      std::memcmp(stamp, web_www_stamp, kStampSize) == 0;
    storage_file_free(file);
    return same;
}

bool write_file(Storage* storage, const char* path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    const bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                    storage_file_write(file, data, size) == size;
    storage_file_free(file);
    return ok;
}

}  // namespace

void web_srv_www_install(void) {
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    if(card_has_bundle(storage.get())) return;
    // "/assets" is this service's folder below "/ext/apps_assets", which may not exist yet.
    storage_simply_mkdir(storage.get(), "/ext/apps_assets");
    storage_simply_mkdir(storage.get(), "/assets");
    if(!storage_simply_mkdir(storage.get(), kWwwDir)) {
        TEKO_LOG_E(TAG, "Unable to make %s", kWwwDir);
        return;
    }
    TekoString* path = teko_string_alloc();
    bool ok = true;
    for(size_t i = 0; i < web_www_file_count && ok; i++) {
        teko_string_printf(path, "%s%s", WEB_SRV_WWW_ROOT, web_www_files[i].name);
        ok = write_file(storage.get(), teko_string_get_cstr(path), web_www_files[i].data, web_www_files[i].size);
        if(!ok) TEKO_LOG_E(TAG, "Unable to write %s", teko_string_get_cstr(path));
    }
    teko_string_free(path);
    // The stamp goes last: a card interrupted half-way gets the whole page again next time.
    if(ok && write_file(storage.get(), kStampFile, web_www_stamp, kStampSize)) {
        TEKO_LOG_I(TAG, "Web page installed (%zu files)", web_www_file_count);
    }
}
