#pragma once
// Shared pieces of the Matter service tests: the service on a firmware thread of its own, and a
// recorder of its events.

#include "matter/matter.h"

#include "intercom_test/harness.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace matter_test {

using namespace intercom_test;

// The service allocated, run and freed on its own thread.
class MatterService {
public:
    explicit MatterService(Intercom* intercom) {
        thread_ = std::make_unique<ServiceThread>("MatterSrv", [this, intercom] {
            MatterSrv* created = matter_alloc(intercom);
            matter_.store(created);
            matter_run(created);
            matter_free(created);
        });
        eventually([&] { return matter_.load() != nullptr; });
        teko_record_open(RECORD_MATTER);
    }
    ~MatterService() {
        teko_record_close(RECORD_MATTER);
        matter_stop(matter_.load());
        thread_->join();
    }
    MatterSrv* get() const { return matter_.load(); }

private:
    std::atomic<MatterSrv*> matter_{nullptr};
    std::unique_ptr<ServiceThread> thread_;
};

// Every event as "switch:on", "switch:off", "commissioning:<status>".
class MatterEvents {
public:
    explicit MatterEvents(MatterSrv* matter)
        : pubsub_(matter_get_pubsub(matter)) {
        subscription_ = teko_pubsub_subscribe(pubsub_, on_event, this);
    }
    ~MatterEvents() {
        teko_pubsub_unsubscribe(pubsub_, subscription_);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool wait_count(size_t count) {
        return eventually([&] { return seen().size() >= count; });
    }

private:
    static void on_event(const void* message, void* context) {
        MatterEvents* self = static_cast<MatterEvents*>(context);
        const MatterEvent* event = static_cast<const MatterEvent*>(message);
        MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
        std::lock_guard<std::mutex> lock(self->mutex_);
        if(event->type == MatterEventTypeSwitchState) {
            self->seen_.push_back(event->switch_state ? "switch:on" : "switch:off");
        } else {
            self->seen_.push_back("commissioning:" + std::to_string(event->commissioning));
        }
    }
    TekoPubSub* pubsub_;
    TekoPubSubSubscription* subscription_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

}  // namespace matter_test
