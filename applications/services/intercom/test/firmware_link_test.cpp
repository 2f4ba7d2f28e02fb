// The whole firmware with the co-processor simulator: the link comes up at boot, a key pressed
// on the simulator reaches "input_events", and the mode switch moves the switch-position state.

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "host_testing/firmware_runner.h"
#include "input/input.h"
#include "intercom_test/harness.h"
#include "teko/core/memmgr.h"
#include "teko/core/pubsub.h"
#include "teko/core/record.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace intercom_test;

// Guards g_events, which the subscriber callback fills while the test polls it.
std::mutex g_mutex;
std::vector<InputEvent> g_events;

void on_input(const void* message, void*) {
    // Must stay in scope until push_back is done, since the vector may grow there.
    MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(*static_cast<const InputEvent*>(message));
}

// Types of the events seen for `key`, in order.
std::vector<InputType> types_of(InputKey key) {
    // Builds a filtered copy under the lock, so the caller can compare it while more events
    // arrive.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<InputType> types;
    for(const InputEvent& event : g_events) {
        if(event.key == key) types.push_back(event.type);
    }
    return types;
}

TEST(FirmwareLink, KeysAndSwitchReachTheFirmware) {
    TempFolder folder;
    board_control::CoprocSimulator simulator(folder.path() + "/sim", 50);
    ASSERT_TRUE(simulator.start());
    FirmwareRunner runner([&](HostBoardConfig& config) { config.coproc_socket = simulator.socket_path(); });
    runner.boot();
    // The link has to be up before the simulator is asked about channels; the text includes the
    // colour reset that the log prints before the message.
    ASSERT_NE(runner.wait_for_console("[I][IntercomSrv] \033[0mLink in sync\r\n", 10s), std::string::npos) << runner.console();

    board_control::CoprocControl control;
    ASSERT_TRUE(control.connect(simulator.control_path()));
    // The click below is sent only once the simulator reports channel 0 open.
    ASSERT_EQ(control.request("wait open 0 5000"), "OK");
    TekoPubSub* input_events = static_cast<TekoPubSub*>(teko_record_open(RECORD_INPUT_EVENTS));
    Input* input = static_cast<Input*>(teko_record_open(RECORD_INPUT));
    // Subscribed before the click, so that the press is recorded as well.
    teko_pubsub_subscribe(input_events, on_input, nullptr);

    ASSERT_TRUE(control.click(board_control::Button::Start, 0));
    // Waits for three events, then compares the full list, so a wrong order or an extra event
    // already recorded fails.
    ASSERT_TRUE(eventually([] { return types_of(InputKeyStart).size() >= 3; }));
    EXPECT_EQ(types_of(InputKeyStart), (std::vector<InputType>{InputTypePress, InputTypeShort, InputTypeRelease}));

    ASSERT_TRUE(control.set_switch(board_control::SwitchPosition::Settings));
    ASSERT_TRUE(eventually([&] {
        uint8_t position = 0;
        // The switch is polled as a state, not counted as an event: only the position it settles
        // on matters.
        teko_state_get(input_get_switch_pos(input), &position);
        return position == InputSwitchPositionSettings;
    }));
    // Checked last, to cover the traffic of both the key and the switch.
    EXPECT_EQ(runner.console().find("Corrupted frame"), std::string::npos);
}

}  // namespace
