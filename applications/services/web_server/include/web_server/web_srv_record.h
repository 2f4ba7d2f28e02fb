#pragma once
// Records of other services as the web thread opens them: it serves every client, so it does not
// wait for a record. A route whose service is not there answers 503 instead.

#include <teko/core/record.h>

#include <cstdint>

// How long after the system's start a request may still wait for a service's record to appear.
inline constexpr uint32_t kWebSrvRecordWaitMs = 1000;

// The record when it is published; null when it is not. Only within `wait_ms` of the system's
// start does the call wait for it (at most until then); afterwards it never waits.
void* web_srv_record_open(const char* name, uint32_t wait_ms);

// A record held for a scope; false when the service is not there.
template <typename T>
class WebSrvRecord {
public:
    explicit WebSrvRecord(const char* name, uint32_t wait_ms = kWebSrvRecordWaitMs)
        : name_(name)
        , data_(static_cast<T*>(web_srv_record_open(name, wait_ms))) {
    }
    ~WebSrvRecord() {
        if(data_) teko_record_close(name_);
    }
    WebSrvRecord(const WebSrvRecord&) = delete;
    WebSrvRecord& operator=(const WebSrvRecord&) = delete;
    explicit operator bool() const {
        return data_ != nullptr;
    }
    T* get() const {
        return data_;
    }

private:
    const char* name_;
    T* data_;
};
