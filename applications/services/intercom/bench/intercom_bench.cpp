// The link's speed: payload bytes per second from the firmware to the co-processor simulator over
// the simulated USART1 without baud-rate throttling, the firmware's CPU time per frame, and the
// frame check in MB/s.

#include "teko_test/runtime_boot.h"
#include "board_control/board_control.h"
#include "board_control/coproc_control.h"
#include "intercom/intercom.h"
#include "intercom/intercom_frame.h"
#include "intercom_test/harness.h"
#include "teko/core/teko.h"
#include "teko_hal/host_board.h"
#include "teko_hal/teko_hal.h"

#include <host_kernel/kernel.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string g_folder;
pid_t g_simulator = -1;

// CPU time of the whole process in microseconds: the link's own threads count as well as the
// caller, but the simulator, a separate process, does not.
double process_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_FrameCheck(benchmark::State& state) {
    // 3 + 1019 = 1022 bytes, the longest stretch that a frame's check covers.
    std::vector<uint8_t> bytes(INTERCOM_FRAME_HEADER_SIZE + INTERCOM_FRAME_DATA_SIZE);
    for(size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 31);
    for(auto _ : state) benchmark::DoNotOptimize(intercom_crc16(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FrameCheck);

void BM_LinkThroughput(benchmark::State& state) {
    intercom_test::IntercomService service;
    if(!service.wait_synced()) {
        state.SkipWithError("no link");
        return;
    }
    board_control::CoprocControl control;
    control.connect(g_folder + "/coproc.sock.ctl");
    IntercomChannel* lights = intercom_channel_open(service.intercom(), IntercomChannelIdStatusLights, nullptr, nullptr);
    // 3 is the value of IntercomChannelIdStatusLights, the channel just opened.
    control.request("wait open 3 5000");
    const size_t frames_per_round = static_cast<size_t>(state.range(0));
    // With Arg(16) this is 16 * 1019 = 16304 bytes, which intercom_tx splits into exactly 16 full
    // frames.
    std::vector<uint8_t> payload(frames_per_round * INTERCOM_FRAME_DATA_SIZE, 0x3C);
    size_t frames = 0;
    const double cpu_start = process_cpu_us();
    for(auto _ : state) {
        // A full count means the last frame is queued, not that it has left; a short one means a
        // time-out or a dead link and ends the run.
        if(intercom_tx(lights, payload.data(), payload.size(), 5000) != payload.size()) {
            state.SkipWithError("frames not queued");
            break;
        }
        frames += frames_per_round;
    }
    const double cpu = process_cpu_us() - cpu_start;
    state.SetBytesProcessed(static_cast<int64_t>(frames * INTERCOM_FRAME_DATA_SIZE));
    state.counters["frames"] = static_cast<double>(frames);
    // frames is 0 when the first send already failed.
    state.counters["cpu_us_per_frame"] = frames ? cpu / static_cast<double>(frames) : 0;
    intercom_channel_close(lights);
    control.close();
    service.stop();
}
// The rate uses wall-clock time: this thread's CPU time would leave out its waits for the transmit
// token and the work of other threads.
BENCHMARK(BM_LinkThroughput)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/dova_link_bench_XXXXXX";
    // mkdtemp writes the name it picks into pattern, which must therefore be a writable array.
    g_folder = mkdtemp(pattern);
    // The simulator before any thread exists here.
    g_simulator = fork();
    if(g_simulator == 0) {
        const std::string socket = g_folder + "/coproc.sock";
        const std::string state = g_folder + "/coprocessor";
        execl(DOVA_COPROC_SIM_PATH, DOVA_COPROC_SIM_PATH, "--socket", socket.c_str(), "--state", state.c_str(),
            "--boot-ms", "20", "-q", static_cast<char*>(nullptr));
        // Reached only when execl failed; _exit keeps the child from running the parent's exit
        // handlers or flushing copies of its buffers.
        _exit(127);
    }

    HostBoardConfig config;
    config.heap_track_mode = TekoHalMemoryHeapTrackModeNone;
    config.coproc_socket = g_folder + "/coproc.sock";
    config.serial_throttle = false;
    teko_test_runtime_boot(config);
    board_control::coproc_connected(5000);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // _exit below does not flush stdio, so the results are written out here.
    std::fflush(stdout);
    kill(g_simulator, SIGTERM);
    // Once the simulator has ended it can no longer write into the folder removed next.
    waitpid(g_simulator, nullptr, 0);
    std::string remove = "rm -rf " + g_folder;
    [[maybe_unused]] const int ignored = std::system(remove.c_str());
    _exit(0);
}
