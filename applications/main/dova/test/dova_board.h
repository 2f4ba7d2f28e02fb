#pragma once
// The firmware on the simulated board for the application's system tests: the co-processor
// simulator, its controls, the console, and calls into the firmware made on a firmware thread.

#include "board_control/coproc_control.h"
#include "dova_timer/dova_timer.h"
#include "host_testing/simulated_board.h"

#include <chrono>
#include <functional>
#include <string>

namespace dova_test {

using namespace std::chrono_literals;

class DovaBoard {
public:
    // The simulator's sockets go into `folder`. `state_dir` empty: a fresh board state of the
    // runner's own; otherwise this folder, kept.
    // `http_api`: the HTTP API on a free loopback port (http_port).
    explicit DovaBoard(const std::string& folder, const std::string& state_dir = "", bool http_api = false);
    DovaBoard(const DovaBoard&) = delete;
    DovaBoard& operator=(const DovaBoard&) = delete;

    // Boots with the switch on `switch_word`, lets the power-on application finish (Start on a
    // fresh device) and waits for the loader to start `first_app`. False on a failure (the
    // console says why). Without `press_start` a fresh device is left waiting for Start.
    bool boot(const char* switch_word, const char* first_app, bool press_start = true);

    // Waits for `text` after `from`: the position after it, or npos.
    size_t wait(const std::string& text, size_t from, std::chrono::milliseconds timeout = 10s);
    // The same for the application's "Scene <name>" log line.
    size_t wait_scene(const std::string& name, size_t from, std::chrono::milliseconds timeout = 10s);
    size_t mark() const;
    std::string console() const;
    std::string console_from(size_t from) const;

    board_control::CoprocControl& control() { return board_.control(); }
    // A short press; returns once the button is up again, so that the next action follows it.
    bool click(board_control::Button button);
    bool wheel(int step) { return control().wheel(step); }

    // "off", "static" ... and "rrggbb" of the status lights; "on"/"off" of the Matter switch.
    std::string lights_preset() { return control().state_field("status_lights_preset"); }
    std::string lights_color() { return control().state_field("status_lights_color"); }
    std::string matter_switch() { return control().state_field("matter_switch"); }

    // Runs `body` on a firmware thread with the timer's instance.
    void with_timer(const std::function<void(DovaTimer*)>& body);
    DovaTimerState timer_state();
    DovaTimerTime timer_time();
    DovaTimerConfig timer_config();
    // UTC milliseconds of the device's clock.
    uint64_t utc_ms();

    // Moves the simulated clock (and with it the device's clock) forward at once.
    void advance_s(uint32_t seconds);

    const std::string& state_dir() const;
    uint16_t http_port() const { return board_.http_port(); }

private:
    host_testing::SimulatedBoard board_;  // keeps the firmware: it runs until the process ends
};

}  // namespace dova_test
