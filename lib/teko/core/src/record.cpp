#include "teko/core/record.h"

#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/kernel.h"
#include "teko/core/mutex.h"

#include <map>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kRecordPublished = 1u << 0;
// Set when the last holder of a record being destroyed closes it.
constexpr uint32_t kRecordReleased = 1u << 1;

struct TekoRecordData {
    TekoEventFlag* flags;
    void* data;            // null while not published
    size_t holders_count;  // opens that got the object and have not closed it
    size_t waiters_count;  // opens waiting for the record to be published
    bool destroying;       // teko_record_destroy_unused waits for the holders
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

// Under the lock: removes an entry that nobody uses and that holds no object.
void erase_if_unused(const char* name) {
    auto found = g_record->records.find(name);
    if(found == g_record->records.end()) return;
    const TekoRecordData* record = found->second.get();
    if(record->data || record->holders_count || record->waiters_count || record->destroying) return;
    teko_event_flag_free(record->flags);
    g_record->records.erase(found);
}

// Waits for the record to be published, at most `timeout` ticks; the object held, or null.
void* open_waiting(const char* name, uint32_t timeout) {
    teko_check(name);
    TekoRecordData* record;
    {
        RegistryLock lock;
        record = get_or_create(name);
        if(record->data) {
            record->holders_count++;
            return record->data;
        }
        record->waiters_count++;
    }
    const uint32_t start = teko_get_tick();
    for(;;) {
        uint32_t wait = TekoWaitForever;
        if(timeout != TekoWaitForever) {
            const uint32_t passed = teko_get_tick() - start;
            wait = passed >= timeout ? 0 : timeout - passed;
        }
        // Waits outside the registry lock; the raised waiter count keeps the entry alive.
        const uint32_t result =
            teko_event_flag_wait(record->flags, kRecordPublished, TekoFlagWaitAny | TekoFlagNoClear, wait);
        RegistryLock lock;
        // Published and taken away again before this thread ran: wait for the next create.
        if(record->data) {
            record->waiters_count--;
            record->holders_count++;
            return record->data;
        }
        if((result & TekoFlagError) && timeout != TekoWaitForever && teko_get_tick() - start >= timeout) {
            record->waiters_count--;
            erase_if_unused(name);
            return nullptr;
        }
    }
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
    teko_check(data);
    RegistryLock lock;
    TekoRecordData* record = get_or_create(name);
    teko_check(record->data == nullptr && !record->destroying);
    record->data = data;
    teko_event_flag_set(record->flags, kRecordPublished);
}

void* teko_record_open(const char* name) {
    return open_waiting(name, TekoWaitForever);
}

void* teko_record_try_open(const char* name) {
    teko_check(name);
    RegistryLock lock;
    TekoRecordData* record = find(name);
    if(!record || !record->data) return nullptr;
    record->holders_count++;
    return record->data;
}

void* teko_record_open_timeout(const char* name, uint32_t timeout_ms) {
    const uint32_t ticks = teko_ms_to_ticks(timeout_ms);
    return open_waiting(name, ticks == TekoWaitForever ? TekoWaitForever - 1 : ticks);
}

void teko_record_close(const char* name) {
    teko_check(name);
    RegistryLock lock;
    TekoRecordData* record = find(name);
    teko_check(record);
    teko_check(record->holders_count > 0);
    record->holders_count--;
    if(record->holders_count == 0 && record->destroying) teko_event_flag_set(record->flags, kRecordReleased);
}

bool teko_record_destroy(const char* name) {
    teko_check(name);
    RegistryLock lock;
    auto found = g_record->records.find(name);
    teko_check(found != g_record->records.end());
    TekoRecordData* record = found->second.get();
    teko_check(!record->destroying);
    if(record->holders_count != 0 || record->waiters_count != 0) return false;
    teko_event_flag_free(record->flags);
    g_record->records.erase(found);
    return true;
}

void teko_record_destroy_unused(const char* name) {
    teko_check(name);
    TekoRecordData* record;
    {
        RegistryLock lock;
        record = find(name);
        teko_check(record && record->data && !record->destroying);
        record->data = nullptr;
        teko_event_flag_clear(record->flags, kRecordPublished | kRecordReleased);
        if(record->holders_count == 0) {
            erase_if_unused(name);
            return;
        }
        record->destroying = true;
    }
    // The raised `destroying` keeps the entry alive while this thread waits.
    teko_event_flag_wait(record->flags, kRecordReleased, TekoFlagWaitAny, TekoWaitForever);
    RegistryLock lock;
    teko_check(record->holders_count == 0);
    record->destroying = false;
    teko_event_flag_clear(record->flags, kRecordReleased);
    erase_if_unused(name);
}
