#pragma once
// Named records: services publish their main object, everyone else opens it by name.
//
// An open counts as a holder until the matching close. A record's owner never frees the object
// while somebody holds it: teko_record_destroy refuses then, teko_record_destroy_unused
// unpublishes at once and waits (without polling) for the last holder to close.

#include <cstdint>
#include <utility>

void teko_record_init(void);
bool teko_record_exists(const char* name);
void teko_record_create(const char* name, void* data);
// Waits for the record to be published, for as long as it takes.
void* teko_record_open(const char* name);
// Never waits: the published object (now held), or null when there is none at this moment.
void* teko_record_try_open(const char* name);
// Waits at most `timeout_ms` for the record to be published; null (nothing held) after that.
void* teko_record_open_timeout(const char* name, uint32_t timeout_ms);
void teko_record_close(const char* name);
// False (nothing changes) while somebody holds the record or waits for it.
bool teko_record_destroy(const char* name);
// Destroy once nobody holds it: the record is unpublished at once (try-opens get null, waiting
// opens wait for the next create), then the call waits until every holder has closed it. On
// return nobody holds the object. Holders must not wait for the caller while they hold it.
void teko_record_destroy_unused(const char* name);

// A record held for a scope, typed: no cast at the open. The plain constructor waits for the
// record; try_open and open_timeout may come back empty (false).
template <typename T>
class TekoRecordHolder {
public:
    explicit TekoRecordHolder(const char* name)
        : name_(name)
        , data_(static_cast<T*>(teko_record_open(name))) {
    }
    static TekoRecordHolder try_open(const char* name) {
        return TekoRecordHolder(name, static_cast<T*>(teko_record_try_open(name)));
    }
    static TekoRecordHolder open_timeout(const char* name, uint32_t timeout_ms) {
        return TekoRecordHolder(name, static_cast<T*>(teko_record_open_timeout(name, timeout_ms)));
    }
    TekoRecordHolder(TekoRecordHolder&& other) noexcept
        : name_(other.name_)
        , data_(std::exchange(other.data_, nullptr)) {
    }
    TekoRecordHolder& operator=(TekoRecordHolder&& other) noexcept {
        if(this != &other) {
            reset();
            name_ = other.name_;
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    ~TekoRecordHolder() {
        reset();
    }
    TekoRecordHolder(const TekoRecordHolder&) = delete;
    TekoRecordHolder& operator=(const TekoRecordHolder&) = delete;
    // Closes the record now (nothing held afterwards).
    void reset() {
        if(data_) teko_record_close(name_);
        data_ = nullptr;
    }
    explicit operator bool() const {
        return data_ != nullptr;
    }
    T* get() const {
        return data_;
    }
    T* operator->() const {
        return data_;
    }

private:
    TekoRecordHolder(const char* name, T* data)
        : name_(name)
        , data_(data) {
    }
    const char* name_;
    T* data_;
};
