/*
 * Assembles a board from its options, then brings it up in stages. The constructor picks ports and
 * prepares settings and card; start() launches the simulator, connects its control socket and
 * boots the runner; boot() also waits for console lines proving each requested service is up.
 * Failures travel as assertion results with the console text attached.
 */
#include "host_testing/simulated_board.h"

#include "host_testing/free_port.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace host_testing {

namespace {

std::string loopback(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

SimulatedBoard::SimulatedBoard(SimulatedBoardOptions options)
    : options_(std::move(options)) {
    if(options_.simulator) {
        std::string folder = options_.simulator_folder;
        if(folder.empty()) folder = folder_.emplace().path();
        simulator_ = std::make_unique<board_control::CoprocSimulator>(folder + "/sim", 50);
    }
    // A port of 0 means the service was not asked for; the settings below and the waits in boot()
    // test for that.
    if(options_.http_api) http_port_ = free_port();
    if(options_.tcp_console) console_port_ = free_port();
    // The FirmwareRunner constructor calls this lambda immediately, so simulator_ and both ports
    // must already be set, and runner_ must not be used inside it.
    runner_ = std::make_unique<FirmwareRunner>([this](HostBoardConfig& config) {
        if(simulator_) config.coproc_socket = simulator_->socket_path();
        if(http_port_) config.http_api = loopback(http_port_);
        if(console_port_) config.tcp_console = loopback(console_port_);
        if(!options_.state_dir.empty()) config.state_dir = options_.state_dir;
        // Comes after the board's own settings, so the caller's changes win, and before they are
        // applied and the card is made.
        if(options_.adjust_config) options_.adjust_config(config);
        host_board_configure(config);
        card_ready_ = host_card_create_default();
        if(card_ready_ && options_.prepare_card) options_.prepare_card(host_card_volume_path(1));
    });
}

SimulatedBoard::~SimulatedBoard() {
    // Releasing the pointer skips the runner's destructor, which would remove the state folder.
    if(options_.keep_firmware) static_cast<void>(runner_.release());
}

testing::AssertionResult SimulatedBoard::start_simulator() {
    if(!simulator_) return failure("the board has no simulator");
    if(!simulator_->start()) return failure("the simulator did not start");
    if(!control_.connect(simulator_->control_path())) return failure("no control socket");
    return testing::AssertionSuccess();
}

testing::AssertionResult SimulatedBoard::start() {
    if(!card_ready_) return failure("the card could not be made");
    // A simulator already started through start_simulator() is kept, along with whatever was set
    // up over its control connection.
    if(simulator_ && !simulator_->running()) {
        if(auto started = start_simulator(); !started) return started;
    }
    runner_->boot();
    return testing::AssertionSuccess();
}

testing::AssertionResult SimulatedBoard::boot() {
    if(auto started = start(); !started) return started;
    // Each wait searches the console from its beginning, so the lines may appear in any order.
    // Each also gets the full timeout: with all four and the default 30 s, boot() can take about
    // 120 s to fail.
    if(!wait_for("Startup complete")) return failure("no start-up");
    if(simulator_ && !wait_for("Link in sync")) return failure("no link");
    if(http_port_ && !wait_for("Listening on")) return failure("no HTTP API");
    if(console_port_ && !wait_for("[CliSocketServer] \033[0mStarted")) return failure("no TCP console");
    return testing::AssertionSuccess();
}

void SimulatedBoard::boot_or_exit() {
    const auto booted = boot();
    if(booted) return;
    std::fprintf(stderr, "the firmware did not come up: %s\n", booted.message());
    std::fflush(stderr);
    _exit(1);  // the firmware's threads may run: no static destructors under them
}

testing::AssertionResult SimulatedBoard::failure(const std::string& what) const {
    return testing::AssertionFailure() << what << "; the console:\n" << runner_->console();
}

bool SimulatedBoard::wait_for(const std::string& text) const {
    return runner_->wait_for_console(text, options_.timeout) != std::string::npos;
}

}  // namespace host_testing
