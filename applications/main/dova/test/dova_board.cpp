/*
 * Drives the firmware on a simulated board and observes it mainly through its console. Boot has to
 * succeed before the other calls are of use. Waits take a console position and return the one
 * after the match, so a test can chain them and never match the same line twice. Timer and clock
 * queries run on a firmware thread and hand their results back through captured locals.
 */
#include "dova_board.h"

#include "sntp/sntp.h"
#include "teko/core/log.h"
#include "teko/core/record.h"
#include "teko_hal/host_card.h"
#include "teko_test/test_support.h"

#include <host_kernel/sim_clock.h>

#include <thread>


namespace dova_test {

DovaBoard::DovaBoard(const std::string& folder, const std::string& state_dir, bool http_api)
    : board_({
          .http_api = http_api,
          .simulator_folder = folder,
          .state_dir = state_dir,
          .prepare_card = [](const std::string&) { host_card_install_assets(APPS_ASSETS_DIR); },
          .keep_firmware = true,
      }) {}

bool DovaBoard::boot(const char* switch_word, const char* first_app, bool press_start) {
    // The simulator comes up and its switch is set before the firmware starts, so the firmware
    // finds the switch in place from the beginning.
    if(!board_.start_simulator() || !control().ok(std::string("switch ") + switch_word)) return false;
    if(!board_.start()) return false;
    size_t at = wait("[I][Loader] \033[0mStarting Power On\r\n", 0, 15s);
    if(at == std::string::npos) return false;
    // The scenes and sounds log at debug level (set after the log's own start).
    teko_log_set_level(TekoLogLevelDebug);
    if(!control().ok("wait open 0 10000")) return false;
    // A fresh device waits for Start; one set up before goes on by itself.
    if(!press_start) {
        return board_.runner().wait_for_console("First power-on: waiting for Start", 10s, at) != std::string::npos;
    }
    // The whole console is searched first, then one more second is allowed for the message. If it
    // does not come, the device counts as already set up and Start is not pressed.
    if(board_.runner().console().find("First power-on: waiting for Start") != std::string::npos ||
       board_.runner().wait_for_console("First power-on: waiting for Start", 1s, at) != std::string::npos) {
        if(!control().click(board_control::Button::Start)) return false;
    }
    return wait(std::string("[I][Loader] \033[0mStarting ") + first_app + "\r\n", at, 15s) != std::string::npos;
}

size_t DovaBoard::wait(const std::string& text, size_t from, std::chrono::milliseconds timeout) {
    const size_t at = board_.runner().wait_for_console(text, timeout, from);
    // A failed wait passes npos on unchanged; adding the length to it would wrap into a small,
    // valid-looking position.
    return at == std::string::npos ? at : at + text.size();
}

size_t DovaBoard::wait_scene(const std::string& name, size_t from, std::chrono::milliseconds timeout) {
    return wait("[D][DovaApp] \033[0mScene " + name + "\r\n", from, timeout);
}

bool DovaBoard::click(board_control::Button button) {
    constexpr int kHoldMs = 50;
    if(!control().click(button, kHoldMs)) return false;
    // The wait covers the 50 ms hold plus a 50 ms margin, 100 ms in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs + 50));
    return true;
}

size_t DovaBoard::mark() const {
    return board_.runner().console().size();
}

std::string DovaBoard::console() const {
    return board_.runner().console();
}

std::string DovaBoard::console_from(size_t from) const {
    // One copy is used for both the length check and the cut, as the console may grow between two
    // reads.
    const std::string text = board_.runner().console();
    return from < text.size() ? text.substr(from) : std::string();
}

// The record is open only while the body runs, so the body must not keep the timer's pointer.
void DovaBoard::with_timer(const std::function<void(DovaTimer*)>& body) {
    teko_test::run_on_thread([&] {
        DovaTimer* timer = static_cast<DovaTimer*>(teko_record_open(RECORD_DOVA_TIMER));
        body(timer);
        teko_record_close(RECORD_DOVA_TIMER);
        return 0;
    });
}

DovaTimerState DovaBoard::timer_state() {
    DovaTimerState state = DovaTimerStateMax;
    with_timer([&](DovaTimer* timer) { state = dova_timer_get_state(timer); });
    return state;
}

DovaTimerTime DovaBoard::timer_time() {
    DovaTimerTime time{};
    with_timer([&](DovaTimer* timer) { dova_timer_get_time(timer, &time); });
    return time;
}

DovaTimerConfig DovaBoard::timer_config() {
    DovaTimerConfig config{};
    with_timer([&](DovaTimer* timer) { dova_timer_get_config(timer, &config); });
    return config;
}

uint64_t DovaBoard::utc_ms() {
    uint64_t now = 0;
    teko_test::run_on_thread([&] {
        Sntp* sntp = static_cast<Sntp*>(teko_record_open(RECORD_SNTP));
        now = sntp_get_utc_timestamp_ms(sntp);
        teko_record_close(RECORD_SNTP);
        return 0;
    });
    return now;
}

void DovaBoard::advance_s(uint32_t seconds) {
    // Widened before multiplying: 5,000,000 s is 5,000,000,000 ms, which does not fit in 32 bits.
    sim_clock_advance_ms(static_cast<uint64_t>(seconds) * 1000);
}

const std::string& DovaBoard::state_dir() const {
    return board_.runner().state_dir();
}

}  // namespace dova_test
