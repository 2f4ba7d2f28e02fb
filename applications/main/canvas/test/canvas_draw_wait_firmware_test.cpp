// A draw that has to wait for the front, on the whole firmware: the web thread parks it and goes
// on serving everybody else. A fresh device's power-on application takes the exit request but
// stays until Start, so the canvas waits behind it for as long as the test likes.

#include "web_test_support.h"
#include "ws_test_client.h"

#include "board_control/coproc_control.h"
#include "host_testing/firmware_runner.h"
#include "host_testing/simulated_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* kOk = "{\"result\":\"OK\"}\n";
constexpr const char* kBody =
    R"({"app_id":"waiter","elements":[{"id":"t","type":"text","text":"888","font":"big"}]})";

// Binary frames of the stream within `duration`.
int frames_within(ws_test::Client& stream, std::chrono::milliseconds duration) {
    int count = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    for(;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if(left.count() <= 0) break;
        const ws_test::Frame frame = stream.next(static_cast<int>(left.count()));
        if(frame.op == ws_test::kOpBinary) count++;
        if(frame.op == ws_test::kClosed) break;
    }
    return count;
}

TEST(CanvasDrawWait, OtherClientsAndTheScreenStreamGoOnWhileADrawWaitsForTheFront) {
    host_testing::SimulatedBoard board({.http_api = true});
    ASSERT_TRUE(board.boot());
    FirmwareRunner& runner = board.runner();
    ASSERT_NE(runner.wait_for_console("First power-on: waiting for Start", 10s), std::string::npos)
        << runner.console();
    ASSERT_EQ(board.control().request("wait open 0 5000"), "OK");
    const uint16_t port = board.http_port();

    ws_test::Client stream;
    ASSERT_EQ(stream.open(port, "/api/screen/ws"), 101) << stream.head();
    ASSERT_TRUE(stream.send_text("{\"display\":0}"));
    ASSERT_EQ(stream.next_of(ws_test::kOpText, 5000).op, ws_test::kOpText);
    const int before = frames_within(stream, 1000ms);
    ASSERT_GE(before, 3) << "the stream sends frames";

    std::atomic<bool> drawn{false};
    web_test::Response draw;
    std::thread drawer([&] {
        draw = web_test::exchange(port, web_test::request("POST", "/api/display/draw", "", kBody));
        drawn = true;
    });
    // The desktop asks the power-on application to leave; it stays until Start.
    std::this_thread::sleep_for(500ms);

    // Another client is answered while the draw waits.
    for(int i = 0; i < 5; i++) {
        const web_test::Response version = web_test::exchange(port, web_test::request("GET", "/api/version"));
        EXPECT_EQ(version.status, 200);
        EXPECT_FALSE(drawn.load()) << "the draw did not wait: " << draw.status << " " << draw.body;
    }
    // The stream keeps its rate meanwhile.
    const int during = frames_within(stream, 1000ms);
    EXPECT_FALSE(drawn.load());
    EXPECT_GE(during * 2, before) << "before " << before << ", during " << during;

    // The power-on application leaves: the canvas comes and the draw is answered.
    ASSERT_TRUE(board.control().click(board_control::Button::Start));
    drawer.join();
    EXPECT_EQ(draw.status, 200);
    EXPECT_EQ(draw.body, kOk);
    EXPECT_NE(runner.console().find("Starting Canvas"), std::string::npos);
}

}  // namespace
