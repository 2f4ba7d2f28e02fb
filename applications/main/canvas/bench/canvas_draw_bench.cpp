// Latency of a draw request on the whole firmware: from sending POST /api/display/draw to the
// front display model showing the new picture (the LED chain's decoded frame), over 1000 requests
// that move one text element between two places. The canvas is already in front (one warm-up
// draw), so this is the steady-state path: server, parser, canvas thread, GUI frame, LED link.
//   canvas_draw_bench [benchmark flags]

#include "board_control/coproc_control.h"
#include "board_control/display_control.h"
#include "host_testing/simulated_board.h"

#include <network/testing/net_test_support.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

uint16_t g_port = 0;

// One request on a new connection; the status code, 0 when no answer came.
int post_draw(const std::string& body) {
    const int fd = net_test::tcp_connect(g_port, "127.0.0.1");
    if(fd < 0) return 0;
    net_test::send_all(fd, "POST /api/display/draw HTTP/1.1\r\nHost: dova\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string answer = net_test::recv_until(fd, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos && d.find("}\n") != std::string::npos; });
    close(fd);
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string body_at(int x) {
    return R"({"app_id":"bench","elements":[{"id":"t","type":"text","text":"888","font":"big","x":)" +
           std::to_string(x) + "}]}";
}

bool wait_picture_change(const std::array<uint8_t, board_control::kFrontWidth * board_control::kFrontHeight * 3>& before) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while(board_control::front_picture().rgb == before) {
        if(std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50us);
    }
    return true;
}

void BM_DrawRequestToFrontPicture(benchmark::State& state) {
    std::vector<double> samples;
    samples.reserve(1000);
    int x = 0;
    for(auto _ : state) {
        x = x == 0 ? 40 : 0;
        const auto before = board_control::front_picture().rgb;
        const auto start = std::chrono::steady_clock::now();
        if(post_draw(body_at(x)) != 200 || !wait_picture_change(before)) {
            state.SkipWithError("the draw did not reach the picture");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters["median_ms"] = at(0.5) * 1e3;
    state.counters["p99_ms"] = at(0.99) * 1e3;
}
BENCHMARK(BM_DrawRequestToFrontPicture)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    host_testing::SimulatedBoard board({.http_api = true});
    board.boot_or_exit();
    g_port = board.http_port();
    FirmwareRunner& runner = board.runner();
    // Past the first power-on (it waits for Start), and away from the timer application, which
    // would keep the front.
    board_control::CoprocControl& control = board.control();
    if(runner.wait_for_console("First power-on: waiting for Start", 10s) == std::string::npos ||
        control.request("wait open 0 5000") != "OK" || !control.click(board_control::Button::Start) ||
        !control.set_switch(board_control::SwitchPosition::Status)) {
        std::fprintf(stderr, "the board did not come up:\n%s\n", runner.console().c_str());
        return 1;
    }
    std::this_thread::sleep_for(1500ms);
    // The first draw brings the canvas to the front.
    const auto before = board_control::front_picture().rgb;
    if(post_draw(body_at(0)) != 200 || !wait_picture_change(before)) {
        std::fprintf(stderr, "warm-up draw failed:\n%s\n", runner.console().c_str());
        return 1;
    }
    std::this_thread::sleep_for(500ms);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    board.simulator().stop();
    std::_Exit(0);  // the firmware runs until the process ends
}
