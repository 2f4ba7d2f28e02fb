#pragma once
// Test helpers: a storage service on a card of its own.

#include "card_test/card_fixture.h"

#include <storage/storage.h>
#include <teko/core/thread.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

namespace storage_test {

// Runs a storage service (start-up checks included) on its own thread and publishes it as the
// "storage" record until stopped.
class StorageService {
public:
    StorageService() = default;
    ~StorageService();
    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;

    void start();
    void stop();
    Storage* get() const {
        return storage_;
    }

private:
    struct Shared;
    Shared* shared_ = nullptr;
    TekoThread* thread_ = nullptr;
    Storage* storage_ = nullptr;
};

// Collects the log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    bool contains(const std::string& text) const;
    std::string text() const;

private:
    static void handler(const uint8_t* data, size_t size, void* context);
    mutable std::mutex mutex_;
    std::string text_;
};

// A fresh partitioned card with the service running on it for every test.
class StorageTest : public testing::Test {
protected:
    void SetUp() override {
        service_.start();
        storage_ = service_.get();
    }
    void TearDown() override {
        service_.stop();
    }

    // Runs `body` on a new thread with the application id `appid` and waits for it.
    static void run_as(const char* appid, std::function<void()> body);
    // A whole file through the service ("" and false when it cannot be read).
    std::string read(const char* path, bool* ok = nullptr);
    bool write(const char* path, const std::string& content);

    card_test::TempBoardState board_;
    StorageService service_;
    Storage* storage_ = nullptr;
};

}  // namespace storage_test
