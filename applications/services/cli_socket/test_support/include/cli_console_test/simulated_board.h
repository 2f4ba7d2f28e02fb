#pragma once
// The whole firmware booted in the test's process with the co-processor simulator beside it and
// its TCP console on a free loopback port, for tests that drive both the console and the
// simulated chip's world.

#include "cli_console_test/console_client.h"

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "host_testing/firmware_runner.h"
#include "intercom_test/harness.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace console_test {

class SimulatedBoard {
public:
    SimulatedBoard()
        : simulator_(folder_.path() + "/sim", 50) {}

    // Boots until the link is in sync, the console listens and the simulator's control socket
    // answers.
    testing::AssertionResult boot() {
        using namespace std::chrono_literals;
        if(!simulator_.start()) return testing::AssertionFailure() << "the simulator did not start";
        port_ = free_port();
        runner_ = std::make_unique<FirmwareRunner>([this](HostBoardConfig& config) {
            config.coproc_socket = simulator_.socket_path();
            config.tcp_console = "127.0.0.1:" + std::to_string(port_);
            host_board_configure(config);
            host_card_create_default();
        });
        runner_->boot();
        if(runner_->wait_for_console("[I][IntercomSrv] \033[0mLink in sync\r\n", 10s) == std::string::npos ||
            runner_->wait_for_console("[CliSocketServer] \033[0mStarted", 10s) == std::string::npos) {
            return testing::AssertionFailure() << runner_->console();
        }
        if(!control_.connect(simulator_.control_path())) return testing::AssertionFailure() << "no control socket";
        return testing::AssertionSuccess();
    }

    uint16_t console_port() const {
        return port_;
    }
    board_control::CoprocControl& control() {
        return control_;
    }
    FirmwareRunner& runner() {
        return *runner_;
    }

private:
    intercom_test::TempFolder folder_;
    board_control::CoprocSimulator simulator_;
    board_control::CoprocControl control_;
    uint16_t port_ = 0;
    std::unique_ptr<FirmwareRunner> runner_;
};

}  // namespace console_test
