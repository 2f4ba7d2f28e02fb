#pragma once
// The whole firmware booted in this process on a simulated board: the co-processor simulator
// beside it with a control connection, a card, and the HTTP API and the TCP console on free
// loopback ports where a test or benchmark asks for them. One boot per process, as for
// FirmwareRunner.

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "host_testing/firmware_runner.h"
#include "intercom_test/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace host_testing {

struct SimulatedBoardOptions {
    // The co-processor simulator on the board wire, and a control connection to it.
    bool simulator = true;
    bool http_api = false;
    bool tcp_console = false;
    // Where the simulator keeps its sockets and state; empty: a temporary folder of the board's own.
    std::string simulator_folder = {};
    // The board's state folder; empty: a fresh one of the runner's own.
    std::string state_dir = {};
    // Called with the card's main volume as a host folder once the card exists, before the boot.
    std::function<void(const std::string& card)> prepare_card = {};
    // The runner is never deleted: the firmware runs on, and its state folder stays, until the
    // process ends. Otherwise the board's end removes the state folder.
    bool keep_firmware = false;
    // Called with the board settings before they take effect (a co-processor of the test's own,
    // a reset handler ...).
    std::function<void(HostBoardConfig& config)> adjust_config = {};
    // For each sign of life the boot waits for.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

class SimulatedBoard {
public:
    explicit SimulatedBoard(SimulatedBoardOptions options = {});
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // Starts the simulator and connects to its control socket, so that the simulated world can be
    // set up before the firmware starts (the switch position ...). start() does it otherwise.
    testing::AssertionResult start_simulator();
    // Starts the firmware (the simulator first, where it does not run yet) without waiting for it.
    testing::AssertionResult start();
    // start(), then waits until the firmware says its start-up is complete, and where the board
    // has them: the link in sync, the HTTP API listening, the TCP console started. A failure
    // carries the console.
    testing::AssertionResult boot();
    // boot() for benchmarks and other programs: on a failure the reason goes to stderr and the
    // process ends with exit code 1.
    void boot_or_exit();

    FirmwareRunner& runner() { return *runner_; }
    const FirmwareRunner& runner() const { return *runner_; }
    board_control::CoprocControl& control() { return control_; }
    board_control::CoprocSimulator& simulator() { return *simulator_; }
    uint16_t http_port() const { return http_port_; }
    uint16_t console_port() const { return console_port_; }

private:
    testing::AssertionResult failure(const std::string& what) const;
    bool wait_for(const std::string& text) const;

    SimulatedBoardOptions options_;
    std::optional<intercom_test::TempFolder> folder_;
    std::unique_ptr<board_control::CoprocSimulator> simulator_;
    board_control::CoprocControl control_;
    uint16_t http_port_ = 0;
    uint16_t console_port_ = 0;
    bool card_ready_ = false;
    std::unique_ptr<FirmwareRunner> runner_;
};

}  // namespace host_testing
