/*
 * Keeps a short text in a file on the card and holds no copy of it in memory: a get reads the file
 * again, and an accepted set rewrites it. Both take the instance's mutex first and then open the
 * storage record, so a default being written back cannot interleave with a new name. One set of
 * rules guards both directions, which is why a file changed elsewhere into something unacceptable
 * is replaced by the default. A successful set then publishes the text while the mutex is still
 * held. Start-up registers the object as a record before it reads the name through the same get.
 */
#include "device_name/device_name.h"

#include "storage/storage.h"
#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/mutex.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"

#include <cstring>
#include <string_view>

#define TAG "Name"

struct DeviceName {
    TekoMutex* lock;
    TekoPubSub* on_change;
};

namespace {

constexpr std::string_view kAllowedPunctuation = " !()-_=+;:,.?'|";

bool is_allowed(char c) {
    // Bytes from 0x80 up match none of these ranges, so a UTF-8 letter such as "é" is refused at
    // its first byte.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && kAllowedPunctuation.find(c) != std::string_view::npos);
}

void set_error(TekoString* error, const char* text) {
    if(error) teko_string_set_str(error, text);
}

// Reads the stored name into `name`; false (after logging why) when it cannot be used.
bool read_name_file(Storage* storage, TekoString* name) {
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, DEVICE_NAME_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TEKO_LOG_W(TAG, "Unable to open file config");
    } else if(storage_file_size(file) == 0) {
        TEKO_LOG_W(TAG, "File is empty");
    } else {
        // One byte longer than the read below and zeroed, so the text stays terminated even when
        // all 20 bytes are filled.
        char buffer[DEVICE_NAME_LENGTH_MAX + 1] = {};
        const size_t size = storage_file_read(file, buffer, DEVICE_NAME_LENGTH_MAX);
        if(size == 0 || storage_file_get_error(file) != FSE_OK) {
            TEKO_LOG_W(TAG, "Unable to read name from file");
        } else if(std::memchr(buffer, '\0', size) != nullptr || !device_name_validate(buffer, nullptr)) {
            // The rules measure with strlen, so the bytes "ab\0cd" would pass as "ab"; the search
            // for a zero within the bytes read catches that. A file ending in a line feed also
            // lands here.
            TEKO_LOG_W(TAG, "Disallowed device name in storage");
        } else {
            teko_string_set_str(name, buffer);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

// Writes the name file, making its folder when needed; the failure is logged.
bool write_name_file(Storage* storage, const char* name) {
    if(!storage_dir_exists(storage, DEVICE_NAME_FILE_DIR) && !storage_simply_mkdir(storage, DEVICE_NAME_FILE_DIR)) {
        // The parent "/ext/apps_data" may be missing on a fresh card.
        storage_simply_mkdir(storage, "/ext/apps_data");
        // The result of making the parent is not looked at; this second try decides.
        if(!storage_simply_mkdir(storage, DEVICE_NAME_FILE_DIR)) {
            TEKO_LOG_E(TAG, "Unable to create settings dir");
            return false;
        }
    }
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, DEVICE_NAME_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        TEKO_LOG_E(TAG, "Unable to create name file");
    } else {
        const size_t length = std::strlen(name);
        // A short write counts as a failure, for example 3 bytes taken out of 7.
        ok = storage_file_write(file, name, length) == length;
        if(!ok) TEKO_LOG_E(TAG, "Unable to write name");
    }
    storage_file_free(file);
    return ok;
}

}  // namespace

// The first broken rule decides the message, in the order empty, length, characters, spaces; on
// success `error` is left as it was. No lock is taken, so set can call this while holding the
// mutex.
bool device_name_validate(const char* name, TekoString* error) {
    teko_check(name);
    const size_t length = std::strlen(name);
    if(length == 0) {
        set_error(error, "Name is empty");
        return false;
    }
    if(length > DEVICE_NAME_LENGTH_MAX) {
        if(error) teko_string_printf(error, "Name exceeds %d characters", DEVICE_NAME_LENGTH_MAX);
        return false;
    }
    bool only_spaces = true;
    for(size_t i = 0; i < length; i++) {
        if(!is_allowed(name[i])) {
            if(error) teko_string_printf(error, "Disallowed character: %c", name[i]);
            return false;
        }
        if(name[i] != ' ') only_spaces = false;
    }
    // One other character is enough: " a " passes and keeps its outer spaces.
    if(only_spaces) {
        set_error(error, "Name can't consist of only spaces");
        return false;
    }
    return true;
}

DeviceName* device_name_alloc(void) {
    DeviceName* instance = new DeviceName{};
    instance->lock = teko_mutex_alloc(TekoMutexTypeNormal);
    instance->on_change = teko_pubsub_alloc();
    return instance;
}

void device_name_free(DeviceName* instance) {
    // Nothing here waits for a get or set in progress; the caller makes sure no other thread still
    // uses the instance.
    teko_check(instance);
    teko_pubsub_free(instance->on_change);
    teko_mutex_free(instance->lock);
    delete instance;
}

void device_name_get(DeviceName* instance, TekoString* name) {
    teko_check(instance && name);
    TekoMutexLock lock(instance->lock);
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    if(read_name_file(storage.get(), name)) return;
    // Set before the write is tried, so the caller has a usable name even when the card cannot be
    // written.
    teko_string_set_str(name, DEVICE_NAME_DEFAULT);
    TEKO_LOG_I(TAG, "Default name used");
    if(!write_name_file(storage.get(), DEVICE_NAME_DEFAULT)) TEKO_LOG_E(TAG, "Failed to save name");
}

bool device_name_set(DeviceName* instance, const char* name, TekoString* error) {
    teko_check(instance && name);
    TekoMutexLock lock(instance->lock);
    if(!device_name_validate(name, error)) return false;
    {
        // The inner scope closes the storage record before the subscribers run.
        TekoRecordHolder<Storage> storage(RECORD_STORAGE);
        if(!write_name_file(storage.get(), name)) {
            set_error(error, "Failed to save name");
            return false;
        }
    }
    TEKO_LOG_I(TAG, "New name: %s", name);
    TekoString* message = teko_string_alloc_set_str(name);
    // The mutex is still held, so announcements follow the order of the writes. A subscriber must
    // take the name from the message, not from device_name_get, which wants the same mutex, and
    // must copy the text, as the string is freed right after.
    teko_pubsub_publish(instance->on_change, message);
    teko_string_free(message);
    return true;
}

TekoPubSub* device_name_get_pubsub(DeviceName* instance) {
    teko_check(instance);
    // Needs no lock: the pointer is set in alloc and not reassigned afterwards.
    return instance->on_change;
}

namespace {

// The record's objects outlive the short-lived hook thread that makes them: they are left out of
// its heap balance, which would report them when the thread ends.
class UntracedScope {
public:
    UntracedScope()
        : thread_(teko_thread_get_current_id())
        , traced_(memmgr_heap_get_thread_memory(thread_) != kUntraced) {
        if(traced_) memmgr_heap_disable_thread_trace(thread_);
    }
    ~UntracedScope() {
        if(traced_) memmgr_heap_enable_thread_trace(thread_);
    }
    UntracedScope(const UntracedScope&) = delete;
    UntracedScope& operator=(const UntracedScope&) = delete;

private:
    static constexpr size_t kUntraced = 0xFFFFFFFFu;
    // Must stay declared before traced_, whose initialiser uses it.
    TekoThreadId thread_;
    bool traced_;
};

}  // namespace

void device_name_startup(void) {
    DeviceName* instance = nullptr;
    {
        UntracedScope untraced;
        instance = device_name_alloc();
        teko_record_create(RECORD_DEVICE_NAME, instance);
    }
    // Allocated after the untraced scope has ended, so it counts in the thread's heap balance and
    // the free below evens it out.
    TekoString* name = teko_string_alloc();
    device_name_get(instance, name);
    TEKO_LOG_I(TAG, "Device name: %s", teko_string_get_cstr(name));
    teko_string_free(name);
}
