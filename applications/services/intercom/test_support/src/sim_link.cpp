/*
 * Brings up and takes down the simulator, its control client and the intercom service in a fixed
 * order. The service stops first, while its peer is still there, and the folder is removed after
 * the simulator that uses it.
 */
#include "intercom_test/sim_link.h"

#include "board_control/board_control.h"

#include <gtest/gtest.h>

namespace intercom_test {

SimLink::SimLink(bool start)
    : simulator_(folder_.path() + "/sim") {
    board_control::coproc_connect(folder_.path() + "/sim/coproc.sock");
    if(start) start_simulator();
}

SimLink::~SimLink() {
    stop_service();
    control.close();
    simulator_.stop();
    board_control::coproc_connect("");
}

// ASSERT macros need a function returning void, so these checks cannot sit in the constructor. A
// failure leaves only this function; the caller carries on and has to check for it.
void SimLink::start_simulator() {
    ASSERT_TRUE(simulator_.start());
    ASSERT_TRUE(control.connect(simulator_.control_path()));
    ASSERT_TRUE(board_control::coproc_connected(5000));
    // The chip has booted and waits for the firmware's handshake.
    ASSERT_EQ(control.request("wait idle 5000"), "OK");
}

void SimLink::start_service() {
    service_ = std::make_unique<IntercomService>();
}

void SimLink::stop_service() {
    if(service_) service_->stop();
    service_.reset();
}

}  // namespace intercom_test
