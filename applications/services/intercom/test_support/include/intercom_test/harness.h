#pragma once
// Test helpers for the link and the services on it: a temporary folder, a log capture, a
// service run on a firmware thread of its own, and the intercom service with its events.

#include "intercom/intercom.h"
#include "teko/core/thread.h"
#include "teko_test/test_support.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace intercom_test {

using namespace std::chrono_literals;

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Everything the log writes while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;
    size_t count(const std::string& needle) const;
    bool wait_for(const std::string& needle, std::chrono::milliseconds timeout, size_t occurrences = 1) const;

private:
    static void on_log(const uint8_t* data, size_t size, void* context);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string text_;
};

using teko_test::eventually;
using teko_test::ServiceThread;

// Sync-state and error events of a link, as they were published.
class IntercomEvents {
public:
    explicit IntercomEvents(Intercom* intercom);
    ~IntercomEvents();
    IntercomEvents(const IntercomEvents&) = delete;
    IntercomEvents& operator=(const IntercomEvents&) = delete;

    // "sync:1", "sync:0" and "error:<message>" in order.
    std::vector<std::string> seen() const;
    bool wait_for(const std::string& event, std::chrono::milliseconds timeout = 5s, size_t occurrences = 1) const;
    size_t count(const std::string& event) const;

private:
    static void on_event(const void* message, void* context);
    Intercom* intercom_;
    void* subscription_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> seen_;
};

// The intercom service on a thread of its own, allocated, run and freed there.
class IntercomService {
public:
    IntercomService();
    ~IntercomService();
    IntercomService(const IntercomService&) = delete;
    IntercomService& operator=(const IntercomService&) = delete;

    // The link object as soon as its record exists (before the initial synchronisation).
    Intercom* intercom();
    // True once the initial synchronisation is done.
    bool wait_synced(std::chrono::milliseconds timeout = 10s);
    // Stops and frees the link; every channel owner and subscriber must be gone.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Intercom* intercom_ = nullptr;
    bool synced_ = false;
    bool record_open_ = false;
    std::unique_ptr<ServiceThread> thread_;
};

}  // namespace intercom_test
