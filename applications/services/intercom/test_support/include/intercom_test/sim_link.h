#pragma once
// The firmware's link to the co-processor simulator, both in this process: the simulator on a
// thread of its own (fresh state in a temporary folder), the board wire pointed at it, a client
// of its control socket, and the intercom service.

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "intercom_test/harness.h"

#include <memory>

namespace intercom_test {

class SimLink {
public:
    // `start_service` false: the test starts the intercom service itself (start_service()).
    explicit SimLink(bool start_simulator = true);
    ~SimLink();
    SimLink(const SimLink&) = delete;
    SimLink& operator=(const SimLink&) = delete;

    // Starts the simulator (when the constructor did not) and connects the control client.
    void start_simulator();
    void start_service();
    bool wait_synced(std::chrono::milliseconds timeout = 10s) { return service_->wait_synced(timeout); }
    Intercom* intercom() { return service_->intercom(); }
    // Stops the intercom service (owners and subscribers must be gone).
    void stop_service();

    board_control::CoprocControl control;
    const std::string& folder() const { return folder_.path(); }

private:
    TempFolder folder_;
    board_control::CoprocSimulator simulator_;
    std::unique_ptr<IntercomService> service_;
};

}  // namespace intercom_test
