/*
 * Helpers for tests that run firmware services in this process: a temporary folder, recorders for
 * log output and intercom events, and an owner for the intercom service thread. The two recorders
 * work alike: a static callback, registered with the object as its context, appends under the
 * mutex and notifies, so a test thread can block in wait_for until enough matches exist. The
 * service wrapper allocates, runs and frees the link on one thread, while the test side reaches it
 * through its record. Recorders register in their constructor and unregister in their destructor,
 * so an IntercomEvents must be gone before the service it listens to is stopped.
 */
#include "intercom_test/harness.h"

#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/pubsub.h"
#include "teko/core/record.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace intercom_test {

TempFolder::TempFolder() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/dova_link_XXXXXX";
    if(!mkdtemp(pattern)) std::abort();
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload reports failure without throwing a filesystem error, which must not
    // leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

LogCapture::LogCapture() {
    teko_log_add_handler(on_log, this);
}

LogCapture::~LogCapture() {
    teko_log_remove_handler(on_log, this);
}

void LogCapture::on_log(const uint8_t* data, size_t size, void* context) {
    LogCapture* self = static_cast<LogCapture*>(context);
    // The capture belongs to the test, not to the firmware thread that logs.
    MemmgrHostAllocScope host;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }
    self->changed_.notify_all();
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

namespace {
// Counts matches that do not overlap, since each search resumes after the previous match: "aa" is
// found twice in "aaaa". The needle must not be empty, because the search advances by its length.
size_t occurrences_in(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) count++;
    return count;
}
}  // namespace

size_t LogCapture::count(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return occurrences_in(text_, needle);
}

// Searches everything captured since construction, so a line logged before the call counts too. To
// wait for a new line, take count() first and ask for one more.
bool LogCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout, size_t occurrences) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return occurrences_in(text_, needle) >= occurrences; });
}

IntercomEvents::IntercomEvents(Intercom* intercom)
    : intercom_(intercom) {
    subscription_ = teko_pubsub_subscribe(intercom_get_pubsub(intercom), on_event, this);
}

IntercomEvents::~IntercomEvents() {
    teko_pubsub_unsubscribe(intercom_get_pubsub(intercom_), static_cast<TekoPubSubSubscription*>(subscription_));
}

void IntercomEvents::on_event(const void* message, void* context) {
    IntercomEvents* self = static_cast<IntercomEvents*>(context);
    const IntercomEvent* event = static_cast<const IntercomEvent*>(message);
    // Channel-ready events are not recorded. A sync change becomes "sync:1" or "sync:0", and the
    // remaining types are stored as "error:" plus their message.
    if(event->type == IntercomEventTypeChannelReady) return;
    MemmgrHostAllocScope host;
    std::string text = event->type == IntercomEventTypeSyncStateChanged ? std::string("sync:") + (event->is_in_sync ? "1" : "0") :
                                                                           std::string("error:") + event->message;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_.push_back(std::move(text));
    }
    self->changed_.notify_all();
}

std::vector<std::string> IntercomEvents::seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

size_t IntercomEvents::count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Compares the whole text, unlike LogCapture, which looks for a substring: "error:" alone does
    // not match an error that has a message.
    for(const std::string& s : seen_) n += s == event;
    return n;
}

bool IntercomEvents::wait_for(const std::string& event, std::chrono::milliseconds timeout, size_t occurrences) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for(const std::string& s : seen_) n += s == event;
        return n >= occurrences;
    });
}

IntercomService::IntercomService() {
    thread_ = std::make_unique<ServiceThread>("IntercomSrv", [this] {
        Intercom* intercom = intercom_alloc();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set once intercom_alloc has returned, and not cleared afterwards. Later changes of
            // the sync state show up in IntercomEvents, not in wait_synced().
            synced_ = true;
        }
        changed_.notify_all();
        intercom_run(intercom);
        intercom_free(intercom);
    });
}

IntercomService::~IntercomService() {
    stop();
}

Intercom* IntercomService::intercom() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The record is opened once and held until stop(), so repeated calls need only one matching
    // close.
    if(!record_open_) {
        intercom_ = static_cast<Intercom*>(teko_record_open(RECORD_INTERCOM));
        record_open_ = true;
    }
    return intercom_;
}

bool IntercomService::wait_synced(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return synced_; });
}

// May be called again, as the destructor does: without a thread it returns at once. The pointer is
// fetched first, opening the record if no test did, and the record is closed before the loop is
// told to end, because the service thread goes on to free the link. The pointer stays valid for
// intercom_stop, as intercom_free runs only after intercom_run returns.
void IntercomService::stop() {
    if(!thread_) return;
    Intercom* link = intercom();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        teko_record_close(RECORD_INTERCOM);
        record_open_ = false;
    }
    intercom_stop(link);
    thread_->join();
    thread_.reset();
}

}  // namespace intercom_test
