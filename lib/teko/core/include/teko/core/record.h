#pragma once
// Named records: services publish their main object, everyone else opens it by name.

void teko_record_init(void);
bool teko_record_exists(const char* name);
void teko_record_create(const char* name, void* data);
void* teko_record_open(const char* name);
void teko_record_close(const char* name);
bool teko_record_destroy(const char* name);

// Opens a record for a scope.
template <typename T>
class TekoRecordHolder {
public:
    explicit TekoRecordHolder(const char* name)
        : name_(name)
        , data_(static_cast<T*>(teko_record_open(name))) {
    }
    ~TekoRecordHolder() {
        teko_record_close(name_);
    }
    TekoRecordHolder(const TekoRecordHolder&) = delete;
    TekoRecordHolder& operator=(const TekoRecordHolder&) = delete;
    T* get() const {
        return data_;
    }
    T* operator->() const {
        return data_;
    }

private:
    const char* name_;
    T* data_;
};
