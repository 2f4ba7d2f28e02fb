/*
 * Runs a real storage service on a thread of its own for tests, with helpers to capture the log
 * and to move whole files through the service. The service object is created, used and freed on
 * that thread, while the test side only borrows its pointer. Starting waits for the object to
 * exist before publishing it as a record; stopping withdraws the record first, then ends and joins
 * the thread.
 */
#include "storage_test/storage_fixture.h"

#include "teko_test/test_support.h"

#include "storage_i.h"

#include <teko/core/check.h>
#include <teko/core/event_flag.h>
#include <teko/core/log.h>
#include <teko/core/memmgr.h>
#include <teko/core/record.h>

#include <atomic>

namespace storage_test {

namespace {

constexpr uint32_t kPollTicks = 5;
constexpr uint32_t kReadyFlag = 1;

}  // namespace

// The block both threads share. The plain storage pointer is written before the ready flag is set
// and read only after waiting for it, so the flag orders the two accesses; stop is atomic because
// it is polled while the other thread may write it.
struct StorageService::Shared {
    std::atomic<bool> stop{false};
    Storage* storage = nullptr;
    TekoEventFlag* ready = nullptr;
};

StorageService::~StorageService() {
    // Does nothing if the test has already stopped the service.
    stop();
}

void StorageService::start() {
    // A second start without a stop would lose the running thread and its shared block.
    teko_check(!thread_);
    shared_ = new Shared();
    shared_->ready = teko_event_flag_alloc();
    thread_ = teko_thread_alloc_ex(
        "StorageSrv", 8192,
        [](void* context) -> int32_t {
            auto* shared = static_cast<Shared*>(context);
            Storage* app = storage_app_alloc();
            // Must come before the ready flag, so that the POSIX calls work as soon as start()
            // returns.
            storage_posix_api_init(app);
            shared->storage = app;
            teko_event_flag_set(shared->ready, kReadyFlag);
            while(!shared->stop) storage_app_process_message(app, kPollTicks);
            storage_posix_api_deinit();
            storage_app_free(app);
            return 0;
        },
        shared_);
    teko_thread_set_appid(thread_, "storage");
    teko_thread_start(thread_);
    teko_event_flag_wait(shared_->ready, kReadyFlag, TekoFlagWaitAny, TekoWaitForever);
    storage_ = shared_->storage;
    teko_record_create(RECORD_STORAGE, storage_);
}

void StorageService::stop() {
    if(!thread_) return;
    // Withdrawn while the service still runs, so nobody can open a record whose object is being
    // freed.
    teko_check(teko_record_destroy(RECORD_STORAGE));
    shared_->stop = true;
    // The thread reads the shared block until it ends, so nothing in it may be freed before the
    // join.
    teko_thread_join(thread_);
    teko_thread_free(thread_);
    teko_event_flag_free(shared_->ready);
    delete shared_;
    thread_ = nullptr;
    shared_ = nullptr;
    storage_ = nullptr;
}

LogCapture::LogCapture() {
    teko_log_add_handler(handler, this);
}

LogCapture::~LogCapture() {
    teko_log_remove_handler(handler, this);
}

void LogCapture::handler(const uint8_t* data, size_t size, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    // Whatever thread logs, the captured text is test memory, not firmware memory.
    const MemmgrHostAllocScope host_memory;
    // Log lines can come from several threads while the test reads the text.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_.append(reinterpret_cast<const char*>(data), size);
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.find(text) != std::string::npos;
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void StorageTest::run_as(const char* appid, std::function<void()> body) {
    teko_test::run_as(appid, std::move(body));
}

std::string StorageTest::read(const char* path, bool* ok) {
    File* file = storage_file_alloc(storage_);
    std::string content;
    bool opened = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(opened) {
        content.resize(static_cast<size_t>(storage_file_size(file)));
        // A short read counts as a failure. An empty file succeeds with 0 == 0, so only ok tells
        // it from a file that could not be read.
        opened = storage_file_read(file, content.data(), content.size()) == content.size();
    }
    storage_file_free(file);
    if(ok) *ok = opened;
    return opened ? content : std::string();
}

bool StorageTest::write(const char* path, const std::string& content) {
    File* file = storage_file_alloc(storage_);
    // Replaces existing content. A short write, as on a full volume, gives false but leaves the
    // part already written.
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, content.data(), content.size()) == content.size();
    storage_file_free(file);
    return ok;
}

}  // namespace storage_test
