// Loading and saving the timer settings file through the storage service.

#include "dova_timer/dova_timer_settings.h"

#include "storage/storage.h"
#include "teko/core/check.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <cstring>
#include <memory>

namespace {

// A settings file is a few hundred bytes. A larger one is not ours (and reading it whole could
// exhaust the heap): it counts as unusable.
constexpr uint64_t kFileSizeMax = 16 * 1024;

struct FileDelete {
    void operator()(File* file) const {
        storage_file_free(file);
    }
};
using FileHandle = std::unique_ptr<File, FileDelete>;

struct HeapDelete {
    void operator()(char* text) const {
        memmgr_free(text);
    }
};
using HeapText = std::unique_ptr<char, HeapDelete>;

} // namespace

bool dova_timer_settings_load(DovaTimerSettings* settings) {
    teko_assert(settings);
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    FileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), DOVA_TIMER_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) return false;
    const uint64_t size = storage_file_size(file.get());
    if(size == 0 || size > kFileSizeMax) return false;
    // Zero-filled, so the text is terminated.
    HeapText text(static_cast<char*>(memmgr_malloc(size + 1)));
    if(storage_file_read(file.get(), text.get(), size) != size) return false;
    return dova_timer_settings_parse_text(settings, text.get());
}

bool dova_timer_settings_save(const DovaTimerSettings* settings) {
    teko_assert(settings);
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    FileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), DOVA_TIMER_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) return false;
    HeapText text(dova_timer_settings_print(settings));
    const size_t length = std::strlen(text.get());
    return storage_file_write(file.get(), text.get(), length) == length;
}
