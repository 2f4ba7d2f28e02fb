// The storage service: start-up checks of the card and the request loop.

#include "storage_i.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/record.h"

namespace {

// Builds the service's state, brings up the two volumes and then serves queued requests for as
// long as the firmware runs. Mounting happens during allocation, before the record exists, so
// clients that open the record find start-up finished. A volume that fails is logged and left
// unready, and the service runs on without it.
constexpr uint32_t kQueueLength = 8;
constexpr size_t kPathReserve = 256;
// A backup volume above this size comes from an old partition table.
constexpr uint64_t kBackupSizeMax = 0x200FFFFF;

// The order matters: the external volume is tried only after the backup volume has mounted and
// passed its checks. Every early return therefore leaves the external volume unmounted too.
void storage_mount_volumes(Storage* app) {
    const bool card_ready = storage_ext_card_init();
    if(!card_ready) {
        TEKO_LOG_E(STORAGE_TAG, "Storage bsp init failed: %d", static_cast<int>(card_ready));
        return;
    }
    StorageData* bkp = &app->storage[ST_BKP];
    if(bkp->fs_api->storage.mount(bkp) != FSE_OK) {
        TEKO_LOG_E(STORAGE_TAG, "Backup mount failed: %s", storage_data_status_text_of(bkp));
        return;
    }
    // Set ahead of the checks; both failure paths below unmount the volume and take the status
    // back to not ready.
    bkp->status = StorageStatusOK;

    uint64_t total = 0;
    if(bkp->fs_api->common.fs_info(bkp, STORAGE_BKP_PATH_PREFIX, &total, nullptr) != FSE_OK) {
        TEKO_LOG_E(STORAGE_TAG, "Backup check failed: %s", storage_data_status_text_of(bkp));
        bkp->fs_api->storage.unmount(bkp);
        bkp->status = StorageStatusNotReady;
        return;
    }
    // The limit is one byte short of 513 MiB, so a volume of exactly 513 MiB is refused and logged
    // as 513.
    if(total > kBackupSizeMax) {
        TEKO_LOG_E(STORAGE_TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
            static_cast<unsigned long long>(total >> 20));
        bkp->fs_api->storage.unmount(bkp);
        bkp->status = StorageStatusNotReady;
        return;
    }
    bkp->read_only = true;

    StorageData* ext = &app->storage[ST_EXT];
    if(ext->fs_api->storage.mount(ext) != FSE_OK) {
        TEKO_LOG_E(STORAGE_TAG, "External mount failed: %s", storage_data_status_text_of(ext));
        return;
    }
    ext->status = StorageStatusOK;
}

}  // namespace

Storage* storage_app_alloc(void) {
    Storage* app = new Storage{};
    app->message_queue = teko_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    app->pubsub = teko_pubsub_alloc();
    app->path_aliased = teko_string_alloc();
    app->path_storage = teko_string_alloc();
    teko_string_reserve(app->path_aliased, kPathReserve);
    teko_string_reserve(app->path_storage, kPathReserve);

    // Both entries must be set up before mounting, which calls through their fs_api.
    for(uint8_t type = 0; type < ST_MAX; type++) {
        storage_data_init(&app->storage[type]);
        storage_ext_init(&app->storage[type], static_cast<StorageType>(type));
    }
    storage_mount_volumes(app);
    return app;
}

void storage_app_free(Storage* app) {
    teko_check(app);
    for(StorageData& storage : app->storage) {
        storage_data_free(&storage);
        fat_unmount(storage.data.path);
        fat_volume_free(storage.data.fs);
    }
    teko_string_free(app->path_aliased);
    teko_string_free(app->path_storage);
    teko_pubsub_free(app->pubsub);
    teko_message_queue_free(app->message_queue);
    delete app;
}

// Handles at most one message. False means none was taken within the timeout or the queue reported
// another error; the outcome of the request itself is not returned.
bool storage_app_process_message(Storage* app, uint32_t timeout) {
    StorageMessage message;
    if(teko_message_queue_get(app->message_queue, &message, timeout) != TekoStatusOk) return false;
    storage_process_message(app, &message);
    return true;
}

int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    // Comes before the record is created, so the file calls are set up by the time other threads
    // can find the service.
    storage_posix_api_init(app);
    teko_record_create(RECORD_STORAGE, app);
    for(;;) storage_app_process_message(app, TekoWaitForever);
}
