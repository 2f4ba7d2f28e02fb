#include "teko/core/record.h"

#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/mutex.h"

#include <map>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kRecordPublished = 1u << 0;

struct TekoRecordData {
    TekoEventFlag* flags;
    void* data;
    size_t holders_count;
};

// Entries are allocated one by one, so a pointer to an entry stays valid while others change.
struct TekoRecord {
    TekoMutex* mutex;
    std::map<std::string, std::unique_ptr<TekoRecordData>> records;
};

TekoRecord* g_record = nullptr;

class RegistryLock {
public:
    RegistryLock() {
        teko_check(g_record);
        teko_check(teko_mutex_acquire(g_record->mutex, TekoWaitForever) == TekoStatusOk);
    }
    ~RegistryLock() {
        teko_check(teko_mutex_release(g_record->mutex) == TekoStatusOk);
    }
};

TekoRecordData* get_or_create(const char* name) {
    auto& slot = g_record->records[name];
    if(!slot) {
        slot = std::make_unique<TekoRecordData>();
        slot->flags = teko_event_flag_alloc();
    }
    return slot.get();
}

TekoRecordData* find(const char* name) {
    auto found = g_record->records.find(name);
    return found == g_record->records.end() ? nullptr : found->second.get();
}

}  // namespace

void teko_record_init(void) {
    teko_check(!g_record);
    g_record = new TekoRecord{};
    g_record->mutex = teko_mutex_alloc(TekoMutexTypeNormal);
}

bool teko_record_exists(const char* name) {
    teko_check(name);
    RegistryLock lock;
    return find(name) != nullptr;
}

void teko_record_create(const char* name, void* data) {
    teko_check(name);
    RegistryLock lock;
    TekoRecordData* record = get_or_create(name);
    teko_check(record->data == nullptr);
    record->data = data;
    teko_event_flag_set(record->flags, kRecordPublished);
}

void* teko_record_open(const char* name) {
    teko_check(name);
    TekoRecordData* record;
    {
        RegistryLock lock;
        record = get_or_create(name);
        record->holders_count++;
    }
    // Waits outside the registry lock; the raised holder count keeps the entry alive.
    teko_event_flag_wait(record->flags, kRecordPublished, TekoFlagWaitAny | TekoFlagNoClear, TekoWaitForever);
    return record->data;
}

void teko_record_close(const char* name) {
    teko_check(name);
    RegistryLock lock;
    TekoRecordData* record = find(name);
    teko_check(record);
    teko_check(record->holders_count > 0);
    record->holders_count--;
}

bool teko_record_destroy(const char* name) {
    teko_check(name);
    RegistryLock lock;
    auto found = g_record->records.find(name);
    teko_check(found != g_record->records.end());
    if(found->second->holders_count != 0) return false;
    teko_event_flag_free(found->second->flags);
    g_record->records.erase(found);
    return true;
}
