#pragma once
// Test helpers for the display services and the GUI: the power service on the charger model, a
// stand-in for "light_sensor_events", services run on firmware threads of their own with their
// application ids, and a fixture with a card and the storage service.

#include "back_display/back_display.h"
#include "front_display/front_display.h"
#include "power/power.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/pubsub.h"
#include "teko/core/thread.h"
#include "teko_test/test_support.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace display_test {

using namespace std::chrono_literals;

using teko_test::eventually;
using teko_test::ServiceThread;

// A channel published as a record while it lives, for publishing by hand.
class ChannelStandIn {
public:
    explicit ChannelStandIn(const char* record);
    ~ChannelStandIn();
    ChannelStandIn(const ChannelStandIn&) = delete;
    ChannelStandIn& operator=(const ChannelStandIn&) = delete;
    void publish(void* message);

private:
    const char* record_;
    TekoPubSub* pubsub_;
};

// The record "light_sensor_events", for publishing levels by hand.
class LightEvents : public ChannelStandIn {
public:
    LightEvents();
    void publish(uint8_t level);
};

// A display service allocated, run and freed on its own thread.
template <typename Service>
class ServiceRunner {
public:
    struct Ops {
        const char* name;
        const char* appid;
        uint32_t stack;
        Service* (*alloc)();
        void (*run)(Service*);
        void (*stop)(Service*);
        void (*free)(Service*);
    };
    explicit ServiceRunner(Ops ops)
        : ops_(ops) {
    }
    ~ServiceRunner() {
        stop();
    }
    ServiceRunner(const ServiceRunner&) = delete;
    ServiceRunner& operator=(const ServiceRunner&) = delete;

    // Returns once the service's record exists.
    void start() {
        thread_ = std::make_unique<ServiceThread>(ops_.name, [this] {
            Service* service = ops_.alloc();
            service_.store(service);
            ops_.run(service);
            ops_.free(service);
        }, ops_.stack, ops_.appid);
        eventually([this] { return service_.load() != nullptr; }, 10s);
    }
    void stop() {
        if(!thread_) return;
        ops_.stop(service_.load());
        thread_->join();
        thread_.reset();
        service_.store(nullptr);
    }
    Service* get() const {
        return service_.load();
    }

private:
    Ops ops_;
    std::unique_ptr<ServiceThread> thread_;
    std::atomic<Service*> service_{nullptr};
};

std::unique_ptr<ServiceRunner<FrontDisplaySrv>> make_front_display();
// The power service, which reads the charger model: the battery is ready when the model has one.
std::unique_ptr<ServiceRunner<Power>> make_power();
std::unique_ptr<ServiceRunner<BackDisplaySrv>> make_back_display();

// A card with the storage service, the power service (a battery present unless a test removes it
// before `start_power`) and the light level stand-in, for every test.
class DisplayTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Host path of a file in an application's data folder on the card.
    std::string data_file(const std::string& appid, const std::string& name) const;
    // Puts a file there behind the storage service's back (the card is a host folder).
    bool write_data_file(const std::string& appid, const std::string& name, const std::string& content) const;

    // Starts the power service (SetUp does it); stops it first when it runs. Without a battery a
    // USB cable powers the board.
    void start_power(bool battery_present);

    std::unique_ptr<ServiceRunner<Power>> power_;
    std::unique_ptr<LightEvents> light_;
};

}  // namespace display_test
